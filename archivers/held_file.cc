/*
 * Ties the check of an archive and its later use to one open file. OpenHeld fills the HeldFile
 * that PlaceHeld needs, descriptor and bytes both.
 */
#include "archivers/held_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/errors.h"
#include "host/fd_io.h"
#include "host/whole_file.h"

namespace packrat::archivers {

bool OpenHeld(const std::string& path, bool never_follow, HeldFile* held, std::string* err) {
  struct stat entry;
  bool is_link = ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  // If lstat fails, the entry counts as no link and open reports the error.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (is_link && !never_follow ? 0 : O_NOFOLLOW);
  held->fd.Reset(::open(path.c_str(), flags));
  if (!held->fd.valid()) {
    *err = errno == ELOOP ? "not a regular file" : host::ErrnoMessage("open", path);
    return false;
  }
  if (::fstat(held->fd.get(), &held->st) != 0) {
    *err = host::ErrnoMessage("read", path);
    return false;
  }
  // Must come before reading: a non-blocking open of a FIFO succeeds.
  if (!S_ISREG(held->st.st_mode)) {
    *err = "not a regular file";
    return false;
  }
  held->bytes.clear();
  held->bytes.reserve(static_cast<size_t>(held->st.st_size));
  if (!host::ReadAll(held->fd.get(), &held->bytes)) {
    *err = host::ErrnoMessage("read", path);
    return false;
  }
  return true;
}

bool PlaceHeld(const HeldFile& held, const std::string& target, std::string* err) {
  std::string self = "/proc/self/fd/" + std::to_string(held.fd.get());
  // Following the /proc link reaches the open inode, not its old name. Any failure here leads to
  // the copy.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  return host::WriteWholeFile(target, held.bytes, 0600, err);
}

}  // namespace packrat::archivers
