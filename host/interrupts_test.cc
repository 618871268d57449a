#include "host/interrupts.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/process.h"

namespace {

// Runs `body` in a child that has caught the stop signals; returns its wait
// status.
int InChild(int (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    host::CatchStopSignals();
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(StopSignals, TheFirstIsRememberedTheSecondEndsAtOnce) {
  static const struct {
    int sig;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static int sig;
    sig = c.sig;
    // Remembered, and the program goes on to say so.
    int status = InChild([] {
      raise(sig);
      return host::PendingStopSignal() == sig ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Asked twice: ended at once with 128 + the signal.
    status = InChild([] {
      raise(sig);
      raise(sig);
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    char buf[16];
    EXPECT_STREQ(host::StopSignalName(c.sig, buf), c.name);
  }
}

TEST(StopSignals, AClosedPipeIsAFailedWriteAndNoChildStartsWhileAStopIsPending) {
  int status = InChild([] {
    int p[2];
    if (pipe(p) != 0) return 2;
    close(p[0]);
    if (write(p[1], "x", 1) != -1 || errno != EPIPE) return 3;
    raise(SIGTERM);
    host::SpawnSpec spec;
    spec.path = "/bin/true";
    std::string err;
    pid_t pid = host::Spawn(spec, &err);
    return pid == -1 && errno == EINTR && !err.empty() ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
