// The fatal I/O stop: the report on the screen, then the end of the program
// with the DOS error number as its exit code.
#pragma once

#include "converter/dos/fatal.h"

namespace packrat {

class Screen;

/// Writes the report and a line end to `screen` and ends the program with
/// exit code `code`. Does not return.
[[noreturn]] void FatalStop(Screen& screen, int code, FatalSite site);

/// As FatalStop, with the DOS code of errno value `err`.
[[noreturn]] void FatalStopErrno(Screen& screen, int err, FatalSite site);

}  // namespace packrat
