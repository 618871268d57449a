#include "listupdater/interrupts.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "host/interrupts.h"

namespace lstup {
namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_child = 0;        // the running batch command, 0 when none
volatile sig_atomic_t g_child_leads = 0;  // it leads a process group of its own

void SendChild(int sig) {
  pid_t pid = g_child;
  if (pid <= 0) return;
  ::kill(g_child_leads ? -pid : pid, sig);
}

void OnSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  if (sig == SIGALRM || g_signal != 0) {
    // The grace time is over, or the user insists.
    SendChild(SIGKILL);
  } else {
    g_signal = sig;
    // The terminal signals its whole foreground group: a command in ours
    // has it already.
    bool from_terminal = info != nullptr && info->si_code == SI_KERNEL;
    if (g_child_leads || !from_terminal) SendChild(sig);
    if (g_child > 0) ::alarm(kGraceSeconds);
  }
  errno = saved;
}

sigset_t Caught() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCaught) sigaddset(&set, sig);
  sigaddset(&set, SIGALRM);
  return set;
}

// Holds the handlers off while the child's pid is being noted.
class Blocked {
 public:
  Blocked() {
    sigset_t set = Caught();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~Blocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

void CatchInterrupts() {
  struct sigaction sa = {};
  sa.sa_sigaction = OnSignal;
  // No SA_RESTART: a write blocked on a stalled output pipe gives way, and
  // the run reaches its next safe point (every other call of the run takes
  // EINTR as "try again", and after an interrupt the run stops anyway).
  sa.sa_flags = SA_SIGINFO;
  sa.sa_mask = Caught();
  for (int sig : kCaught) ::sigaction(sig, &sa, nullptr);
  ::sigaction(SIGALRM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int PendingInterrupt() { return g_signal; }

std::string SignalName(int sig) {
  char buf[16];
  return host::StopSignalName(sig, buf);
}

pid_t StartStoppableChild(const host::SpawnSpec& spec, std::string* err) {
  Blocked blocked;
  if (g_signal != 0) {
    *err = "interrupted";
    return -1;
  }
  // The child starts with no signal blocked and every handler at its
  // default (host::Spawn sees to that), and has execed when Spawn returns,
  // so its process group is settled.
  pid_t pid = host::Spawn(spec, err);
  if (pid > 0) {
    g_child_leads = ::getpgid(pid) == pid;
    g_child = pid;
  }
  return pid;
}

int WaitStoppableChild(pid_t pid) {
  int status = host::Wait(pid);
  Blocked blocked;
  g_child = 0;
  ::alarm(0);
  return status;
}

}  // namespace lstup
