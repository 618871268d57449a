// Stop signals. SIGINT, SIGTERM and SIGHUP are caught: the first one is
// remembered for the program to end cleanly at its next safe point, and the
// current child's process group is killed at once (host/process.h); a
// second one ends the program at once. SIGPIPE is ignored, so that a closed
// output is a failed write and never the end of the program.
#pragma once

#include <signal.h>

namespace host {

/// Installs the handlers above. Call once at program start, after
/// PrepareStandardProcess.
void CatchStopSignals();

/// The first stop signal caught since CatchStopSignals, or 0.
int PendingStopSignal();

/// "SIGINT", "SIGTERM", "SIGHUP", else "signal N" (N in decimal).
const char* StopSignalName(int sig, char (&buf)[16]);

/// Holds the stop signals back while it lives: a signal that comes meanwhile
/// is handled when it goes.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace host
