// The descriptors a child inherits from a test process whatever the code
// under test does (the test runner may leave some open), in the form the
// record program (tests/support/record_program.cc) lists a child's open ones.
#pragma once

#include <fcntl.h>

#include <string>

namespace test_support {

/// "0 1 2 " followed by every other descriptor below 256 that is open
/// without close-on-exec, each followed by a blank.
inline std::string InheritedFds() {
  std::string fds = "0 1 2 ";
  for (int fd = 3; fd < 256; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && !(flags & FD_CLOEXEC)) fds += std::to_string(fd) + " ";
  }
  return fds;
}

}  // namespace test_support
