/*
 * Exercises the run directory and its helpers against real temporary directories, checking both
 * what must be removed and what must survive. Pure tests first cover the record's text format and
 * the rule for deleting a pending archive, with invented states. The fixture then gives each test
 * an empty collection directory, an open descriptor of it and a working directory inside it, and
 * plays out live, locked, refused and dead runs. A dead run is imitated either by writing its
 * leftovers by hand or by letting a RunDirectory go out of scope without Remove(). The last tests
 * call RemoveContentsAt directly, with links and read-only directories in its way.
 */
#include "converter/driver/run_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace packrat {
namespace {

using test_support::Slurp;
using test_support::Spit;

// Uses lstat so that a link's own mode is seen, not its target's. Only the permission and set-id
// bits are kept, and a path that cannot be read gives 0, which fails any comparison with 0700 or
// 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names hold a space, a newline and an escape byte, which would split or garble a text made of
// lines and spaces if they were written raw. The two states get different inode numbers, 99 and
// 100, so that a parser mixing up the old file and the archive is noticed.
TEST(RunRecord, KeepsEveryByteOfTheNamesAndRefusesWhatItDidNotWrite) {
  RunRecord r;
  r.pid = 4321;
  r.started = {1700000000, 5};
  r.pending = true;
  r.archive.old_entry = "/dl/a b\nc\x1b[31m.ARC";
  // Positional: 99 is the inode, 1234 the size and 17 the nanoseconds of the modification time, so
  // reordering the members of FileState changes what these lines mean.
  r.archive.old_state = {true, true, 7, 99, 1234, {1600000000, 17}, 0100644};
  r.archive.archive = "/dl/a b\nc\x1b[31m.ZIP";
  r.archive.since = {1700000001, 9};
  r.archive.made = true;
  r.archive.made_state = {true, true, 7, 100, 555, {1700000002, 3}, 0100644};
  RunRecord back;
  ASSERT_TRUE(ParseRunRecord(FormatRunRecord(r), &back));
  EXPECT_EQ(back.pid, 4321);
  EXPECT_EQ(back.archive.old_entry, r.archive.old_entry);
  EXPECT_EQ(back.archive.archive, r.archive.archive);
  EXPECT_TRUE(back.archive.made);
  EXPECT_EQ(back.archive.made_state.ino, 100u);
  EXPECT_EQ(back.archive.old_state.mtime.tv_nsec, 17);

  std::string whole = FormatRunRecord(r);
  // Rewritten in place, a shorter record may sit before a longer one's tail.
  ASSERT_TRUE(ParseRunRecord(whole + "made 1 2 3 4 5\nend 0badc0de\n", &back));
  // Still 100: the parser stopped at the first end line, or the stale "made" line behind it would
  // have replaced the state.
  EXPECT_EQ(back.archive.made_state.ino, 100u);
  std::string torn = whole;
  // Turns "pid 4321" into "pid 5321". The line stays well formed, so nothing but the checksum can
  // tell that the text is damaged.
  torn[whole.find("pid 4321") + 4] = '5';  // a write cut short over an older record
  static const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"cut short (no end line)", whole.substr(0, whole.size() / 2)},
      {"another head", "something else\npid 1\nend\n"},
      {"no pid", "packrat run\nend\n"},
      {"odd hex", "packrat run\npid 3\npending abc 1 2 3 4 5 61 6 7\nend\n"},
      {"made without pending", "packrat run\npid 3\nmade 1 2 3 4 5\nend\n"},
      {"torn: the checksum is another text's", torn},
  };
  for (const auto& c : bad) {
    // A fresh record for each row, since only the return value is examined and a refused parse may
    // leave anything in it.
    RunRecord ignored;
    EXPECT_FALSE(ParseRunRecord(c.text, &ignored)) << c.what;
  }
}

