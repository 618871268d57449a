// ASCII letter case as DOS folded names: only A-Z and a-z change; every other
// byte (accented letters of any code page, UTF-8) stands as it is. No locale.
// And the lookup of a directory entry by such a folded name.
#pragma once

#include <string>
#include <string_view>

namespace host {

/// `c` in small letters when it is one of A-Z.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// `c` in capitals when it is one of a-z.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// `text` with A-Z in small letters.
inline std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

/// Whether `a` and `b` are equal but for the letter case of A-Z.
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

/// The name of the entry of directory `dir` ("" for the current one) that
/// equals `name` but for ASCII letter case, the smallest in byte order when
/// there are several; "" when there is none or `dir` cannot be read. Reads
/// the whole directory: callers try the exact name first.
std::string FindEntryIgnoringCase(const std::string& dir, std::string_view name);

}  // namespace host
