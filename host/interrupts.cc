#include "host/interrupts.h"

#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "host/process.h"

namespace host {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_pending = 0;

void OnStopSignal(int sig) {
  // Only async-signal-safe calls here: the flow stops itself at its next
  // safe point; what runs on our behalf stops now.
  KillCurrentChildGroup();
  if (g_pending != 0) _exit(128 + sig);  // asked twice: at once
  g_pending = sig;
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sa.sa_mask = StopSet();
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int PendingStopSignal() { return g_pending; }

const char* StopSignalName(int sig, char (&buf)[16]) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  std::snprintf(buf, sizeof buf, "signal %d", sig);
  return buf;
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t set = StopSet();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

StopSignalsBlocked::~StopSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace host
