// What a fatal I/O stop says: the DOS error number that stands for a host
// error, and the report "Runtime error NNN at SSSS:OOOO.", whose location
// names the call site: SSSS is the module, OOOO the site within it
// (docs/fatal-stops.md has the table). The stop itself is fatal_stop.h.
#pragma once

#include <cstdint>
#include <string>

namespace packrat {

/// The code location of one fatal stop.
struct FatalSite {
  uint16_t segment;  ///< module number
  uint16_t offset;   ///< site within the module
};

/// Error number for memory that cannot be had for a found-file list.
inline constexpr int kHeapOverflow = 203;

/// The DOS error code that stands for host error `err` (an errno value).
int DosErrorFromErrno(int err);

/// "Runtime error 002 at 0002:0003." (no line end).
std::string RuntimeErrorReport(int code, FatalSite site);

}  // namespace packrat
