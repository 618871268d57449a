// Starting a built program from a test the way a user's shell would, with a
// plain environment, and keeping what it wrote.
#pragma once

#include <string>
#include <vector>

namespace test_support {

/// The environment tests give children: TZ=UTC and PATH=/usr/bin:/bin, then
/// `extra` (an entry "NAME=..." replaces a default of that NAME).
class Environment {
 public:
  explicit Environment(const std::vector<std::string>& extra = {});
  /// Adds or replaces "NAME=value".
  void Set(const std::string& entry);
  /// The entries as a null-terminated vector for exec; valid while this
  /// object is neither changed nor destroyed.
  char** envp();

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

/// How a program is run. `prefix` goes in front of the argument vector
/// (e.g. {"prlimit", "--fsize=4096"}); `env` as for Environment.
struct RunOptions {
  std::vector<std::string> prefix;
  std::vector<std::string> env;
  int timeout_ms = 120000;
  std::string input;            ///< given on standard input ("" : /dev/null)
  bool separate_error = false;  ///< standard error into RunResult::error
};

/// The options of RunProgram in one call.
inline RunOptions Options(std::vector<std::string> prefix, std::vector<std::string> env = {},
                          int timeout_ms = 120000) {
  RunOptions o;
  o.prefix = std::move(prefix);
  o.env = std::move(env);
  o.timeout_ms = timeout_ms;
  return o;
}

/// What a finished program left: its status (host exit-status rule) and what
/// it wrote to standard output and standard error, together (standard error
/// alone in `error` under RunOptions::separate_error).
struct RunResult {
  int status = -1;
  std::string output;
  std::string error;
};

/// Starts `argv` (argv[0] an absolute path) in `cwd` with the environment
/// `env` (as for Environment), standard input from /dev/null and standard
/// output and error on `out_fd` (-1: both closed), and returns at once: its
/// pid, or -1 when it cannot start. The caller waits for it (host::Wait).
int StartProgram(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env, int out_fd);

/// Runs `argv` in `cwd` with standard input from /dev/null or `options.input`. argv[0] without
/// a '/' is looked up in the system directories.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const RunOptions& options = {});

}  // namespace test_support
