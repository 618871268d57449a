// DOS-form names ('\\' between components, any letter case) and the host
// paths they stand for.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace packrat {

/// Whether `s` holds a DOS wildcard ("*" or "?").
bool HasWildcard(std::string_view s);

/// Remembers which entry a DOS-form component stood for in a directory, so
/// that a run does not read a large directory again for every command.
class DosNameMemo {
 public:
  /// The remembered entry for `part` in the directory `dir_key`, or "".
  const std::string* Find(const std::string& dir_key, std::string_view part) const;
  void Remember(const std::string& dir_key, std::string_view part, const std::string& entry);

 private:
  std::map<std::string, std::string> entries_;  // dir key + '/' + folded part
};

/// The host path that DOS-form name `dos` stands for, relative to the current
/// directory: '\' becomes '/', and each component that names no entry exactly
/// is replaced by the entry that equals it but for ASCII letter case (the
/// smallest such name in byte order). Components from the first one holding
/// '*' or '?' on pass unchanged; so do components that match nothing. With a
/// `memo`, an entry found before is taken again while it still exists
/// (another spelling appearing beside it later is not looked for).
std::string MapDosName(std::string_view dos, DosNameMemo* memo = nullptr);

}  // namespace packrat
