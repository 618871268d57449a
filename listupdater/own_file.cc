#include "listupdater/own_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "host/errors.h"

namespace lstup {

bool OwnFile::Create(const std::string& name, std::string* err) {
  return Take(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), name, err);
}

bool OwnFile::CreateUnique(const std::string& prefix, std::string* err) {
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600, trying new names
  // until one is free.
  std::string name = prefix + "XXXXXX";
  return Take(::mkostemp(name.data(), O_CLOEXEC), name, err);
}

bool OwnFile::Take(int fd, const std::string& name, std::string* err) {
  fd_.Reset(fd);
  if (!fd_.valid()) {
    int e = errno;
    *err = host::ErrnoMessage("create", name, e);
    errno = e;
    return false;
  }
  name_ = name;
  return true;
}

void OwnFile::TakeModeOf(const struct stat& like) {
  // Owner first: a change of owner may clear mode bits. Failures are the
  // host's rules (only root gives a file away) and leave the run's own.
  if (::fchown(fd_.get(), like.st_uid, like.st_gid) != 0) {
    (void)::fchown(fd_.get(), static_cast<uid_t>(-1), like.st_gid);
  }
  (void)::fchmod(fd_.get(), like.st_mode & 0777);
}

bool OwnFile::StillNamed() const { return fd_.valid() && NameIsFile(name_.c_str(), fd_.get()); }

bool OwnFile::RenameOnto(const std::string& to, std::string* err) {
  if (!StillNamed()) {
    *err = "cannot rename '" + name_ + "' to '" + to + "': it is no longer the file this run wrote";
    return false;
  }
  if (::rename(name_.c_str(), to.c_str()) != 0) {
    *err = "cannot rename '" + name_ + "' to '" + to + "': " + host::ErrorText(errno);
    return false;
  }
  name_ = to;
  return true;
}

void OwnFile::Remove() {
  if (StillNamed()) ::unlink(name_.c_str());
  fd_.Reset();
}

}  // namespace lstup
