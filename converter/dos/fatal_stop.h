// The fatal I/O stop: the host's cause on a line of its own, then the report
// on the screen, then the end of the program with the DOS error number as
// its exit code.
#pragma once

#include <string_view>

#include "converter/dos/fatal.h"

namespace packrat {

class Screen;

/// Writes "packrat: " and `cause` as a line when `cause` is not empty (shown,
/// not obeyed: control characters are escaped), then the report and a line
/// end, to `screen`, and ends the program with exit code `code`. Does not
/// return.
[[noreturn]] void FatalStop(Screen& screen, int code, FatalSite site, std::string_view cause = {});

/// As FatalStop, with the DOS code of errno value `err`.
[[noreturn]] void FatalStopErrno(Screen& screen, int err, FatalSite site,
                                 std::string_view cause = {});

}  // namespace packrat
