#include "host/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "host/ascii.h"
#include "host/interrupts.h"
#include "host/unique_fd.h"

extern char** environ;

namespace host {
namespace {

long NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until `pid` can be reaped or `timeout_ms` has passed, woken by the
// kernel the moment the child ends. Returns 1 when it ended, 0 on time-out,
// -1 when the host cannot wait this way (then the caller polls).
int WaitReadable(pid_t pid, int timeout_ms) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return -1;
  long deadline = NowMs() + timeout_ms;
  int result = 0;
  for (;;) {
    long left = deadline - NowMs();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) {
      result = 1;
      break;
    }
    if (n < 0 && errno != EINTR) {
      result = -1;
      break;
    }
  }
  ::close(fd);
  return result;
#else
  (void)pid;
  (void)timeout_ms;
  return -1;
#endif
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}


std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// A spawn that fails before exec reports its errno; these tell "not found"
// (127) from "found but not executable" (126).
int StatusForSpawnErrno(int e) {
  return (e == ENOENT || e == ENOTDIR) ? kStatusNotFound : kStatusNotExecutable;
}

ChildPolicy g_policy;
// The process group of the child being waited for (0: none).
volatile sig_atomic_t g_child_group = 0;

// Everything a child is started with, made before it exists: after the
// split, the child side calls only async-signal-safe system calls.
struct Child {
  const char* path;
  char* const* argv;
  char* const* sh_argv;  // /bin/sh with the script, or nullptr
  char* const* envp;
  ChildPolicy policy;
  int sources[3];  // what becomes its 0, 1 and 2 (-1: closed)
  int cwd_fd;
  const char* cwd;  // or nullptr
};

// How a child is started, decided in one place (HowToStart):
// - posix_spawn, where the C library has the directory steps (glibc 2.29 on,
//   musl): no copy of our address space, every step in the child done by the
//   library, and a failed exec reported as the call's result.
// - vfork on Linux, for a child that must die with us: posix_spawn cannot ask
//   for PR_SET_PDEATHSIG. The child runs RunChild on our memory until it
//   execs or ends, we are suspended meanwhile; all signals stay blocked until
//   it has set every disposition back to default, so that none of our
//   handlers ever runs in it.
// - fork, everywhere else and under the address and thread sanitizers, whose
//   interceptors (of sigaction, say) are not safe on a memory shared by vfork.
enum class Start { kPosixSpawn, kVfork, kFork };

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PACKRAT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PACKRAT_SANITIZED 1
#endif

Start HowToStart(const ChildPolicy& policy) {
#ifdef __linux__
  const bool needs_own_code = policy.die_with_parent;
#else
  const bool needs_own_code = false;  // nothing to ask the kernel for
  (void)policy;
#endif
#ifdef PACKRAT_HAVE_SPAWN_CHDIR
  if (!needs_own_code) return Start::kPosixSpawn;
#endif
#if defined(__linux__) && !defined(PACKRAT_SANITIZED)
  if (needs_own_code) return Start::kVfork;
#endif
  (void)needs_own_code;
  return Start::kFork;
}

