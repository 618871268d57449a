// One update at a time in a directory. The run holds an exclusive POSIX
// record lock (fcntl F_SETLK) on a file of its own there, DLINDEX.LCK, from
// before it changes anything to its end; the kernel drops the lock when the
// process ends, however it ends. A record lock, because the kernel names the
// holder's pid to whoever meets it (F_GETLK), and because it is never
// inherited: LSTUPBAT and whatever it starts (packrat, which locks the
// directory itself, not this file) never hold it. The file is removed at the
// end when it is still the one locked; a killed run leaves it empty and
// unlocked, and the next run takes it over.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/unique_fd.h"

namespace lstup {

/// The lock file's name, in the list's directory.
inline constexpr char kLockName[] = "DLINDEX.LCK";

/// The lock of the current directory.
class RunLock {
 public:
  enum class Outcome {
    kHeld,        ///< this run holds the lock until Release or its end
    kBusy,        ///< another process holds it: `*holder` is its pid (0 when unknown)
    kNoLockHere,  ///< the directory takes no new file: nothing can change there
    kFailed,      ///< `*err` says why (a link or a foreign file in the way, no locks)
  };

  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { Release(); }

  /// Takes the lock in the current directory without waiting.
  Outcome Acquire(pid_t* holder, std::string* err);

  /// Removes the lock file when its name still names the locked file, then
  /// drops the lock. Nothing when none is held.
  void Release();

 private:
  host::UniqueFd fd_;
};

}  // namespace lstup
