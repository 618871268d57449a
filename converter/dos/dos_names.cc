/*
 * Turns DOS-form names into host paths one component at a time, looking on disk for each in the
 * directory built so far. An exact name wins, then a remembered entry that still exists, then a
 * directory scan whose find is remembered. The memo is keyed by directory identity plus folded
 * component, so it stays usable when the current directory changes.
 */
#include "converter/dos/dos_names.h"

#include <sys/stat.h>

#include "host/ascii.h"
#include "host/paths.h"

namespace packrat {
namespace {

// A directory by its device and inode: the same whatever path leads to it.
std::string DirectoryKey(const std::string& dir) {
  struct stat st;
  // An empty path means the current directory. When stat fails the key is empty, which makes
  // MapDosName bypass the memo.
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

const std::string* DosNameMemo::Find(const std::string& dir_key, std::string_view part) const {
  auto it = entries_.find(dir_key + "/" + host::AsciiLowerCase(part));
  return it == entries_.end() ? nullptr : &it->second;
}

void DosNameMemo::Remember(const std::string& dir_key, std::string_view part, const std::string& entry) {
  entries_[dir_key + "/" + host::AsciiLowerCase(part)] = entry;
}

std::string MapDosName(std::string_view dos, DosNameMemo* memo) {
  std::string path;
  size_t start = 0;
  if (!dos.empty() && dos[0] == '\\') {
    path += '/';
    start = 1;
  }
  bool pattern_seen = false;
  bool first = true;
  // The bound is inclusive so that an empty last component still runs: "a\" gives "a/".
  while (start <= dos.size()) {
    size_t end = dos.find('\\', start);
    if (end == std::string_view::npos) end = dos.size();
    std::string_view part = dos.substr(start, end - start);
    std::string chosen(part);
    pattern_seen = pattern_seen || HasWildcard(part);
    if (!pattern_seen && !part.empty() && part != "." && part != "..") {
      struct stat st;
      if (::lstat(host::JoinPath(path, part).c_str(), &st) != 0) {
        std::string key = memo != nullptr ? DirectoryKey(path) : "";
        const std::string* known = key.empty() ? nullptr : memo->Find(key, part);
        // A remembered entry may have been deleted since, so it is checked again; a stale one
        // falls through to the scan, which overwrites it.
        if (known != nullptr && ::lstat(host::JoinPath(path, *known).c_str(), &st) == 0) {
          chosen = *known;
        } else {
          std::string other = host::FindEntryIgnoringCase(path, part);
          if (!other.empty()) chosen = other;
          if (!other.empty() && !key.empty()) memo->Remember(key, part, other);
        }
      }
    }
    if (!first && (path.empty() || path.back() != '/')) path += '/';
    path += chosen;
    first = false;
    start = end + 1;
  }
  return path;
}

}  // namespace packrat
