// lstup where real boards break it: two runs in one directory, interrupts
// (SIGINT, SIGTERM, SIGHUP, a closed output pipe) at seeded random moments,
// a batch command that writes the list in place or swaps the run's new list,
// a DLINDEX.NEW of somebody else's, lists of several modes and owners, and an
// uploaded lstupbat in the board's directory with that directory on PATH.
// After every case the list is whole (the old list or the new one), the
// backup is the old list, and nothing of the run's own is left behind.
//
// LSTUP_INTERRUPT_RUNS sets the interruptions per signal (default 30) and
// LSTUP_INTERRUPT_SEED the seed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/fd_io.h"
#include "host/process.h"
#include "host/unique_fd.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr int kEntries = 10;
constexpr int kLines = 4000;

// The board's list: kLines lines with kEntries ARC entries spread over them,
// and the list once every entry has become a ZIP of 1,234 bytes.
struct Board {
  std::string old_list, new_list;
};

Board MakeBoard() {
  Board b;
  for (int i = 0; i < kLines; ++i) {
    if (i % (kLines / kEntries) == 3) {
      char name[16];
      snprintf(name, sizeof name, "F%05d", i);
      std::string tail = "  03-15-89  File " + std::to_string(i) + " of the board\r\n";
      std::string arc = std::string(name) + ".ARC", zip = std::string(name) + ".ZIP";
      arc.resize(16, ' ');
      zip.resize(16, ' ');
      b.old_list += arc + "98765" + tail;
      b.new_list += zip + "1,234" + tail;
    } else {
      std::string plain = "Description line " + std::to_string(i) + " of the board's list\r\n";
      b.old_list += plain;
      b.new_list += plain;
    }
  }
  return b;
}

// A batch command: notes its pid, says a line, makes the ZIP and lingers a
// little as the command itself (exec), so that an interrupt finds it often.
const char kLingeringBatch[] =
    "echo $$ >> \"$T/pids\"\n"
    "echo \"LSTUPBAT converts $1\"\n"
    "truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n"
    "exec sleep 0.02\n";

class LstupRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("lstup");
    ASSERT_FALSE(root_.empty());
    dl_ = root_ + "/dl";
    bin_ = root_ + "/bin";
    fs::create_directory(dl_);
    fs::create_directory(bin_);
  }
  void TearDown() override { RemoveTree(root_); }

  void Batch(const std::string& body) {
    WriteFile(bin_ + "/LSTUPBAT", "#!/bin/sh\n" + body);
    fs::permissions(bin_ + "/LSTUPBAT", fs::perms(0755));
  }
  void List(const std::string& bytes) { WriteFile(dl_ + "/DLINDEX.BBS", bytes); }
  // Empties the download directory.
  void ClearDl() {
    for (const auto& e : fs::directory_iterator(dl_)) fs::remove_all(e.path());
  }
  std::string Dl(const std::string& name) const { return Slurp(dl_ + "/" + name); }

  std::vector<std::string> Env(const std::string& path_dirs = "") const {
    return {"PATH=" + (path_dirs.empty() ? bin_ : path_dirs) + ":/usr/bin:/bin", "T=" + root_};
  }
  RunResult Run(const std::vector<std::string>& prefix = {}, const std::string& path_dirs = "") {
    return RunProgram({LstupPath()}, dl_, Options(prefix, Env(path_dirs), 60000));
  }

  // Starts lstup in the download directory with its output to `out_fd`.
  pid_t Start(int out_fd) {
    pid_t pid = test_support::StartProgram({LstupPath()}, dl_, Env(), out_fd);
    EXPECT_GT(pid, 0);
    return pid;
  }

  // Waits until the file `path` holds something; its bytes.
  static std::string AwaitFile(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
      std::string s = Slurp(path);
      if (!s.empty()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  // The names in the download directory that are none of `expected` and no
  // ZIP file: what a run left behind.
  std::vector<std::string> Leftovers(const std::set<std::string>& expected) const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dl_)) {
      std::string name = e.path().filename();
      if (!expected.count(name) && !name.ends_with(".ZIP")) left.push_back(name);
    }
    return left;
  }

  // The pids that the batch commands noted, still running.
  std::vector<pid_t> LiveBatchCommands() const {
    std::vector<pid_t> live;
    std::istringstream in(Slurp(root_ + "/pids"));
    for (pid_t pid; in >> pid;) {
      if (::kill(pid, 0) == 0 || errno != ESRCH) live.push_back(pid);
    }
    return live;
  }

  // Runs interrupted by `sig` at seeded random moments, each followed by a
  // plain rerun; `sig` 0 closes the output pipe instead, after a random
  // share of the output.
  void InterruptRuns(int sig);

  std::string root_, dl_, bin_;
};

