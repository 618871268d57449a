// The file facts that the run's safety rules are decided on: names without
// their extension, extensions, and snapshots of a file taken before and after
// a step. (The run's own directories are run_dir.h.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>

namespace packrat {

/// The entry less its extension (see ExtensionOf): "/dl/FOO.ARC" gives
/// "/dl/FOO", "/dl/README" stays as it is.
std::string WithoutExtension(const std::string& entry);

/// The extension of the last name component, dot included: from its last
/// dot on ("" when it has none; a leading dot starts no extension).
std::string_view ExtensionOf(std::string_view entry);

/// What the run knows of a file at one moment (the link itself, not followed).
struct FileState {
  bool exists = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  mode_t mode = 0;
};

/// A snapshot of `path`, taken with lstat.
FileState StateOf(const std::string& path);

/// The snapshot that the stat result `st` shows (of an existing file).
FileState StateFrom(const struct stat& st);

/// Whether two existing snapshots are the same file (device and inode).
bool SameFile(const FileState& a, const FileState& b);

/// Whether `after` shows a file that a step wrote: it did not exist before,
/// or its inode, size or modification time changed.
bool WrittenSince(const FileState& before, const FileState& after);

}  // namespace packrat
