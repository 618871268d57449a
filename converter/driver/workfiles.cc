/*
 * Splits the extension off a path and turns lstat results into snapshots; two snapshots of one
 * path, taken around a step, then tell whether the step wrote it.
 */
#include "converter/driver/workfiles.h"

#include <unistd.h>

#include "host/paths.h"

namespace packrat {

std::string_view ExtensionOf(std::string_view entry) {
  // Only the length of the last component is used, so the returned view points into `entry` and
  // must not outlive its storage.
  std::string_view name = entry.substr(entry.size() - host::LastComponent(entry).size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string WithoutExtension(const std::string& entry) {
  return entry.substr(0, entry.size() - ExtensionOf(entry).size());
}

FileState StateOf(const std::string& path) {
  struct stat st;
  // Any lstat failure, not just absence, gives a state with exists false.
  if (::lstat(path.c_str(), &st) != 0) return FileState();
  return StateFrom(st);
}

FileState StateFrom(const struct stat& st) {
  FileState s;
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.mode = st.st_mode;
  return s;
}

bool SameFile(const FileState& a, const FileState& b) {
  // Two missing files both hold device 0 and inode 0, so existence is checked first.
  return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

bool WrittenSince(const FileState& before, const FileState& after) {
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.dev != after.dev || before.ino != after.ino || before.size != after.size ||
         before.mtime.tv_sec != after.mtime.tv_sec || before.mtime.tv_nsec != after.mtime.tv_nsec;
}

}  // namespace packrat