#ifdef PACKRAT_HAVE_SPAWN_CHDIR
// Starts `c` with posix_spawn. Returns 0 with `*pid` set, else the errno.
int StartBySpawn(const Child& c, pid_t* pid) {
  // Sources among 0..2 first move above 2 (close-on-exec, here), so that
  // placing one cannot overwrite another that is still to be placed.
  UniqueFd moved[3];
  int from[3];
  for (int i = 0; i < 3; ++i) {
    from[i] = c.sources[i];
    if (from[i] < 0 || from[i] > 2) continue;
    moved[i].Reset(::fcntl(from[i], F_DUPFD_CLOEXEC, 3));
    if (!moved[i].valid()) return errno;
    from[i] = moved[i].get();
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return e;
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  int e = 0;
  auto step = [&e](int result) {
    if (e == 0) e = result;
  };
  for (int i = 0; i < 3; ++i) {
    step(from[i] < 0 ? posix_spawn_file_actions_addclose(&actions, i)
                     : posix_spawn_file_actions_adddup2(&actions, from[i], i));
  }
  if (c.cwd_fd >= 0) step(posix_spawn_file_actions_addfchdir_np(&actions, c.cwd_fd));
  if (c.cwd != nullptr) step(posix_spawn_file_actions_addchdir_np(&actions, c.cwd));
  // Default dispositions and no blocked signal, whatever we have.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  step(posix_spawnattr_setsigdefault(&attr, &all));
  step(posix_spawnattr_setsigmask(&attr, &none));
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (c.policy.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    step(posix_spawnattr_setpgroup(&attr, 0));
  }
  step(posix_spawnattr_setflags(&attr, flags));
  if (e == 0) e = posix_spawn(pid, c.path, &actions, &attr, c.argv, c.envp);
  if (e == ENOEXEC && c.sh_argv != nullptr) e = posix_spawn(pid, "/bin/sh", &actions, &attr, c.sh_argv, c.envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}
#endif

// The child's side of vfork or fork, until exec: async-signal-safe system
// calls only (no allocation; errno is the parent's too under vfork). Reports
// its errno on `report` and ends when it cannot exec.
[[noreturn]] void RunChild(const Child& c, pid_t parent, int report) {
  auto fail = [report](int e) {
    while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
    }
    _exit(kStatusNotFound);
  };
  if (c.policy.own_group) ::setpgid(0, 0);
#ifdef __linux__
  if (c.policy.die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request: then no signal comes.
    if (::getppid() != parent) _exit(128 + SIGKILL);
  }
#else
  (void)parent;
#endif
  // Default dispositions, then no blocked signal, whatever the parent has;
  // in this order, as the parent blocked them all for the start.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The sources first move above 2, so that placing one cannot overwrite
  // another that is still to be placed.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = c.sources[i] < 0 ? -1 : ::fcntl(c.sources[i], F_DUPFD_CLOEXEC, 3);
    if (c.sources[i] >= 0 && moved[i] < 0) fail(errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] < 0) {
      ::close(i);
    } else if (::dup2(moved[i], i) < 0) {
      fail(errno);
    }
  }
  if (c.cwd_fd >= 0 && ::fchdir(c.cwd_fd) != 0) fail(errno);
  if (c.cwd != nullptr && ::chdir(c.cwd) != 0) fail(errno);
  ::execve(c.path, c.argv, c.envp);
  if (errno == ENOEXEC && c.sh_argv != nullptr) ::execve("/bin/sh", c.sh_argv, c.envp);
  fail(errno);
  _exit(kStatusNotFound);
}

// Starts `c` with vfork or fork. Returns 0 with `*pid` set, else the errno
// (the child that could not exec is reaped).
int StartByFork(const Child& c, bool use_vfork, pid_t* pid) {
  int report[2];  // the child's errno, when it cannot exec
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  // No handler of ours may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
#ifdef __linux__
  pid_t child = use_vfork ? ::vfork() : ::fork();
#else
  (void)use_vfork;
  pid_t child = ::fork();
#endif
  if (child == 0) RunChild(c, parent, report[1]);
  int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return e;
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child_errno;
  }
  *pid = child;
  return 0;
}

}  // namespace

std::vector<std::string> AbsolutePathDirs(const char* path_value) {
  std::vector<std::string> dirs;
  if (path_value == nullptr) return dirs;
  std::string all(path_value);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    start = end + 1;
  }
  return dirs;
}

std::string FindProgram(const std::string& name, const std::vector<std::string>& dirs,
                        bool ignore_case) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  for (const std::string& dir : dirs) {
    std::string exact = Join(dir, name);
    if (IsExecutableFile(exact)) return exact;
    if (!ignore_case) continue;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::string found;
    while (struct dirent* e = ::readdir(d)) {
      if (!EqualIgnoringCase(e->d_name, name)) continue;
      std::string candidate = Join(dir, e->d_name);
      if (IsExecutableFile(candidate)) {
        found = candidate;
        break;
      }
    }
    ::closedir(d);
    if (!found.empty()) return found;
  }
  return "";
}

void PrepareStandardProcess() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number: this very one.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  ::signal(SIGCHLD, SIG_DFL);
}

void SetChildPolicy(ChildPolicy policy) {
  g_policy = policy;
  // However the program ends by exit (a fatal stop, say), the child it
  // waits for goes with it.
  static bool at_exit = false;
  if (policy.own_group && !at_exit) at_exit = ::atexit(KillCurrentChildGroup) == 0;
}

