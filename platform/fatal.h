// The fatal I/O stop: "Runtime error NNN at SSSS:OOOO." on the screen and the
// error number as the exit code. The location names the call site: SSSS is
// the module, OOOO the site within it (docs/fatal-stops.md has the table).
#pragma once

#include <cstdint>
#include <string>

namespace packrat {

class Screen;

/// The code location of one fatal stop.
struct FatalSite {
  uint16_t segment;  ///< module number
  uint16_t offset;   ///< site within the module
};

/// Error number for memory that cannot be had for a found-file list.
inline constexpr int kHeapOverflow = 203;

/// The DOS error code that stands for host error `err` (an errno value).
int DosErrorFromErrno(int err);

/// As DosErrorFromErrno for a failure on `path`, but an ENOENT whose cause
/// is a missing directory on the way to `path` is 3 (path not found), as
/// DOS tells that apart from a missing file (2).
int DosErrorForPath(int err, const std::string& path);

/// "Runtime error 002 at 0002:0003." (no line end).
std::string RuntimeErrorReport(int code, FatalSite site);

/// Writes the report and a line end to `screen` and ends the program with
/// exit code `code`. Does not return.
[[noreturn]] void FatalStop(Screen& screen, int code, FatalSite site);

/// As FatalStop, with the DOS code of errno value `err`.
[[noreturn]] void FatalStopErrno(Screen& screen, int err, FatalSite site);

}  // namespace packrat
