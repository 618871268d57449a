/*
 * Builds an archive's preferred name from the base's letter case, then looks for that exact name
 * before searching the directory for other spellings.
 */
#include "archivers/names.h"

#include <sys/stat.h>

#include "host/ascii.h"
#include "host/listing.h"
#include "host/paths.h"

namespace packrat {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  // lstat makes a dangling symbolic link count as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string NewArchiveName(const std::string& base, std::string_view extension) {
  std::string last = host::LastComponent(base);
  bool has_small = false;
  // Only ASCII small letters count, so digits and other bytes leave the extension in capitals.
  for (char c : last) has_small = has_small || (c >= 'a' && c <= 'z');
  std::string name = base;
  for (char c : extension) name += has_small ? host::AsciiLower(c) : host::AsciiUpper(c);
  return name;
}

std::string FindArchive(const std::string& base, std::string_view extension,
                        host::DirListings* listings) {
  std::string preferred = NewArchiveName(base, extension);
  if (Exists(preferred)) return preferred;
  std::string leaf = host::LastComponent(preferred);
  std::string dir = host::DirName(preferred);
  std::string best = listings != nullptr ? listings->FindEntryIgnoringCase(dir, leaf)
                                         : host::FindEntryIgnoringCase(dir, leaf);
  if (best.empty()) return "";
  // Keeps the directory prefix as the caller spelled it: "dl/foo.zip" less its 7-byte leaf is
  // "dl/", and a found "Foo.ZIP" gives "dl/Foo.ZIP".
  return preferred.substr(0, preferred.size() - leaf.size()) + best;
}

}  // namespace packrat