// The first two rows are the two ways to earn removal: by change time when no result was recorded,
// and by identity when one was. From the fourth row on, each row alters a single argument of the
// first one, so a wrong answer points at the one condition that failed.
TEST(MayRemovePendingArchive, OnlyTheRunsOwnArchiveAndNeverTheLastCopy) {
  const uid_t us = 1000;
  PendingArchive p;
  p.old_entry = "/dl/A.ARC";
  p.old_state = {true, true, 7, 10, 300, {1000, 1}, 0100644};
  p.archive = "/dl/A.ZIP";
  p.since = {2000, 0};
  const FileState archive = {true, true, 7, 11, 200, {2001, 0}, 0100644};
  // These lie on either side of the pack's start at 2000: 2001 passes the change time test and
  // 1000 fails it. The row "exactly as recorded" is still accepted with 1000, because a recorded
  // state is compared instead of the time.
  const struct timespec after = {2001, 0}, long_before = {1000, 0};
  PendingArchive made = p;
  made.made = true;
  made.made_state = archive;
  FileState changed_old = p.old_state;
  changed_old.size = 301;
  FileState other_archive = archive;
  // Only the inode differs, 12 against 11; size, time and mode are equal, as for a file put under
  // the same name by someone else.
  other_archive.ino = 12;
  static const struct {
    const char* what;
    const PendingArchive* pending;
    FileState archive;
    struct timespec ctime;
    uid_t owner;
    nlink_t links;
    FileState old_now;
    bool may;
  } cases[] = {
      {"made after the pack began, old file unchanged", &p, archive, after, us, 1, p.old_state, true},
      {"exactly as recorded", &made, archive, long_before, us, 1, p.old_state, true},
      {"another file than the recorded one", &made, other_archive, after, us, 1, p.old_state, false},
      {"the old file is gone: the archive is the only copy", &p, archive, after, us, 1, FileState{}, false},
      {"the old file changed", &p, archive, after, us, 1, changed_old, false},
      {"older than the pack step", &p, archive, long_before, us, 1, p.old_state, false},
      {"another user's file", &p, archive, after, us + 1, 1, p.old_state, false},
      {"a second name of some file", &p, archive, after, us, 2, p.old_state, false},
      {"no archive", &p, FileState{}, after, us, 1, p.old_state, false},
      {"the archive is the old file", &p, p.old_state, after, us, 1, p.old_state, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayRemovePendingArchive(*c.pending, c.archive, c.ctime, c.owner, c.links, c.old_now, us), c.may)
        << c.what;
  }
}

// Gives each test a collection directory "DL" one level below the temporary root, which leaves
// room beside it for link targets that are outside the collection.
class RunDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() + "/DL";
    fs::create_directory(dir_);
    // A plain descriptor that holds no lock; it is shared by every RunDirectory in a test and must
    // stay open until TearDown.
    coll_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    cwd_ = fs::current_path();
    fs::current_path(dir_);  // recorded names are relative to where the run stands
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow, and before tmp_ is destroyed.
    fs::current_path(cwd_);
    ::close(coll_);
  }
  std::string Run() const { return dir_ + "/Convert.Tmp"; }
  // Opens the run directory, which must be taken, expecting `expected_note`
  // on the screen, and removes it again.
  void OpenExpectingNote(const std::string& expected_note) {
    // A failed ASSERT here returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    RunDirectory rd;
    std::string note;
    int err = 0;
    ASSERT_EQ(rd.Open(coll_, &note, &err), OpenResult::kReady) << note;
    EXPECT_EQ(note, expected_note);
    rd.Remove();
  }

  test_support::TempDir tmp_{"run_dir_test"};
  std::string dir_;
  std::string cwd_;
  int coll_ = -1;
};

