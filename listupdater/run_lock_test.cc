/*
 * Checks RunLock against real files and processes in a scratch directory. The tests either let
 * Acquire create DLINDEX.LCK or first put something else under that name, then look at the
 * outcome, the error text and what remains on disk. Two ways of ending a run are covered: Release,
 * which removes the file, and a kill, which leaves it with its note for the next Acquire to read
 * and LeftBehind to judge.
 */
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
  // kLockName is a relative name, so the lock lands wherever the process stands; without the chdir
  // it would be made in the directory the tests were started from.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  }
  // Steps out before tmp_ is destroyed, which happens after TearDown, so the process does not
  // stand in the scratch directory at that point.
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }

  test_support::TempDir tmp_{"lstup_lock"};
};

// lstat, not stat: a link whose target is absent must count as present, as the link case below
// needs.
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

// A child process is needed because POSIX record locks belong to a process: a second RunLock in
// the same process would get the lock instead of kBusy.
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
    // _exit skips destructors, so the child neither releases the lock nor destroys its copy of the
    // test's scratch directory.
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  // Blocks until the child has tried to lock, so the Acquire below cannot run first. The parent's
  // own write end is closed by now, so a child that dies early gives 0 here and not a hang.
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
  // SIGKILL runs no destructor, so the name stays; waitpid has seen the child end, so its lock is
  // gone. The same RunLock can try again because kBusy stored no descriptor in it.
  EXPECT_TRUE(Exists(kLockName));
  EXPECT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
}

// The link fails in open with ELOOP (O_NOFOLLOW) and the directory with EISDIR. The FIFO opens,
// thanks to O_RDWR and O_NONBLOCK, and falls at the S_ISREG check; the hard link is a regular file
// but has a link count of 2.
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
      // A hard link to another file, which the run's note would cut.
      {"a second name", [] {
         test_support::Spit("target", "keep me");
         ASSERT_EQ(::link("target", kLockName), 0);
       },
       "cannot lock 'DLINDEX.LCK': it is a second name of another file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    RunLock lock;
    pid_t holder = 0;
    std::string err;
    EXPECT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kFailed);
    EXPECT_EQ(err, c.want_err);
    // Nothing was locked, so Release returns at once and must not unlink what stands under the
    // name.
    lock.Release();
    EXPECT_TRUE(Exists(kLockName));
    // remove takes an empty directory as well as a file, so one call clears the name for the next
    // case.
    ASSERT_EQ(::remove(kLockName), 0);
    // The link's target is never made, the other file's bytes stay.
    if (std::string(c.what) == "a second name") {
      EXPECT_EQ(test_support::Slurp("target"), "keep me");
      ASSERT_EQ(::remove("target"), 0);
    }
    EXPECT_FALSE(Exists("target"));
  }
}

TEST_F(RunLockTest, OnlyTheRunsOwnNotedFileIsLeftBehind) {
  // A killed run noted its temporary file; the next run may remove exactly
  // that file, and nothing that a note could name otherwise.
  struct stat st;
  ASSERT_EQ(::close(::open("DLINDEX.NEW.abc123", O_WRONLY | O_CREAT, 0600)), 0);
  ASSERT_EQ(::stat("DLINDEX.NEW.abc123", &st), 0);
  // The same "DEV INO" line that NoteOwnFile writes, so a note built from it matches the real
  // file.
  const std::string id = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  ASSERT_EQ(::close(::open("DLINDEX.BBS", O_WRONLY | O_CREAT, 0600)), 0);
  ASSERT_EQ(::stat("DLINDEX.BBS", &st), 0);
  // The list's true device and inode: the note naming DLINDEX.BBS is right about the file, so it
  // is the prefix check that must turn it down.
  const std::string list_id = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  const struct {
    const char* what;
    std::string note;
    std::string want;
  } cases[] = {
      {"the noted file as it was", "DLINDEX.NEW.abc123\n" + id, "DLINDEX.NEW.abc123"},
      {"another inode under the name", "DLINDEX.NEW.abc123\n1 2\n", ""},
      {"a name of another kind", "DLINDEX.BBS\n" + list_id, ""},
      {"a path", "DLINDEX.NEW./../DLINDEX.BBS\n" + list_id, ""},
      {"a name that is not there", "DLINDEX.NEW.gone00\n" + id, ""},
      {"no note", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written before Acquire, as a killed run would have left it; Acquire reads the note once and
    // LeftBehind works from that copy. The RunLock destructor removes the file at the end of each
    // round.
    test_support::Spit(kLockName, c.note);
    RunLock lock;
    pid_t holder = 0;
    std::string err;
    ASSERT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
    EXPECT_EQ(lock.LeftBehind("DLINDEX.NEW."), c.want);
  }
  // Giving a file to another user takes root, so other users skip this part. The note itself is
  // valid here; the owner differing from geteuid() is what makes LeftBehind return "".
  if (::geteuid() == 0) {
    // A lock file of another user's: its note is never followed.
    test_support::Spit(kLockName, "DLINDEX.NEW.abc123\n" + id);
    ASSERT_EQ(::chmod(kLockName, 0666), 0);
    ASSERT_EQ(::chown(kLockName, 65534, 65534), 0);
    RunLock lock;
    pid_t holder = 0;
    std::string err;
    ASSERT_EQ(lock.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
    EXPECT_EQ(lock.LeftBehind("DLINDEX.NEW."), "");
  }
}

TEST_F(RunLockTest, TheNoteNamesTheFileForTheNextRun) {
  ASSERT_EQ(::close(::open("DLINDEX.NEW.xyz789", O_WRONLY | O_CREAT, 0600)), 0);
  int fd = ::open("DLINDEX.NEW.xyz789", O_RDONLY);
  {
    RunLock first;
    pid_t holder = 0;
    std::string err;
    ASSERT_EQ(first.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
    first.NoteOwnFile("DLINDEX.NEW.xyz789", fd);
    // Killed here: the lock file stays as the kill left it.
    std::string kept = test_support::Slurp(kLockName);
    // With the name moved away, Release finds that kLockName no longer names its file and unlinks
    // nothing; it just drops the lock. Moving the file back then gives what a kill leaves: an
    // unlocked file with its note.
    ASSERT_EQ(::rename(kLockName, "kept"), 0);
    first.Release();
    ASSERT_EQ(::rename("kept", kLockName), 0);
    EXPECT_EQ(test_support::Slurp(kLockName), kept);
  }
  ::close(fd);
  RunLock next;
  pid_t holder = 0;
  std::string err;
  ASSERT_EQ(next.Acquire(&holder, &err), RunLock::Outcome::kHeld) << err;
  EXPECT_EQ(next.LeftBehind("DLINDEX.NEW."), "DLINDEX.NEW.xyz789");
}

}  // namespace
}  // namespace lstup
