#include "listupdater/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "host/errors.h"
#include "listupdater/own_file.h"

namespace lstup {
namespace {

// The lock file may be removed by its holder between our open and our lock:
// a few rounds always see it settle.
constexpr int kTries = 20;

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
    // A second name of another file: the note written into the lock file
    // would cut that file.
    if (st.st_nlink != 1) {
      *err = "cannot lock '" + std::string(kLockName) + "': it is a second name of another file";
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
    if (!NameIsFile(kLockName, fd.get())) continue;
    char note[512];
    ssize_t n = ::pread(fd.get(), note, sizeof note, 0);
    found_note_.assign(note, n > 0 ? static_cast<size_t>(n) : 0);
    found_note_ours_ = st.st_uid == ::geteuid();
    fd_ = std::move(fd);
    return Outcome::kHeld;
  }
  *err = "cannot lock '" + std::string(kLockName) + "': it keeps being replaced";
  return Outcome::kFailed;
}

void RunLock::NoteOwnFile(const std::string& name, int fd) {
  struct stat st;
  // Another user's lock file is locked, never written or removed.
  if (!fd_.valid() || !found_note_ours_ || ::fstat(fd, &st) != 0) return;
  std::string note = name + "\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  if (::ftruncate(fd_.get(), 0) == 0) (void)::pwrite(fd_.get(), note.data(), note.size(), 0);
}

std::string RunLock::LeftBehind(const std::string& prefix) const {
  // "NAME\nDEV INO\n", and only a name of the run's own kind: a note that
  // somebody else could have written is never followed.
  std::istringstream in(found_note_);
  std::string name;
  unsigned long long dev = 0, ino = 0;
  if (!found_note_ours_ || !std::getline(in, name) || !(in >> dev >> ino)) return "";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.find('/') != std::string::npos) return "";
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_dev != dev || st.st_ino != ino) {
    return "";
  }
  return name;
}

void RunLock::Release() {
  if (!fd_.valid()) return;
  if (found_note_ours_ && NameIsFile(kLockName, fd_.get())) ::unlink(kLockName);
  fd_.Reset();
}

}  // namespace lstup
