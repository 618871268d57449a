// A file that the run made in the current directory, held by its
// descriptor. Its name is used again only after checking that the name still
// names that file (device and inode against the open descriptor), so a name
// swapped for a link or another file during the run is never renamed onto
// the list nor removed: a run deletes only what it made.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/unique_fd.h"

namespace lstup {

/// Whether `a` and `b` describe one file (same device and inode).
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether `name` (not followed when a link) names the open file `fd`.
inline bool NameIsFile(const char* name, int fd) {
  struct stat by_fd, by_name;
  return ::fstat(fd, &by_fd) == 0 && ::lstat(name, &by_name) == 0 && SameFile(by_fd, by_name);
}

class OwnFile {
 public:
  /// Creates `name` for reading and writing, mode 0600: O_EXCL, so never an
  /// existing file nor through a link. false with `*err` set and errno kept.
  bool Create(const std::string& name, std::string* err);

  /// Creates a file of a new name `prefix` + six random characters, as
  /// Create does.
  bool CreateUnique(const std::string& prefix, std::string* err);

  /// Gives the file the permission bits of `like` and, where the run may set
  /// them, its owner and group (the group alone when only that is allowed).
  void TakeModeOf(const struct stat& like);

  /// Whether the name still names this file (false when none was made).
  bool StillNamed() const;

  /// Renames the file onto `to` when its name still names it. false with
  /// `*err` set otherwise; the file is then left where it is.
  bool RenameOnto(const std::string& to, std::string* err);

  /// Removes the name when it still names this file, and forgets the file.
  void Remove();

  /// Forgets the file and keeps it (it has become the list or its backup).
  void Keep() { fd_.Reset(); }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

 private:
  // Holds the new file `fd` of `name`; false with `*err` set when fd is -1.
  bool Take(int fd, const std::string& name, std::string* err);

  host::UniqueFd fd_;
  std::string name_;
};

}  // namespace lstup
