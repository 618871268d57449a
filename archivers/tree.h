// The file-tree chores of the stand-ins: listing what a directory holds,
// moving an unpacked tree into place, private scratch directories and their
// removal, and forcing files to the disk. No symbolic link is ever followed.
#pragma once

#include <string>
#include <vector>

#include "host/unique_fd.h"


namespace packrat::archivers {

/// The regular files below `dir`, as '/'-separated paths relative to it,
/// sorted in byte order; directories are descended into and add nothing by
/// themselves. false + *err when a directory cannot be read or an entry is
/// neither a regular file nor a directory (a symbolic link, a device, ...).
bool ListFiles(const std::string& dir, std::vector<std::string>* files, std::string* err);

/// Moves every entry of `from` into `to` (both existing directories):
/// a file replaces a file of the same name, a directory merges into one of
/// the same name. false + *err when a file meets a directory or a rename
/// fails; what was moved before stays moved.
bool MoveTree(const std::string& from, const std::string& to, std::string* err);

/// `path` made absolute against the current directory (as it is when the
/// current directory cannot be read).
std::string AbsolutePath(const std::string& path);

/// A private directory `PARENT/.packrat-XXXXXX`, removed with all it holds
/// when this object goes.
class ScratchDir {
 public:
  ScratchDir() = default;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  /// Makes the directory in `parent`. false + *err when that fails.
  bool Make(const std::string& parent, std::string* err);
  /// Takes the caller's existing private directory `dir` instead: when this
  /// object goes, it is emptied, the directories directly in it kept empty
  /// for the next use (making and removing directories is the costly part).
  /// false + *err when `dir` is no directory (a link is not followed).
  bool Reuse(const std::string& dir, std::string* err);
  /// Its path; "" before Make succeeded.
  const std::string& path() const { return path_; }

 private:
  host::UniqueFd fd_;  // the directory itself, emptied by descriptor
  std::string path_;
  bool reused_ = false;
};

/// Makes the directory `path` (mode 0700), or takes the one there: false +
/// *err when that fails or `path` is something else (a link is not followed).
bool MakeOrTakeDir(const std::string& path, std::string* err);

/// Removes everything below the directory `dir`, keeping `dir`; best
/// effort, failures ignored. A link in its place is not followed.
void EmptyDir(const std::string& dir);

/// Forces the content of the file `path` to the disk. false with `*err` set
/// when that fails.
bool SyncFile(const std::string& path, std::string* err);

/// Forces the entries of the directory that holds `path` to the disk, for
/// what it is worth (a failure is not reported: the data is safe already).
void SyncDirectoryOf(const std::string& path);

}  // namespace packrat::archivers
