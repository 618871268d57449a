#include "listupdater/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lstup {
namespace {

// Each test runs in a scratch directory of its own.
class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }

  test_support::TempDir tmp_{"lstup_lock"};
};

bool Exists(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0;
}

TEST_F(RunLockTest, HeldUntilReleasedThenTheFileGoes) {
  RunLock lock;
  pid_t holder = -1;
  std::string err;
  ASSERT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
  EXPECT_TRUE(Exists(kLockName));
  lock.Release();
  EXPECT_FALSE(Exists(kLockName));
}

TEST_F(RunLockTest, AnotherProcessMeetsTheHolderAndTakesOverWhenItDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunLock lock;
    pid_t h;
    std::string e;
    char ok = lock.Acquire(&h, &e) == RunLock::Outcome::kHeld ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');

  RunLock lock;
  pid_t holder = 0;
  std::string err;
  EXPECT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kBusy);
  EXPECT_EQ(holder, child);

  // Killed, the holder leaves its file unlocked: the next run takes it.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(Exists(kLockName));
  EXPECT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
}

TEST_F(RunLockTest, SomethingElseUnderTheNameIsRefusedAndKept) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string want_err;
  } cases[] = {
      {"a link", [] { ASSERT_EQ(::symlink("target", kLockName), 0); },
       "cannot open 'DLINDEX.LCK': Too many levels of symbolic links"},
      {"a directory", [] { ASSERT_EQ(::mkdir(kLockName, 0755), 0); },
       "cannot open 'DLINDEX.LCK': Is a directory"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(kLockName, 0644), 0); },
       "cannot lock 'DLINDEX.LCK': it is no regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    RunLock lock;
    pid_t holder = 0;
    std::string err;
    EXPECT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kFailed);
    EXPECT_EQ(err, c.want_err);
    lock.Release();
    EXPECT_TRUE(Exists(kLockName));
    EXPECT_FALSE(Exists("target"));
    ASSERT_EQ(::remove(kLockName), 0);
  }
}

}  // namespace
}  // namespace lstup