// Under umask 022 default creation modes would come out as 0755 and 0644, so finding 0700 and 0600
// shows that the private modes are asked for explicitly.
TEST_F(RunDirectoryTest, MakesPrivateDirectoriesAndCommentFileAndRemovesThem) {
  ::umask(022);
  RunDirectory rd;
  std::string note;
  int err = 0;
  ASSERT_EQ(rd.Open(coll_, &note, &err), OpenResult::kReady) << note;
  EXPECT_EQ(note, "");
  ASSERT_TRUE(rd.WriteComment("hello", &err));
  EXPECT_EQ(ModeOf(Run()), 0700u);
  EXPECT_EQ(ModeOf(Run() + "/Convert.Tmp"), 0700u);
  EXPECT_EQ(ModeOf(Run() + "/Convert.Tmp/Convert.Tmp"), 0700u);
  EXPECT_EQ(ModeOf(Run() + "/RatNotes.Tmp"), 0600u);
  EXPECT_EQ(Slurp(Run() + "/RatNotes.Tmp"), "hello\r\n");
  RunRecord record;
  // Read while the run is still alive: a complete record must be on the disk as soon as Open has
  // returned, or a kill right after it would leave nothing to go by.
  ASSERT_TRUE(ParseRunRecord(Slurp(Run() + "/.packrat-run"), &record));
  EXPECT_EQ(record.pid, getpid());
  // The comment file is made new, never reused.
  EXPECT_FALSE(rd.WriteComment("again", &err));

  Spit(Run() + "/Convert.Tmp/MEMBER", "m");
  fs::create_directories(Run() + "/Convert.Tmp/sub/deeper");
  Spit(Run() + "/Convert.Tmp/Convert.Tmp/INNER", "i");
  EXPECT_TRUE(rd.EmptyWork());
  EXPECT_TRUE(fs::is_empty(Run() + "/Convert.Tmp/Convert.Tmp"));
  // The one entry left is the inner work directory, which EmptyWork empties but keeps.
  EXPECT_EQ(std::distance(fs::directory_iterator(Run() + "/Convert.Tmp"), fs::directory_iterator()), 1);

  rd.Remove();
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Both runs live in this process and start from the same descriptor. The second can be refused
// only if the lock belongs to a separately opened description of the directory; a lock owned by
// the process, or one shared through a duplicated descriptor, would let it in. That is also why
// the pid in the message is this process's own.
TEST_F(RunDirectoryTest, ASecondRunMeetsTheLockAndIsToldWhoHoldsIt) {
  std::string note;
  int err = 0;
  {
    RunDirectory first, second;
    ASSERT_EQ(first.Open(coll_, &note, &err), OpenResult::kReady) << note;
    EXPECT_EQ(second.Open(coll_, &note, &err), OpenResult::kLocked);
    EXPECT_EQ(note, "another packrat run (pid " + std::to_string(getpid()) + ") is working in this directory");
    EXPECT_TRUE(fs::exists(Run() + "/.packrat-run"));  // the second changed nothing
    first.Remove();
  }
  // Once the first is gone the directory is free again.
  RunDirectory later;
  // The block above has ended, so both earlier objects have closed their descriptors before this
  // attempt.
  EXPECT_EQ(later.Open(coll_, &note, &err), OpenResult::kReady) << note;
  later.Remove();
}

// Each row builds one state of the run directory, and the exact note is compared as well as the
// result, so a refusal for the wrong reason fails too. Refused directories must still hold as many
// entries as before.
TEST_F(RunDirectoryTest, OnlyTheRunsOwnOrAnEmptyPrivateDirectoryIsAdopted) {
  static const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table may capture nothing; they get the run
    // directory's path and the temporary root as arguments instead.
    void (*make)(const std::string& run, const std::string& root);
    OpenResult result;
    const char* note;
  } cases[] = {
      {"an empty directory of ours", [](const std::string& run, const std::string&) { fs::create_directory(run); },
       OpenResult::kReady, ""},
      {"the empty work directories of an earlier version",
       [](const std::string& run, const std::string&) { fs::create_directories(run + "/Convert.Tmp/Convert.Tmp"); },
       OpenResult::kReady, ""},
      {"a file without a record",
       [](const std::string& run, const std::string&) {
         fs::create_directory(run);
         Spit(run + "/LEFT.TXT", "x");
       },
       OpenResult::kForeign, "work directory 'Convert.Tmp' is not empty"},
      {"a file in the inner work directory",
       [](const std::string& run, const std::string&) {
         // The stray file lies two levels down, so a check of the top level alone would take this
         // for the harmless empty layout.
         fs::create_directories(run + "/Convert.Tmp/Convert.Tmp");
         Spit(run + "/Convert.Tmp/Convert.Tmp/LEFT.TXT", "x");
       },
       OpenResult::kForeign, "work directory 'Convert.Tmp' is not empty"},
      {"writable by others",
       [](const std::string& run, const std::string&) {
         // The mode is set separately because mkdir's is cut by the umask: 0777 under 022 would
         // give 0755 and the case would test nothing.
         fs::create_directory(run);
         ::chmod(run.c_str(), 0777);
       },
       OpenResult::kForeign, "work directory 'Convert.Tmp' may be written by other users"},
      {"a link to a directory",
       [](const std::string& run, const std::string& root) {
         fs::create_directory(root + "/elsewhere");
         fs::create_directory_symlink(root + "/elsewhere", run);
       },
       OpenResult::kForeign, "'Convert.Tmp' is a symbolic link"},
      {"a file", [](const std::string& run, const std::string&) { Spit(run, "x"); }, OpenResult::kForeign,
       "'Convert.Tmp' is no directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(Run(), tmp_.path());
    // Counts the entries at all depths, or gives -1 for a file or a link, where there is nothing
    // to count. symlink_status keeps the link from passing as the directory it leads to.
    auto before = fs::exists(Run()) && fs::is_directory(fs::symlink_status(Run()))
                      ? std::distance(fs::recursive_directory_iterator(Run()), fs::recursive_directory_iterator())
                      : -1;
    RunDirectory rd;
    std::string note;
    int err = 0;
    EXPECT_EQ(rd.Open(coll_, &note, &err), c.result);
    EXPECT_EQ(note, c.note);
    if (c.result == OpenResult::kReady) {
      rd.Remove();
      EXPECT_FALSE(fs::exists(Run()));
    } else if (before >= 0) {
      EXPECT_EQ(std::distance(fs::recursive_directory_iterator(Run()), fs::recursive_directory_iterator()), before);
    }
    // For the link row this removes the link alone, so its target needs a removal of its own
    // before the next row.
    fs::remove_all(Run());
    fs::remove_all(tmp_.path() + "/elsewhere");
  }
}

// A dead run's record: its directory is cleared and the new archive it was
// making goes when the record describes it, so that the old file converts
// again; an archive the record does not describe stays.
TEST_F(RunDirectoryTest, ADeadRunsLeftoversAreClearedByTheNextRun) {
  Spit(dir_ + "/A.ARC", "old archive");
  Spit(dir_ + "/B.ARC", "old archive b");
  // Lays out what a run killed during a pack step leaves. The old file must exist when this is
  // called, since its state is taken from the disk; a test that wants it gone removes it
  // afterwards. `made` stays false, so the change time decides whether the archive may go.
  auto dead_record = [&](const std::string& old_name, const std::string& new_name) {
    RunRecord r;
    r.pid = 99999;
    r.started = {time(nullptr) - 10, 0};
    r.pending = true;
    r.archive.old_entry = dir_ + "/" + old_name;
    r.archive.old_state = StateOf(dir_ + "/" + old_name);
    r.archive.archive = dir_ + "/" + new_name;
    // Five seconds back, so that an archive written after this call has a change time no earlier
    // than the pack's start.
    r.archive.since = {time(nullptr) - 5, 0};
    fs::create_directories(Run() + "/Convert.Tmp/Convert.Tmp");
    Spit(Run() + "/Convert.Tmp/HALF.TXT", "half unpacked");
    fs::create_directory(Run() + "/Convert.Tmp/.packrat-abcdef");
    Spit(Run() + "/RatNotes.Tmp", "\r\n");
    Spit(Run() + "/.packrat-run", FormatRunRecord(r));
  };

  // The pack step had made A.ZIP; its scratch beside it is left too.
  dead_record("A.ARC", "A.ZIP");
  Spit(dir_ + "/A.ZIP", "new archive");
  // A private directory holding just a file, as opposed to ".packrat-keepme" below, which has the
  // same prefix and mode but holds a directory and must stay.
  fs::create_directory(dir_ + "/.packrat-Qx12Zz");
  ::chmod((dir_ + "/.packrat-Qx12Zz").c_str(), 0700);
  Spit(dir_ + "/.packrat-Qx12Zz/pack.zip", "half");
  fs::create_directories(dir_ + "/.packrat-keepme/sub");  // no packer's scratch: holds a directory
  ::chmod((dir_ + "/.packrat-keepme").c_str(), 0700);
  Spit(dir_ + "/.packrat-keepme/sub/other", "x");
  Spit(dir_ + "/B.ZIP", "an archive the record does not describe");
  {
    RunDirectory rd;
    std::string note;
    int err = 0;
    ASSERT_EQ(rd.Open(coll_, &note, &err), OpenResult::kReady) << note;
    EXPECT_EQ(note, "packrat: cleared what an earlier run (pid 99999) left behind; its unfinished '" + dir_ +
                        "/A.ZIP' is removed and converted again");
    // Checked before Remove(), which would delete these anyway: the clearing has to be done by
    // Open itself.
    EXPECT_FALSE(fs::exists(Run() + "/Convert.Tmp/HALF.TXT"));
    EXPECT_FALSE(fs::exists(Run() + "/RatNotes.Tmp"));
    rd.Remove();
  }
  EXPECT_FALSE(fs::exists(dir_ + "/A.ZIP"));
  EXPECT_FALSE(fs::exists(dir_ + "/.packrat-Qx12Zz"));
  EXPECT_TRUE(fs::exists(dir_ + "/.packrat-keepme/sub/other"));
  EXPECT_EQ(Slurp(dir_ + "/A.ARC"), "old archive");
  EXPECT_EQ(Slurp(dir_ + "/B.ZIP"), "an archive the record does not describe");

  // The old file was erased after all: the new archive is the only copy.
  dead_record("A.ARC", "A.ZIP");
  Spit(dir_ + "/A.ZIP", "new archive");
  fs::remove(dir_ + "/A.ARC");
  // The note ends without naming an archive, since none was removed, although the record still
  // describes A.ZIP.
  ASSERT_NO_FATAL_FAILURE(OpenExpectingNote("packrat: cleared what an earlier run (pid 99999) left behind"));
  EXPECT_EQ(Slurp(dir_ + "/A.ZIP"), "new archive");

  // A record cut short still marks the directory as a run's own: it is
  // cleared, and no archive is touched.
  fs::create_directories(Run() + "/Convert.Tmp");
  Spit(Run() + "/Convert.Tmp/HALF.TXT", "x");
  // There is no end line, so the text cannot be parsed and the note can give no pid. The file's
  // name alone makes the directory adoptable; any other file here would have it refused as not
  // empty.
  Spit(Run() + "/.packrat-run.new", "packrat run\npid 5");
  ASSERT_NO_FATAL_FAILURE(OpenExpectingNote("packrat: cleared what an earlier run left behind"));
  EXPECT_EQ(Slurp(dir_ + "/A.ZIP"), "new archive");
  EXPECT_EQ(Slurp(dir_ + "/B.ZIP"), "an archive the record does not describe");
}

TEST_F(RunDirectoryTest, AbandonRemovesTheUnverifiedArchiveOfThisRun) {
  Spit(dir_ + "/A.ARC", "old");
  RunDirectory rd;
  std::string note;
  int err = 0;
  ASSERT_EQ(rd.Open(coll_, &note, &err), OpenResult::kReady) << note;
  // Called before the archive exists, as in a real pack step: its start time must not be later
  // than the archive's change, and a kill in between must find the intention on record.
  rd.RecordPack(dir_ + "/A.ARC", StateOf(dir_ + "/A.ARC"), dir_ + "/A.ZIP");
  Spit(dir_ + "/A.ZIP", "packed");
  rd.RecordArchive(StateOf(dir_ + "/A.ZIP"));
  // Nothing has settled the conversion, so it is still in hand and its archive goes, the old file
  // being present and unchanged.
  EXPECT_EQ(rd.Abandon(), dir_ + "/A.ZIP");
  EXPECT_FALSE(fs::exists(dir_ + "/A.ZIP"));
  EXPECT_FALSE(fs::exists(Run()));
  EXPECT_EQ(Slurp(dir_ + "/A.ARC"), "old");
}

// Conversions whose old files waited for a batch erase when the run died:
// the next run removes each new archive whose old file is still there as it
// was (that file converts again), and keeps the rest.
TEST_F(RunDirectoryTest, DeferredConversionsOfADeadRunAreUndoneWhileTheirOldFilesRemain) {
  {
    RunDirectory rd;
    std::string note;
    int err = 0;
    ASSERT_EQ(rd.Open(coll_, &note, &err), OpenResult::kReady) << note;
    for (const char* base : {"A", "B", "C"}) {
      std::string old_file = dir_ + "/" + base + ".ARC", archive = dir_ + "/" + base + ".ZIP";
      Spit(old_file, std::string("old ") + base);
      rd.RecordPack(old_file, StateOf(old_file), archive);
      Spit(archive, std::string("new ") + base);
      rd.RecordArchive(StateOf(archive));
      // Moves the conversion from the record to the log, so the next RecordPack can take its
      // place. Without it A and B would be overwritten by C and forgotten.
      rd.RecordDeferred();
    }
    RunRecord record;
    ASSERT_TRUE(ParseRunRecord(Slurp(Run() + "/.packrat-run"), &record));
    // Nothing is in hand now, so whatever the next run undoes must come from the log.
    EXPECT_FALSE(record.pending);
    // A kill in an append leaves a cut last line, which counts for nothing.
    std::string log = Run() + "/.packrat-deferred";
    std::string cut = Slurp(log);
    // Appends the first half of the first line after the three whole ones, so the reader must drop
    // the fragment and still honour the lines before it.
    Spit(log, cut + cut.substr(0, cut.find('\n') / 2));
    fs::remove(dir_ + "/B.ARC");                      // erased before the run died
    // The text is 25 bytes where the recorded archive "new C" had 5, so the state no longer
    // matches and the file stays, even though C.ARC is unchanged.
    Spit(dir_ + "/C.ZIP", "rewritten by someone else");  // no longer the run's archive
  }  // dies: nothing removed, the lock goes with the descriptor
  RunDirectory next;
  std::string note;
  int err = 0;
  ASSERT_EQ(next.Open(coll_, &note, &err), OpenResult::kReady) << note;
  // A.ZIP is the only one of the three that meets both conditions: its old file is still there and
  // the archive is as recorded.
  EXPECT_NE(note.find("its unfinished '" + dir_ + "/A.ZIP' is removed"), std::string::npos) << note;
  next.Remove();
  EXPECT_FALSE(fs::exists(dir_ + "/A.ZIP"));
  EXPECT_EQ(Slurp(dir_ + "/A.ARC"), "old A");
  EXPECT_EQ(Slurp(dir_ + "/B.ZIP"), "new B");
  EXPECT_EQ(Slurp(dir_ + "/C.ZIP"), "rewritten by someone else");
}

// Following either link would reach "outside" and lose KEEP. The inner directory is locked first,
// since an ordinary user could no longer reach it once "ro" has mode 0000; removal has to open
// them in the opposite order, outer before inner.
TEST(RemoveContentsAt, NeverFollowsALinkAndOpensUpReadOnlyDirectories) {
  test_support::TempDir tmp("remove_contents");
  std::string work = tmp.path() + "/work", outside = tmp.path() + "/outside";
  fs::create_directories(work + "/ro/deep");
  fs::create_directory(outside);
  Spit(outside + "/KEEP", "keep");
  Spit(work + "/ro/deep/F", "f");
  fs::create_directory_symlink(outside, work + "/link");
  fs::create_symlink(outside + "/KEEP", work + "/filelink");
  ::chmod((work + "/ro/deep").c_str(), 0500);
  ::chmod((work + "/ro").c_str(), 0000);
  int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(RemoveContentsAt(fd, ""));
  ::close(fd);
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ(Slurp(outside + "/KEEP"), "keep");
}

// The kept entry is spared with its contents, so "keep/k" must survive as well as the directory
// itself, while the link goes and its target stays.
TEST(RemoveContentsAt, RemovesAllButTheKeptDirectoryWithoutFollowingLinks) {
  test_support::TempDir temp("workfiles_test");
  const std::string& dir = temp.path();
  std::string work = dir + "/work";
  fs::create_directories(work + "/keep");
  fs::create_directories(work + "/sub/deeper");
  std::ofstream(work + "/sub/deeper/f") << "f";
  std::ofstream(work + "/keep/k") << "k";
  fs::create_directory(dir + "/outside");
  std::ofstream(dir + "/outside/o") << "o";
  fs::create_directory_symlink(dir + "/outside", work + "/link");
  int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(RemoveContentsAt(fd, "keep"));
  ::close(fd);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"keep"}));
  EXPECT_TRUE(fs::exists(work + "/keep/k"));
  EXPECT_TRUE(fs::exists(dir + "/outside/o"));
}

