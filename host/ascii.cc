/*
 * Scans the directory in one pass, holding just the best match so far.
 */
#include "host/ascii.h"

#include <dirent.h>

namespace host {

std::string FindEntryIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (!EqualIgnoringCase(entry, name)) continue;
    // readdir promises no order, so "FOO" replaces an earlier "foo" here.
    if (best.empty() || entry < std::string_view(best)) best = std::string(entry);
  }
  ::closedir(d);
  return best;
}

}  // namespace host
