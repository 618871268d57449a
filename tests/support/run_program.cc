/*
 * Starts child programs through host::Spawn and host::RunAndWait, with an environment built afresh
 * for each call. StartProgram returns without waiting, while RunProgram blocks and hands back the
 * collected output. For that, a reader thread empties the pipes while the calling thread waits for
 * the child. The two share the collecting strings and the ended flag, and the strings may be used
 * here only after the join.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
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
  // The name keeps its '=', so "TZ=" matches "TZ=UTC" but not an entry such as "TZDIR=/x".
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
  // Built anew on each call, since Set may have moved the strings since the last one.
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

  // Output goes through pipes, not files: a file-size limit on the program
  // would cut a file of ours too. The reader stops once the program has
  // ended and the pipes are drained (an orphaned grandchild may hold one open).
  RunResult result;
  int out_pipe[2], err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (options.separate_error && pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::atomic<bool> ended{false};
  std::string collected, errors;
  std::thread reader([&] {
    // Without separate_error the second descriptor is -1, which poll ignores, leaving its revents
    // at 0.
    struct pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* into[2] = {&collected, &errors};
    int open_fds = options.separate_error ? 2 : 1;
    char buf[4096];
    while (open_fds > 0) {
      // The 50 ms limit lets the loop notice ended while a silent grandchild still holds a pipe.
      // The flag is tested only when poll reports nothing, so waiting output is read first.
      int ready = poll(p, 2, 50);
      if (ready <= 0) {
        if (ended) break;
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || p[i].revents == 0) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          // End of file or a read error retires this slot; the other one may go on.
          p[i].fd = -1;
          --open_fds;
        } else {
          into[i]->append(buf, static_cast<size_t>(n));
        }
      }
    }
  });
  // The input as a file of its own, so that a program that never reads it
  // cannot block us.
  int in_fd = -1;
  if (!options.input.empty()) {
    in_fd = memfd_create("input", MFD_CLOEXEC);
    // Writing leaves the offset at the end, so without the seek the child would find no input. If
    // either step fails, /dev/null takes over.
    if (in_fd >= 0 && (write(in_fd, options.input.data(), options.input.size()) !=
                           static_cast<ssize_t>(options.input.size()) ||
                       lseek(in_fd, 0, SEEK_SET) != 0)) {
      close(in_fd);
      in_fd = -1;
    }
  }
  int null_fd = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
  host::SpawnSpec spec;
  // A prefix supplies argv[0]: with {"prlimit", "--fsize=4096"} it is prlimit that gets looked up.
  spec.path = argv[0].find('/') != std::string::npos ? argv[0] : host::FindProgram(argv[0], kSystemDirs, false);
  spec.argv = argv;
  spec.envp = env.envp();
  spec.cwd = cwd;
  spec.stdin_fd = null_fd;
  spec.stdout_fd = out_pipe[1];
  spec.stderr_fd = options.separate_error ? err_pipe[1] : out_pipe[1];
  std::string err;
  bool timed_out = false;
  result.status = host::RunAndWait(spec, &err, options.timeout_ms, &timed_out);
  // With our write ends closed, the reader can meet end of file instead of waiting for a poll to
  // time out.
  close(out_pipe[1]);
  if (options.separate_error) close(err_pipe[1]);
  close(null_fd);
  ended = true;
  reader.join();
  close(out_pipe[0]);
  if (options.separate_error) close(err_pipe[0]);
  // The time-out mark goes to output even under separate_error, whereas err goes in front of
  // whichever string holds standard error.
  result.output = collected + (timed_out ? "\n[timed out]" : "");
  result.error = errors;
  (options.separate_error ? result.error : result.output).insert(0, err);
  return result;
}

}  // namespace test_support