void KillCurrentChildGroup() {
  pid_t group = g_child_group;
  if (group > 0) ::kill(-group, SIGKILL);
}

pid_t Spawn(const SpawnSpec& spec, std::string* err) {
  // Everything the child needs is made before it exists (see Child).
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(spec.path.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> sh_argv;
  if (spec.sh_fallback_for_scripts) {
    sh_argv.push_back(const_cast<char*>("sh"));
    sh_argv.push_back(const_cast<char*>(spec.path.c_str()));
    for (size_t i = 1; i + 1 < argv.size(); ++i) sh_argv.push_back(argv[i]);
    sh_argv.push_back(nullptr);
  }
  const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
  const Child child = {spec.path.c_str(), argv.data(), sh_argv.empty() ? nullptr : sh_argv.data(),
                       spec.envp != nullptr ? spec.envp : environ, g_policy,
                       {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd}, spec.cwd_fd, cwd};
  // No stop signal may fall between the start and the record of the child's
  // group: the handler would miss the child.
  StopSignalsBlocked blocked;
  if (PendingStopSignal() != 0) {
    *err = "'" + spec.path + "' not started: the run is being stopped";
    errno = EINTR;
    return -1;
  }
  pid_t pid = -1;
  int e = 0;
  switch (HowToStart(child.policy)) {
#ifdef PACKRAT_HAVE_SPAWN_CHDIR
    case Start::kPosixSpawn: e = StartBySpawn(child, &pid); break;
#else
    case Start::kPosixSpawn:
#endif
    case Start::kFork: e = StartByFork(child, /*use_vfork=*/false, &pid); break;
    case Start::kVfork: e = StartByFork(child, /*use_vfork=*/true, &pid); break;
  }
  if (e != 0) {
    *err = "cannot start '" + spec.path + "': " + strerror(e);
    errno = e;  // last, so that RunAndWait can tell 127 from 126
    return -1;
  }
  if (child.policy.own_group) {
    ::setpgid(pid, pid);  // either side may win the race (fork)
    g_child_group = pid;
  }
  return pid;
}

int Wait(pid_t pid, int timeout_ms, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  int status = 0;
  bool own_group = g_child_group == pid;
  auto kill_child = [&] {
    if (own_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  // Reaps the child; one that stops (it read from the terminal, in a group
  // that is not in the foreground) is killed rather than waited for.
  auto reap = [&]() -> bool {
    for (;;) {
      pid_t r = ::waitpid(pid, &status, own_group ? WUNTRACED : 0);
      if (r == pid && WIFSTOPPED(status)) {
        kill_child();
        continue;
      }
      if (r == pid) return true;
      if (errno != EINTR) return false;
    }
  };
  bool reaped = true;
  if (timeout_ms <= 0) {
    reaped = reap();
  } else if (int ready = WaitReadable(pid, timeout_ms); ready >= 0) {
    if (ready == 0) {
      kill_child();
      if (timed_out != nullptr) *timed_out = true;
    }
    reaped = reap();
  } else {
    // Poll with a growing pause: cheap for the short children that are the
    // rule, and bounded for one that hangs.
    long waited_us = 0;
    long pause_us = 200;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG | (own_group ? WUNTRACED : 0));
      if (r == pid && WIFSTOPPED(status)) {
        kill_child();
        continue;
      }
      if (r == pid) break;
      if (r < 0 && errno != EINTR) {
        reaped = false;
        break;
      }
      if (waited_us >= static_cast<long>(timeout_ms) * 1000) {
        kill_child();
        reaped = reap();
        if (timed_out != nullptr) *timed_out = true;
        break;
      }
      struct timespec ts = {0, pause_us * 1000};
      ::nanosleep(&ts, nullptr);
      waited_us += pause_us;
      if (pause_us < 20000) pause_us *= 2;
    }
  }
  if (own_group) {
    // Whatever the child left running in its group goes with it.
    ::kill(-pid, SIGKILL);
    g_child_group = 0;
  }
  if (!reaped) return kStatusNotExecutable;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kStatusNotExecutable;
}

int RunAndWait(const SpawnSpec& spec, std::string* err, int timeout_ms, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  pid_t pid = Spawn(spec, err);
  if (pid < 0) return StatusForSpawnErrno(errno);
  return Wait(pid, timeout_ms, timed_out);
}

}  // namespace host
