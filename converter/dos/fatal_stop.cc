#include "converter/dos/fatal_stop.h"

#include <stdlib.h>

#include "converter/dos/screen.h"

namespace packrat {

void FatalStop(Screen& screen, int code, FatalSite site) {
  screen.WriteLine(RuntimeErrorReport(code, site));
  ::exit(code);
}

void FatalStopErrno(Screen& screen, int err, FatalSite site) {
  FatalStop(screen, DosErrorFromErrno(err), site);
}

}  // namespace packrat