TEST(RemoveContentsAt, OpensUpReadOnlyDirectoriesOfAnOrdinaryUser) {
  // Root may delete anything; an ordinary user needs the directories opened.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The switch to another user cannot be undone, so it happens in a child, which reports through
  // its exit code: 0 emptied, 1 not emptied, 2 could not change user, 3 no temporary directory.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // Made after the switch, so that the tree belongs to the ordinary user, who as its owner may
    // change the modes of its directories.
    std::string tmp = test_support::MakeTempDir("workfiles_ro");
    if (tmp.empty()) _exit(3);
    std::string work = tmp + "/work";
    fs::create_directories(work + "/ro/deeper");
    std::ofstream(work + "/ro/deeper/f") << "f";
    // Without write permission on a directory its entries cannot be unlinked, so "f" and "deeper"
    // can go only after the modes are changed.
    chmod((work + "/ro/deeper").c_str(), 0555);
    chmod((work + "/ro").c_str(), 0555);
    int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool emptied = RemoveContentsAt(fd, "") && fs::is_empty(work);
    ::close(fd);
    // Called by hand because _exit runs no destructors. _exit also keeps the child from running
    // the test program's exit handlers and flushing output buffers copied from the parent.
    test_support::RemoveTree(tmp);
    _exit(emptied ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code has a meaning only if the child ended by itself; a child killed by a signal
  // stops the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace packrat
