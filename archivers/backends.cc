#include "archivers/backends.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "host/errors.h"
#include "host/fd_io.h"
#include "host/printable.h"
#include "host/process.h"
#include "host/unique_fd.h"

extern char** environ;

namespace packrat::archivers {

int BackendTimeoutMs() {
  const char* value = ::getenv("PACKRAT_BACKEND_TIMEOUT");
  int seconds = kDefaultBackendTimeoutSeconds;
  if (value != nullptr) {
    std::string_view v(value);
    int parsed = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    if (ec == std::errc() && end == v.data() + v.size() && parsed >= 1 &&
        parsed <= kDefaultBackendTimeoutSeconds) {
      seconds = parsed;
    }
  }
  return seconds * 1000;
}

std::string FindBackend(const std::string& program) {
  // Inside the converter the stand-ins run once per archive in one process:
  // a back-end found for this PATH value is kept while it is still there, so
  // PATH is not walked again for every call. Misses are not kept.
  static std::mutex mu;
  static std::map<std::string, std::string> found;  // PATH '\0' program -> path
  const char* path = ::getenv("PATH");
  std::string key = std::string(path != nullptr ? path : "") + '\0' + program;
  std::lock_guard<std::mutex> lock(mu);
  auto it = found.find(key);
  if (it != found.end() && ::access(it->second.c_str(), X_OK) == 0) return it->second;
  std::string result = host::FindProgram(program, host::AbsolutePathDirs(path), false);
  if (result.empty()) {
    found.erase(key);
  } else {
    found[key] = result;
  }
  return result;
}

std::string PackageOf(std::string_view program) {
  if (program == "7z") return "p7zip-full";
  return std::string(program);
}

namespace {

// Variables through which zip and unzip take options from the environment:
// "-l" in ZIPOPT would turn line ends in every member, and the result still
// pass for whole. The back-ends get the environment without them.
constexpr std::string_view kOptionVariables[] = {"ZIP",     "ZIPOPT",  "UNZIP",
                                                 "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"};

// unar 1.10.1 reads freed memory while it sets up LZW for some ZOO and ARC
// archives and then crashes, depending on the heap's layout; with freed
// memory filled it does not.
char kUnarHeapFill[] = "MALLOC_PERTURB_=255";

std::vector<char*> BackendEnvironment(std::string_view program) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (std::string_view v : kOptionVariables) drop = drop || name == v;
    if (name == "MALLOC_PERTURB_" && program == "unar") drop = true;
    if (!drop) env.push_back(*e);
  }
  if (program == "unar") env.push_back(kUnarHeapFill);
  env.push_back(nullptr);
  return env;
}

}  // namespace

namespace {

long NowMs() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The child and, when it leads one, its process group.
void KillBackend(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// What a back-end says, on its way to the progress descriptor: counted
// against the bound, and its last lines kept.
class OutputWatch {
 public:
  OutputWatch(int out_fd, uint64_t bound) : out_fd_(out_fd), bound_(bound) {}

  // Passes on what `fd` holds now; false once the bound is passed.
  // *ended is set at end of file.
  bool Drain(int fd, bool* ended) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *ended = n == 0 || errno != EAGAIN;
        return true;
      }
      size_t take = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), bound_ - said_));
      Pass(std::string_view(buf, take));
      Keep(std::string_view(buf, take));
      said_ += take;
      if (take < static_cast<size_t>(n)) return false;
    }
  }

  // The last lines, escaped, each cut to a readable length.
  std::string Tail() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < tail_.size()) {
      size_t end = tail_.find('\n', start);
      if (end == std::string::npos) end = tail_.size();
      std::string line = tail_.substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(line.substr(0, 160));
      start = end + 1;
    }
    if (lines.size() > kTailLines) lines.erase(lines.begin(), lines.end() - kTailLines);
    std::string out;
    for (const std::string& l : lines) {
      if (!out.empty()) out += " / ";
      out += host::Printable(l);
    }
    return out;
  }

 private:
  // Passes `text` on, its lines and tabs kept and everything else escaped
  // (member names reach the terminal through the back-ends' lines). A
  // C1 control's first byte at the end waits for the next piece.
  void Pass(std::string_view text) {
    std::string piece = pending_ + std::string(text);
    pending_.clear();
    if (!piece.empty() && static_cast<unsigned char>(piece.back()) == 0xc2) {
      pending_.assign(1, '\xc2');
      piece.pop_back();
    }
    std::string out;
    size_t start = 0;
    for (size_t nl = piece.find('\n'); nl != std::string::npos; nl = piece.find('\n', start)) {
      out += host::PrintableKeepingTabs(std::string_view(piece).substr(start, nl - start));
      out += '\n';
      start = nl + 1;
    }
    out += host::PrintableKeepingTabs(std::string_view(piece).substr(start));
    host::WriteAll(out_fd_, out);
  }

 public:
  // What is still held back at the end.
  void Flush() {
    if (!pending_.empty()) host::WriteAll(out_fd_, host::Printable(pending_));
    pending_.clear();
  }

 private:
  // Keeps enough of the end for kTailLines lines of the cut length.
  void Keep(std::string_view text) {
    tail_.append(text);
    constexpr size_t kKeep = 4096;
    if (tail_.size() > 2 * kKeep) tail_.erase(0, tail_.size() - kKeep);
  }

  int out_fd_;
  uint64_t bound_;
  uint64_t said_ = 0;
  std::string tail_;
  std::string pending_;
};

