/*
 * Makes and removes scratch directories through mkdtemp and std::filesystem, reporting failure by
 * an empty path at most.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace test_support {

std::string MakeTempDir(const std::string& tag) {
  std::string tmpl = "/tmp/" + tag + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  chmod(tmpl.c_str(), 0755);
  return tmpl;
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so the mode is restored in time.
    // Symlinks are left out because chmod would change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path.c_str(), 0755);
  fs::remove_all(path, ec);
}

}  // namespace test_support
