// Starting child programs: look a program up in a list of directories in the
// parent, start it with an argument vector (never a shell; by posix_spawn,
// or vfork where the child must die with us, without copying our memory),
// hand it a set of descriptors and a working directory (by name or by
// descriptor), and wait for it, optionally with a time bound.
//
// A program may ask once that every child it starts run in a process group
// of its own and die with it (SetChildPolicy): the group is then killed on
// the time bound, after the child ends (its leftovers), and by
// KillCurrentChildGroup, which an interrupt handler may call.
//
// One exit-status rule everywhere: the child's own exit code, 128 + the
// signal that ended it, 127 when the program was not found, 126 when it was
// found but could not be executed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

inline constexpr int kStatusNotFound = 127;
inline constexpr int kStatusNotExecutable = 126;

/// The absolute directories of a PATH value, in order. Empty, "." and other
/// relative entries are dropped: a program is never looked up in the current
/// directory, which may be full of other people's files.
std::vector<std::string> AbsolutePathDirs(const char* path_value);

/// Looks `name` up in `dirs`, in order, and returns the absolute path of the
/// first regular file there that is executable. With `ignore_case`, an entry
/// whose name differs from `name` only in ASCII letter case matches too (the
/// exact name is preferred within a directory). A `name` holding a '/' is
/// never looked up. Returns "" when nothing matches.
std::string FindProgram(const std::string& name, const std::vector<std::string>& dirs,
                        bool ignore_case);

/// What the child gets: its argument vector (argv[0] included), environment,
/// working directory and descriptors 0, 1 and 2.
struct SpawnSpec {
  std::string path;                 ///< absolute path of the program
  std::vector<std::string> argv;    ///< argv[0] first
  char** envp = nullptr;            ///< nullptr: the parent's environ
  std::string cwd;                  ///< "" : the parent's working directory
  int cwd_fd = -1;                  ///< a directory the child enters by descriptor (before `cwd`)
  int stdin_fd = 0;                 ///< descriptor that becomes the child's 0 (-1: closed)
  int stdout_fd = 1;                ///< ... its 1 (-1: closed)
  int stderr_fd = 2;                ///< ... its 2 (-1: closed)
  /// An executable file without "#!" that the kernel refuses (ENOEXEC) is run
  /// by /bin/sh as a script, as a POSIX shell would do.
  bool sh_fallback_for_scripts = false;
};

/// Makes the process fit to start children and to open files: descriptors
/// 0, 1 and 2, when closed, are opened on /dev/null (else the first file the
/// program opens would take the place of its standard output), and SIGCHLD is
/// set back to its default (an inherited "ignore" would make every child's
/// status unreadable). Call once at program start.
void PrepareStandardProcess();

/// How every later child of this process starts.
struct ChildPolicy {
  /// In a process group of its own, which is killed whole (see above).
  bool own_group = false;
  /// Killed by the kernel when this process dies, however it dies.
  bool die_with_parent = false;
};

/// Sets the policy for every child started from now on (default: neither).
void SetChildPolicy(ChildPolicy policy);

/// Sends SIGKILL to the process group of the child being waited for, when
/// children run in groups of their own; nothing otherwise. Safe to call from
/// a signal handler.
void KillCurrentChildGroup();

/// Starts the child. Returns its pid, or -1 with `*err` set (the program is
/// missing or cannot be executed, a descriptor or directory could not be
/// given to it, or a stop signal is pending: see host/interrupts.h, errno
/// EINTR then).
pid_t Spawn(const SpawnSpec& spec, std::string* err);

/// Waits for `pid`. With `timeout_ms` > 0, a child still running after that
/// long is sent SIGKILL (its status is then 128 + 9) and `*timed_out` is set.
/// A child in a group of its own that stops (it read from the terminal, say)
/// is killed too. Returns the status by the rule above.
int Wait(pid_t pid, int timeout_ms = 0, bool* timed_out = nullptr);

/// Spawn and Wait together. A program that cannot be started gives 127 when
/// it does not exist and 126 otherwise, with `*err` set.
int RunAndWait(const SpawnSpec& spec, std::string* err, int timeout_ms = 0,
               bool* timed_out = nullptr);

}  // namespace host