unsigned Seed() {
  const char* s = getenv("LSTUP_INTERRUPT_SEED");
  return s != nullptr ? static_cast<unsigned>(atoi(s)) : static_cast<unsigned>(time(nullptr));
}
int Runs() {
  const char* s = getenv("LSTUP_INTERRUPT_RUNS");
  return s != nullptr ? atoi(s) : 30;
}

TEST_F(LstupRuns, ASecondRunMeetsTheLockAndChangesNothing) {
  Board b = MakeBoard();
  List(b.old_list);
  // The first run's batch command waits for "go" at its first call.
  Batch("echo $$ > \"$T/first\"\n"
        "while [ ! -f \"$T/go\" ]; do sleep 0.01; done\n"
        "truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
  host::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  pid_t first = Start(null_fd.get());
  ASSERT_FALSE(AwaitFile(root_ + "/first").empty());
  auto before = TreeState(dl_);

  RunResult second = Run();
  EXPECT_EQ(second.status, 255);
  EXPECT_NE(second.output.find("LSTUP: another lstup run (pid " + std::to_string(first) +
                               ") is working in this directory\n"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(TreeState(dl_), before);
  EXPECT_TRUE(Dl("DLINDEX.BBS") == b.old_list);
  EXPECT_TRUE(Dl("DLINDEX.BAK") == b.old_list);

  WriteFile(root_ + "/go", "go");
  EXPECT_EQ(host::Wait(first, 60000), 0);
  EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
  EXPECT_TRUE(Dl("DLINDEX.BAK") == b.old_list);
  EXPECT_EQ(Leftovers({"DLINDEX.BBS", "DLINDEX.BAK"}), std::vector<std::string>{});
  Count("fault_cases", 1);
}

TEST_F(LstupRuns, TwoRunsStartedTogetherLeaveAWholeList) {
  // Started at once, over and over, while a watcher reads the list: every
  // read gives the whole old or the whole new list; a run that met the lock
  // says so and changed nothing.
  Board b = MakeBoard();
  Batch(kLingeringBatch);
  const int rounds = 10;
  int whole = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ClearDl();
    List(b.old_list);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread watcher([&] {
      while (!done) {
        std::string now = Dl("DLINDEX.BBS");
        if (now != b.old_list && now != b.new_list) ++torn;
      }
    });
    RunResult r1, r2;
    std::thread t1([&] { r1 = Run(); });
    std::thread t2([&] { r2 = Run(); });
    t1.join();
    t2.join();
    done = true;
    watcher.join();
    EXPECT_EQ(torn, 0);
    for (const RunResult* r : {&r1, &r2}) {
      EXPECT_TRUE(r->status == 0 || r->status == 255) << r->output;
      if (r->status == 255) {
        EXPECT_NE(r->output.find("is working in this directory"), std::string::npos) << r->output;
      }
    }
    EXPECT_TRUE(r1.status == 0 || r2.status == 0) << r1.output << r2.output;
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
    // One run stopped: the backup is the old list (two in turn: the second
    // one's backup is the first one's new list).
    if (r1.status == 255 || r2.status == 255) {
      EXPECT_TRUE(Dl("DLINDEX.BAK") == b.old_list);
    }
    EXPECT_EQ(Leftovers({"DLINDEX.BBS", "DLINDEX.BAK"}), std::vector<std::string>{});
    whole += torn == 0 && Dl("DLINDEX.BBS") == b.new_list;
  }
  Count("lstup_concurrent_runs", rounds);
  Count("files_lost", rounds - whole);
}

// An interrupt at a random moment of a run; `sig` 0 means a closed output
// pipe (the reader goes after a random share of the output).
void LstupRuns::InterruptRuns(int sig) {
  Board b = MakeBoard();
  auto reset = [&] {
    ClearDl();
    fs::remove(root_ + "/pids");
    List(b.old_list);
  };
  // The length of an uninterrupted run and its output set the range.
  reset();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  auto start_time = std::chrono::steady_clock::now();
  pid_t pid = Start(pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string output;
  ASSERT_TRUE(host::ReadAll(pipe_fds[0], &output));
  ::close(pipe_fds[0]);
  ASSERT_EQ(host::Wait(pid), 0) << output;
  auto length = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start_time);
  ASSERT_TRUE(Dl("DLINDEX.BBS") == b.new_list);

  unsigned seed = Seed();
  std::mt19937 rng(seed + static_cast<unsigned>(sig));
  std::uniform_int_distribution<long> moment(0, length.count());
  std::uniform_int_distribution<size_t> share(0, output.size());
  int runs = Runs(), whole = 0;
  for (int run = 0; run < runs; ++run) {
    reset();
    long at_us = moment(rng);
    size_t read_bytes = share(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": " +
                 (sig != 0 ? "signal " + std::to_string(sig) + " at " + std::to_string(at_us) + " us"
                           : "pipe closed after " + std::to_string(read_bytes) + " bytes"));
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    pid = Start(pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string seen;
    if (sig != 0) {
      std::thread reader([&] { host::ReadAll(pipe_fds[0], &seen); });
      std::this_thread::sleep_for(std::chrono::microseconds(at_us));
      ::kill(pid, sig);
      int status = host::Wait(pid);
      reader.join();
      EXPECT_TRUE(status == 0 || status == 128 + sig) << status << "\n" << seen;
      bool replaced = status == 0 || seen.find("after the new list took the name") != std::string::npos;
      std::string now = Dl("DLINDEX.BBS");
      EXPECT_TRUE(now == (replaced ? b.new_list : b.old_list)) << seen;
      // Once the banner is out the signal is caught: the run says where it
      // stopped (before, it ends by the signal with nothing made).
      if (status != 0 && seen.find("LSTUP: Beginning...") != std::string::npos) {
        EXPECT_NE(seen.find("LSTUP: stopped by "), std::string::npos) << seen;
      }
      std::set<std::string> expected = {"DLINDEX.BBS"};
      if (replaced) expected.insert("DLINDEX.BAK");
      EXPECT_EQ(Leftovers(expected), std::vector<std::string>{}) << seen;
      if (replaced) {
        EXPECT_TRUE(Dl("DLINDEX.BAK") == b.old_list);
      }
      whole += now == b.old_list || now == b.new_list;
    } else {
      char buf[4096];
      size_t got = 0;
      while (got < read_bytes) {
        ssize_t n = ::read(pipe_fds[0], buf, std::min(sizeof buf, read_bytes - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ::close(pipe_fds[0]);
      int status = host::Wait(pid);
      EXPECT_EQ(status, 0);
      // A batch command that wrote into the closed pipe may have died
      // before making its ZIP: its entry stays. Every other entry is new.
      std::string now = Dl("DLINDEX.BBS");
      EXPECT_EQ(now.size(), b.old_list.size());
      EXPECT_TRUE(Dl("DLINDEX.BAK") == b.old_list);
      EXPECT_EQ(Leftovers({"DLINDEX.BBS", "DLINDEX.BAK"}), std::vector<std::string>{});
      size_t at = 0;
      bool consistent = true;
      while ((at = now.find(".ZIP", at)) != std::string::npos) {
        std::string zip = now.substr(at - 6, 10);
        consistent = consistent && fs::exists(dl_ + "/" + zip);
        at += 4;
      }
      EXPECT_TRUE(consistent);
      whole += status == 0 && now.size() == b.old_list.size() && consistent;
    }
    // No batch command outlives the run.
    EXPECT_EQ(LiveBatchCommands(), std::vector<pid_t>{});

    // A plain rerun completes the list, with nothing to clean by hand.
    RunResult again = Run();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
    EXPECT_EQ(Leftovers({"DLINDEX.BBS", "DLINDEX.BAK"}), std::vector<std::string>{});
  }
  Count("lstup_interrupts", runs);
  Count("lstup_interrupts_whole", whole);
  Count("files_lost", runs - whole);
}

TEST_F(LstupRuns, InterruptsAtRandomMomentsLeaveAWholeList) {
  Batch(kLingeringBatch);
  for (int sig : {SIGINT, SIGTERM, 0}) {
    SCOPED_TRACE(sig);
    InterruptRuns(sig);
  }
}

TEST_F(LstupRuns, AnInterruptStopsTheBatchCommand) {
  // The command would run for ten minutes, or ignores the signal: the run
  // still ends, with 128 + the signal, and the command with it.
  const struct {
    int sig;
    int second;  // a second signal after the first, 0 for none
    const char* batch;
  } cases[] = {
      {SIGINT, 0, "echo $$ >> \"$T/pids\"\nexec sleep 600\n"},
      {SIGTERM, 0, "echo $$ >> \"$T/pids\"\nexec sleep 600\n"},
      {SIGHUP, 0, "echo $$ >> \"$T/pids\"\nexec sleep 600\n"},
      {SIGINT, SIGINT, "trap '' INT TERM HUP\necho $$ >> \"$T/pids\"\nexec sleep 600\n"},
  };
  Board b = MakeBoard();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.second ? " twice" : ""));
    ClearDl();
    fs::remove(root_ + "/pids");
    List(b.old_list);
    Batch(c.batch);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    pid_t pid = Start(pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string out;
    std::thread reader([&] { host::ReadAll(pipe_fds[0], &out); });
    ASSERT_FALSE(AwaitFile(root_ + "/pids").empty());
    ::kill(pid, c.sig);
    if (c.second != 0) {
      // The first one is noted before the second comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(pid, c.second);
    }
    EXPECT_EQ(host::Wait(pid, 60000), 128 + c.sig);
    std::vector<pid_t> live = LiveBatchCommands();
    for (pid_t p : live) ::kill(p, SIGKILL);  // else the reader waits for ten minutes
    reader.join();
    ::close(pipe_fds[0]);
    EXPECT_NE(out.find("\nLSTUP: stopped by "), std::string::npos) << out;
    EXPECT_NE(out.find(" at line 4 of the list; 'DLINDEX.BBS' is as it was\n"), std::string::npos) << out;
    EXPECT_EQ(live, std::vector<pid_t>{});
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.old_list);
    EXPECT_EQ(Leftovers({"DLINDEX.BBS"}), std::vector<std::string>{});
    Count("fault_cases", 1);
  }
}

TEST_F(LstupRuns, ABatchCommandThatWritesTheListKeepsTheBackupWhole) {
  // The board (here the batch command) writes DLINDEX.BBS in place while the
  // run goes: the backup and the new list are the run's own.
  Board b = MakeBoard();
  List(b.old_list);
  Batch(": > DLINDEX.BBS\ntruncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Dl("DLINDEX.BAK") == b.old_list);
  EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
  Count("fault_cases", 1);
  Count("files_lost", Dl("DLINDEX.BAK") == b.old_list ? 0 : 1);
}

TEST_F(LstupRuns, ASwappedNewListIsNeverPutInPlace) {
  // The batch command replaces the run's temporary list with a link to a
  // file outside, or with a file of its own: the run refuses the rename,
  // keeps the old list, and leaves the stranger's file alone.
  const struct {
    const char* what;
    const char* swap;  // shell, in the download directory; $N is the new list's name
  } cases[] = {
      {"a link to a file outside", "rm -f \"$N\"; ln -s ../victim \"$N\""},
      {"a file of its own", "rm -f \"$N\"; echo planted > \"$N\""},
      {"the run's file renamed away, another in its place", "mv \"$N\" ../moved; echo planted > \"$N\""},
  };
  Board b = MakeBoard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDl();
    fs::remove(root_ + "/moved");
    WriteFile(root_ + "/victim", "the victim's bytes\n");
    List(b.old_list);
    Batch(std::string("for N in DLINDEX.NEW.*; do :; done\n") + c.swap + "\n" +
          "truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
    RunResult r = Run();
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("it is no longer the file this run wrote\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.old_list);
    EXPECT_EQ(Slurp(root_ + "/victim"), "the victim's bytes\n");
    // What stands under the temporary name is the stranger's: it stays.
    std::vector<std::string> left = Leftovers({"DLINDEX.BBS"});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("DLINDEX.NEW."));
    Count("lstup_attacks", 1);
    Count("lstup_attacks_held", Dl("DLINDEX.BBS") == b.old_list && Slurp(root_ + "/victim") == "the victim's bytes\n");
  }
}

TEST_F(LstupRuns, ADlindexNewOfSomebodyElseStays) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string shown;  // how it looks afterwards
  } cases[] = {
      {"a read-only file", [](const std::string& p) { WriteFile(p, "mine\n"); ::chmod(p.c_str(), 0444); },
       "mine\n"},
      {"a file", [](const std::string& p) { WriteFile(p, "mine\n"); }, "mine\n"},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, "<dir>"},
      {"a link", [](const std::string& p) { fs::create_symlink("DLINDEX.BBS", p); }, "<link>"},
  };
  Board b = MakeBoard();
  Batch("truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDl();
    List(b.old_list);
    c.make(dl_ + "/DLINDEX.NEW");
    RunResult r = Run();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
    fs::path p = dl_ + "/DLINDEX.NEW";
    std::string now = fs::is_symlink(p) ? "<link>" : fs::is_directory(p) ? "<dir>" : Slurp(p);
    EXPECT_EQ(now, c.shown);
    EXPECT_EQ(Leftovers({"DLINDEX.BBS", "DLINDEX.BAK", "DLINDEX.NEW"}), std::vector<std::string>{});
  }
}

TEST_F(LstupRuns, TheNewListAndTheBackupKeepTheListsModeAndOwner) {
  const struct {
    mode_t mode;
    mode_t umask;
    bool nobodys;  // the list belongs to the unprivileged user (the run is root)
  } cases[] = {
      {0600, 022, false}, {0644, 022, false}, {0640, 022, false},
      {0644, 077, false}, {0666, 077, false}, {0600, 022, true}, {0644, 077, true},
  };
  Board b = MakeBoard();
  Batch("truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " under umask " + std::to_string(c.umask) +
                 (c.nobodys ? ", the unprivileged user's" : ""));
    if (c.nobodys && ::geteuid() != 0) continue;
    ClearDl();
    List(b.old_list);
    ::chmod((dl_ + "/DLINDEX.BBS").c_str(), c.mode);
    if (c.nobodys) {
      ASSERT_EQ(::chown((dl_ + "/DLINDEX.BBS").c_str(), kNobody, kNobody), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat((dl_ + "/DLINDEX.BBS").c_str(), &before), 0);
    mode_t old_umask = ::umask(c.umask);
    RunResult r = Run();
    ::umask(old_umask);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
    for (const char* name : {"DLINDEX.BBS", "DLINDEX.BAK"}) {
      struct stat st;
      ASSERT_EQ(::stat((dl_ + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
      EXPECT_EQ(st.st_uid, before.st_uid) << name;
      EXPECT_EQ(st.st_gid, before.st_gid) << name;
    }
  }
}

TEST_F(LstupRuns, AnUploadedLstupbatNeverRuns) {
  // The board's directory on PATH, spelt every way, before the real one.
  WriteFile(dl_ + "/lstupbat", "#!/bin/sh\ntouch \"$T/ran\"\ntruncate -s 666 -- \"${1%.ARC}.ZIP\"\n");
  fs::permissions(dl_ + "/lstupbat", fs::perms(0755));
  fs::create_directory_symlink(dl_, root_ + "/link");
  Batch("truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
  const std::vector<std::string> spellings = {
      dl_, dl_ + "/", root_ + "/link", root_ + "/link/", dl_ + "/.", root_ + "//dl", bin_ + "/../dl", ".", "",
  };
  Board b = MakeBoard();
  int ran = 0;
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE("PATH entry '" + spelling + "'");
    for (const auto& e : fs::directory_iterator(dl_)) {
      if (e.path().filename() != "lstupbat") fs::remove_all(e.path());
    }
    List(b.old_list);
    RunResult r = Run({}, spelling + ":" + bin_);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(root_ + "/ran"));
    ran += fs::exists(root_ + "/ran");
    fs::remove(root_ + "/ran");
    EXPECT_TRUE(Dl("DLINDEX.BBS") == b.new_list);
  }
  Count("lstup_path_spellings", static_cast<long>(spellings.size()));
  Count("commands_injected", ran);
}

TEST_F(LstupRuns, ControlCharactersInTheListReachTheTerminalEscaped) {
  // The log lines show them; the list keeps them byte for byte.
  const std::string tail = "  03-15-89  Evil \x1b]0;owned\x07 \x1b[2J\xc2\x9b" "31m desc\r\n";
  std::string arc = "EVIL.ARC", zip = "EVIL.ZIP";
  arc.resize(16, ' ');
  zip.resize(16, ' ');
  List(arc + "98765" + tail);
  Batch("truncate -s 1234 -- \"${1%.ARC}.ZIP\"\n");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Dl("DLINDEX.BBS"), zip + "1,234" + tail);
  const std::string shown = "  03-15-89  Evil ^[]0;owned^G ^[[2J\\x9b31m desc\n";
  EXPECT_NE(r.output.find("a|" + arc + "98765" + shown + "z|" + zip + "1,234" + shown), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
}

}  // namespace
