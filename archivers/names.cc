#include "archivers/names.h"

#include <sys/stat.h>

#include "host/ascii.h"

namespace packrat {
namespace {

using host::AsciiLower;
using host::AsciiUpper;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string NewArchiveName(const std::string& base, std::string_view extension) {
  size_t slash = base.rfind('/');
  std::string_view last =
      slash == std::string::npos ? std::string_view(base) : std::string_view(base).substr(slash + 1);
  bool has_small = false;
  for (char c : last) has_small = has_small || (c >= 'a' && c <= 'z');
  std::string name = base;
  for (char c : extension) name += has_small ? AsciiLower(c) : AsciiUpper(c);
  return name;
}

std::string FindArchive(const std::string& base, std::string_view extension) {
  std::string preferred = NewArchiveName(base, extension);
  if (Exists(preferred)) return preferred;
  size_t slash = preferred.rfind('/');
  std::string dir = slash == std::string::npos ? "." : preferred.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? preferred : preferred.substr(slash + 1);
  std::string best = host::FindEntryIgnoringCase(dir, leaf);
  if (best.empty()) return "";
  return slash == std::string::npos ? best : preferred.substr(0, slash + 1) + best;
}

}  // namespace packrat