// Reads the child's output until it ends, passes the bound or outlives the
// deadline. A pidfd tells when the child has ended even while a process it
// left behind keeps the pipe open; without one, a tenth of a second is the
// longest wait between looks.
enum class Ending { kEnded, kTooMuchOutput, kTimedOut };

bool ChildEnded(pid_t pid, const host::UniqueFd& pidfd, short pidfd_events) {
  if (pidfd.valid()) return pidfd_events != 0;
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

Ending Watch(pid_t pid, int read_fd, long deadline, OutputWatch* watch) {
  host::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool pipe_open = true;
  for (;;) {
    long left = deadline - NowMs();
    if (left <= 0) return Ending::kTimedOut;
    struct pollfd p[2] = {{pipe_open ? read_fd : -1, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    long slice = pidfd.valid() ? 60000L : 100L;
    int n = ::poll(p, 2, static_cast<int>(std::min(left, slice)));
    if (n < 0) p[0].revents = p[1].revents = 0;  // interrupted: look again
    bool ended = false;
    if (pipe_open && (n <= 0 || p[0].revents != 0)) {
      if (!watch->Drain(read_fd, &ended)) return Ending::kTooMuchOutput;
      pipe_open = !ended;
    }
    if (ChildEnded(pid, pidfd, p[1].revents)) {
      // What it wrote before it ended counts too.
      if (pipe_open && !watch->Drain(read_fd, &ended)) return Ending::kTooMuchOutput;
      return Ending::kEnded;
    }
  }
}

std::string StatusText(int status) {
  if (status > 128) return "killed by signal " + std::to_string(status - 128);
  return "exit status " + std::to_string(status);
}

}  // namespace

bool RunBackend(const std::vector<std::string>& argv, const std::string& cwd, uint64_t output_bound,
                int out_fd, std::string* why) {
  host::SpawnSpec spec;
  spec.path = FindBackend(argv[0]);
  if (spec.path.empty()) {
    *why = "not installed";
    return false;
  }
  // /dev/null as input: arc prompts on some inputs and then spins on EOF
  // rather than ending, and no back-end has anything to read from us.
  host::UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int pipe_fds[2];
  if (!null_fd.valid() || ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *why = "cannot be started: " + host::ErrorText(errno);
    return false;
  }
  host::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  // The child's end blocks as any output does; ours does not.
  ::fcntl(write_end.get(), F_SETFL, ::fcntl(write_end.get(), F_GETFL) & ~O_NONBLOCK);
  std::vector<char*> env = BackendEnvironment(argv[0]);
  spec.envp = env.data();
  spec.argv = argv;
  spec.cwd = cwd;
  spec.stdin_fd = null_fd.get();
  spec.stdout_fd = write_end.get();
  spec.stderr_fd = write_end.get();
  std::string err;
  int timeout_ms = BackendTimeoutMs();
  long deadline = NowMs() + timeout_ms;
  pid_t pid = host::Spawn(spec, &err);
  write_end.Reset();
  if (pid < 0) {
    *why = err.empty() ? "could not be started" : err;
    return false;
  }
  OutputWatch watch(out_fd, output_bound);
  Ending ending = Watch(pid, read_end.get(), deadline, &watch);
  watch.Flush();
  if (ending != Ending::kEnded) KillBackend(pid);
  int status = host::Wait(pid);
  if (ending == Ending::kEnded && status == 0) return true;
  if (ending == Ending::kTimedOut) {
    *why = "timed out after " + std::to_string(timeout_ms / 1000) + " s";
  } else if (ending == Ending::kTooMuchOutput) {
    *why = "said more than " + std::to_string(output_bound) + " bytes";
  } else {
    *why = StatusText(status);
  }
  std::string tail = watch.Tail();
  if (!tail.empty()) why->append(", after \"").append(tail).append("\"");
  return false;
}

}  // namespace packrat::archivers
