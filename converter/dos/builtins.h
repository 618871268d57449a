// The interpreter's builtins COPY, DEL and ECHO, run inside the converter.
// Their arguments are host paths already; they write their text to the
// descriptors they are given, as a child program would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace packrat {

/// The descriptors a stage reads and writes.
struct StdFds {
  int in = 0;
  int out = 1;
  int err = 2;
};

/// A builtin: gets its arguments (without the program name) and descriptors,
/// returns the exit status (0 done, 1 failed, with a line on `fds.err`).
using BuiltinFn = int (*)(const std::vector<std::string>& args, StdFds fds);

/// The builtin called `lower_name` ("copy", "del", "echo"), or nullptr.
BuiltinFn FindBuiltin(std::string_view lower_name);

}  // namespace packrat
