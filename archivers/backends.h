// Running Debian's archivers as back-ends: each is looked up along PATH
// (absolute entries only) when it is needed, started with an argument vector,
// standard input from /dev/null, its output on the stand-in's progress
// descriptor, and a time bound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace packrat::archivers {

/// The default time bound of one back-end call, in seconds.
inline constexpr int kDefaultBackendTimeoutSeconds = 300;

/// The time bound of one back-end call in milliseconds: the whole number of
/// seconds in PACKRAT_BACKEND_TIMEOUT when it is from 1 to 300, otherwise
/// kDefaultBackendTimeoutSeconds.
int BackendTimeoutMs();

/// The absolute path of `program` in PATH's absolute directories, or "" when
/// it is not installed. A path found before under the same PATH value is
/// given again, without a new search, while it is still executable.
std::string FindBackend(const std::string& program);

/// The Debian package that installs `program` ("p7zip-full" for "7z").
std::string PackageOf(std::string_view program);

/// Runs `argv` (argv[0] is looked up with FindBackend) in directory `cwd`,
/// with standard input from /dev/null and standard output and error on
/// `out_fd`, killing it when it outlives BackendTimeoutMs(). Returns true
/// when it ended with status 0; otherwise false and `*why` says what
/// happened ("not installed", "exit status 1", "killed by signal 11",
/// "timed out after 300 s").
bool RunBackend(const std::vector<std::string>& argv, const std::string& cwd, int out_fd,
                std::string* why);

}  // namespace packrat::archivers
