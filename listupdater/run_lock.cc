#include "listupdater/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/errors.h"

namespace lstup {
namespace {

// The lock file may be removed by its holder between our open and our lock:
// a few rounds always see it settle.
constexpr int kTries = 20;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still names the open file `fd`.
bool NameIsFile(int fd) {
  struct stat by_fd, by_name;
  return ::fstat(fd, &by_fd) == 0 && ::lstat(kLockName, &by_name) == 0 && SameFile(by_fd, by_name);
}

struct flock WholeFile(short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

}  // namespace

RunLock::Outcome RunLock::Acquire(pid_t* holder, std::string* err) {
  *holder = 0;
  for (int i = 0; i < kTries; ++i) {
    // Never through a link, never blocking on a FIFO put in its place.
    host::UniqueFd fd(
        ::open(kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      int e = errno;
      struct stat st;
      if ((e == EACCES || e == EROFS || e == EPERM) && ::lstat(kLockName, &st) != 0) {
        return Outcome::kNoLockHere;
      }
      *err = host::ErrnoMessage("open", kLockName, e);
      return Outcome::kFailed;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *err = "cannot lock '" + std::string(kLockName) + "': it is no regular file";
      return Outcome::kFailed;
    }
    struct flock fl = WholeFile(F_WRLCK);
    if (::fcntl(fd.get(), F_SETLK, &fl) != 0) {
      if (errno != EAGAIN && errno != EACCES) {
        *err = host::ErrnoMessage("lock", kLockName);
        return Outcome::kFailed;
      }
      struct flock who = WholeFile(F_WRLCK);
      if (::fcntl(fd.get(), F_GETLK, &who) == 0 && who.l_type == F_UNLCK) continue;  // just let go
      *holder = who.l_pid > 0 ? who.l_pid : 0;
      return Outcome::kBusy;
    }
    // Locked; but the holder before us may have removed the name meanwhile,
    // and a third run may have made a new file under it.
    if (!NameIsFile(fd.get())) continue;
    fd_ = std::move(fd);
    return Outcome::kHeld;
  }
  *err = "cannot lock '" + std::string(kLockName) + "': it keeps being replaced";
  return Outcome::kFailed;
}

void RunLock::Release() {
  if (!fd_.valid()) return;
  if (NameIsFile(fd_.get())) ::unlink(kLockName);
  fd_.Reset();
}

}  // namespace lstup
