#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/process.h"
#include "host/unique_fd.h"

namespace test_support {
namespace {

const std::vector<std::string> kSystemDirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

}  // namespace

Environment::Environment(const std::vector<std::string>& extra) : entries_{"TZ=UTC", "PATH=/usr/bin:/bin"} {
  for (const std::string& e : extra) Set(e);
}

void Environment::Set(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('=') + 1);
  for (std::string& e : entries_) {
    if (e.compare(0, name.size(), name) == 0) {
      e = entry;
      return;
    }
  }
  entries_.push_back(entry);
}

char** Environment::envp() {
  pointers_.clear();
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
  return pointers_.data();
}

int StartProgram(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env_entries, int out_fd) {
  Environment env(env_entries);
  host::UniqueFd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  host::SpawnSpec spec;
  spec.path = argv[0];
  spec.argv = argv;
  spec.envp = env.envp();
  spec.cwd = cwd;
  spec.stdin_fd = null_fd.get();
  spec.stdout_fd = out_fd;
  spec.stderr_fd = out_fd;
  std::string err;
  return host::Spawn(spec, &err);
}

RunResult RunProgram(const std::vector<std::string>& argv_in, const std::string& cwd,
              const RunOptions& options) {
  std::vector<std::string> argv = options.prefix;
  argv.insert(argv.end(), argv_in.begin(), argv_in.end());
  Environment env(options.env);

  // Output goes through a pipe, not a file: a file-size limit on the program
  // would cut a file of ours too. The reader stops once the program has
  // ended and the pipe is drained (an orphaned grandchild may hold it open).
  RunResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  std::atomic<bool> ended{false};
  std::string collected;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      struct pollfd p = {pipe_fds[0], POLLIN, 0};
      int ready = poll(&p, 1, 50);
      if (ready > 0) {
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0) break;
        collected.append(buf, static_cast<size_t>(n));
      } else if (ended) {
        break;
      }
    }
  });
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  host::SpawnSpec spec;
  spec.path = argv[0].find('/') != std::string::npos ? argv[0] : host::FindProgram(argv[0], kSystemDirs, false);
  spec.argv = argv;
  spec.envp = env.envp();
  spec.cwd = cwd;
  spec.stdin_fd = null_fd;
  spec.stdout_fd = pipe_fds[1];
  spec.stderr_fd = pipe_fds[1];
  std::string err;
  bool timed_out = false;
  result.status = host::RunAndWait(spec, &err, options.timeout_ms, &timed_out);
  close(pipe_fds[1]);
  close(null_fd);
  ended = true;
  reader.join();
  close(pipe_fds[0]);
  result.output = err + collected + (timed_out ? "\n[timed out]" : "");
  return result;
}

}  // namespace test_support
