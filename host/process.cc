#include "host/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <poll.h>
#include <sys/syscall.h>
#endif

#include "host/ascii.h"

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

struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnAttributes() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
};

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

pid_t Spawn(const SpawnSpec& spec, std::string* err) {
  SpawnAttributes sa;
  if (posix_spawnattr_init(&sa.attr) != 0) {
    *err = "cannot prepare to start '" + spec.path + "'";
    errno = ENOMEM;
    return -1;
  }
  sa.attr_ok = true;
  if (posix_spawn_file_actions_init(&sa.actions) != 0) {
    *err = "cannot prepare to start '" + spec.path + "'";
    errno = ENOMEM;
    return -1;
  }
  sa.actions_ok = true;

  // The child starts with no blocked signals and default dispositions, whatever
  // the parent ignores (SIGPIPE, say).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  int rc = posix_spawnattr_setsigmask(&sa.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int sources[3] = {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd};
  for (int target = 0; target < 3 && rc == 0; ++target) {
    if (sources[target] < 0) {
      rc = posix_spawn_file_actions_addclose(&sa.actions, target);
    } else if (sources[target] != target) {
      rc = posix_spawn_file_actions_adddup2(&sa.actions, sources[target], target);
    }
  }
  if (rc == 0 && !spec.cwd.empty()) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    rc = posix_spawn_file_actions_addchdir_np(&sa.actions, spec.cwd.c_str());
#else
    rc = ENOTSUP;
#endif
  }
  if (rc != 0) {
    *err = "cannot prepare to start '" + spec.path + "': " + strerror(rc);
    errno = EINVAL;
    return -1;
  }

  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(spec.path.c_str()));
  argv.push_back(nullptr);
  char** envp = spec.envp != nullptr ? spec.envp : environ;

  pid_t pid = -1;
  rc = posix_spawn(&pid, spec.path.c_str(), &sa.actions, &sa.attr, argv.data(), envp);
  if (rc == ENOEXEC && spec.sh_fallback_for_scripts) {
    // A script without "#!": run it by the shell, as a POSIX shell would.
    std::vector<char*> sh_argv;
    sh_argv.push_back(const_cast<char*>("sh"));
    sh_argv.push_back(const_cast<char*>(spec.path.c_str()));
    for (size_t i = 1; i + 1 < argv.size(); ++i) sh_argv.push_back(argv[i]);
    sh_argv.push_back(nullptr);
    rc = posix_spawn(&pid, "/bin/sh", &sa.actions, &sa.attr, sh_argv.data(), envp);
  }
  if (rc != 0) {
    *err = "cannot start '" + spec.path + "': " + strerror(rc);
    errno = rc;  // last, so that RunAndWait can tell 127 from 126
    return -1;
  }
  return pid;
}

int Wait(pid_t pid, int timeout_ms, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  int status = 0;
  if (timeout_ms <= 0) {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kStatusNotExecutable;
    }
  } else if (int ready = WaitReadable(pid, timeout_ms); ready >= 0) {
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      if (timed_out != nullptr) *timed_out = true;
    }
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kStatusNotExecutable;
    }
  } else {
    // Poll with a growing pause: cheap for the short children that are the
    // rule, and bounded for one that hangs.
    long waited_us = 0;
    long pause_us = 200;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) return kStatusNotExecutable;
      if (waited_us >= static_cast<long>(timeout_ms) * 1000) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (timed_out != nullptr) *timed_out = true;
        break;
      }
      struct timespec ts = {0, pause_us * 1000};
      ::nanosleep(&ts, nullptr);
      waited_us += pause_us;
      if (pause_us < 20000) pause_us *= 2;
    }
  }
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
