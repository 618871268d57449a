// One update at a time in a directory. The run holds an exclusive POSIX
// record lock (fcntl F_SETLK) on a file of its own there, DLINDEX.LCK, from
// before it changes anything to its end; the kernel drops the lock when the
// process ends, however it ends. A record lock, because the kernel names the
// holder's pid to whoever meets it (F_GETLK), and because it is never
// inherited: LSTUPBAT and whatever it starts (packrat, which locks the
// directory itself, not this file) never hold it. The file is removed at the
// end when it is still the one locked; a killed run leaves it unlocked, and
// the next run takes it over. While it runs, the holder notes in it the
// temporary file it writes (name, device, inode), so that the next run can
// remove that file after a kill, and nothing else.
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

  /// Notes in the lock file that `name`, the open file `fd`, is this run's.
  void NoteOwnFile(const std::string& name, int fd);

  /// The file that the holder before this run noted and left behind: its
  /// name when the lock file and that file are both the running user's, the
  /// name begins with `prefix` and still names a regular file of the noted
  /// device and inode; "" otherwise.
  std::string LeftBehind(const std::string& prefix) const;

  /// Removes the lock file when its name still names the locked file, then
  /// drops the lock. Nothing when none is held.
  void Release();

 private:
  host::UniqueFd fd_;
  std::string found_note_;  // what the lock file held when this run took it
  bool found_note_ours_ = false;
};

}  // namespace lstup
