// Running Debian's archivers as back-ends: each is looked up along PATH
// (absolute entries only) when it is first needed and kept, started with an
// argument vector and standard input from /dev/null, its output passed on to
// the stand-in's progress descriptor through a pipe that we read, under a time
// bound and a bound on how much it may say.
#pragma once

#include <cstdint>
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

/// What a back-end may say before it counts as stuck: kOutputBoundBase
/// bytes plus kOutputBoundPerByte for every byte of the archive it reads (or
/// kOutputBoundPerFile for every file it is handed). A real back-end says a
/// line or two per member; one that loops on a prompt says megabytes a
/// second.
inline constexpr uint64_t kOutputBoundBase = uint64_t{1} << 20;
inline constexpr uint64_t kOutputBoundPerByte = 4;
inline constexpr uint64_t kOutputBoundPerFile = 1024;

/// The last lines a failed back-end said, shown with its failure.
inline constexpr size_t kTailLines = 3;

/// Runs `argv` (argv[0] is looked up with FindBackend) in directory `cwd`,
/// with standard input from /dev/null and standard output and error passed
/// on to `out_fd`. It is killed when it outlives BackendTimeoutMs() or says
/// more than `output_bound` bytes. Returns true when it ended with status 0;
/// otherwise false and `*why` says what happened ("not installed", "exit
/// status 1", "killed by signal 11", "timed out after 300 s", "said more
/// than 1048576 bytes"), followed, when it said anything, by its last
/// kTailLines lines, escaped for a terminal (`exit status 1, after "hit
/// EOF"`).
bool RunBackend(const std::vector<std::string>& argv, const std::string& cwd, uint64_t output_bound,
                int out_fd, std::string* why);

}  // namespace packrat::archivers
