// Interrupts of the update. SIGINT, SIGTERM and SIGHUP are noted, not obeyed
// at once: the run stops at its next safe point (before the next line of the
// list, after the batch command) and cleans up itself. A batch command that
// runs meanwhile gets the signal too (its whole process group when it leads
// one), unless the terminal sent it to the command's group already, and
// SIGKILL when it has not ended kGraceSeconds later or at a second
// interrupt. SIGPIPE is ignored: a closed standard output costs text only.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/process.h"

namespace lstup {

/// How long a batch command may take to end after an interrupt.
inline constexpr unsigned kGraceSeconds = 10;

/// Installs the handlers and ignores SIGPIPE; once, at program start.
void CatchInterrupts();

/// The first interrupting signal so far, 0 when none came.
int PendingInterrupt();

/// The signal's name ("SIGINT"; "signal N" for one not caught here).
std::string SignalName(int sig);

/// Starts `spec` as the child that an interrupt stops too. host::Spawn's
/// result; -1 with `*err` set, and nothing started, when an interrupt is
/// pending already.
pid_t StartStoppableChild(const host::SpawnSpec& spec, std::string* err);

/// Waits for that child (host::Wait's status) and forgets it.
int WaitStoppableChild(pid_t pid);

}  // namespace lstup
