#include "converter/dos/fatal_stop.h"

#include <stdlib.h>

#include <string>

#include "converter/dos/screen.h"

namespace packrat {

void FatalStop(Screen& screen, int code, FatalSite site, std::string_view cause) {
  // The report names a code location only; the line before it says what
  // failed on the host, and why.
  if (!cause.empty()) screen.WriteLine("packrat: " + Printable(cause));
  screen.WriteLine(RuntimeErrorReport(code, site));
  ::exit(code);
}

void FatalStopErrno(Screen& screen, int err, FatalSite site, std::string_view cause) {
  FatalStop(screen, DosErrorFromErrno(err), site, cause);
}

}  // namespace packrat
