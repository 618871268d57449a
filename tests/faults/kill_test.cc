// SIGKILL of packrat at chosen moments of a run over 50 archives with -D,
// repeated with different moments. After each kill nothing is lost; the next
// run either stops at the work directory left behind (changing nothing) or
// runs to its end; after the stale work files are removed as the README
// says, a further run completes, and every old file still there has beside
// it a new archive with the same members.
//
// Even repetitions kill packrat alone (its running archiver finishes as an
// orphan); odd ones kill its whole process group, as a crash of the session
// would. The moments are spread over the length of an uninterrupted run;
// PACKRAT_KILL_RUNS sets the number of repetitions (default 30) and
// PACKRAT_KILL_SEED the seed.
#include <fcntl.h>
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr int kArchives = 50;
constexpr time_t kY2k = 946684800;

// Starts packrat -D in `dir` in a process group of its own, output to
// /dev/null. Returns its pid.
pid_t StartPackrat(const std::string& dir) {
  std::string packrat = PackratPath();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(125);
    char path_env[] = "PATH=/usr/bin:/bin";
    char tz_env[] = "TZ=UTC";
    char* envp[] = {path_env, tz_env, nullptr};
    char arg_d[] = "-D";
    char* argv[] = {packrat.data(), arg_d, nullptr};
    execve(packrat.c_str(), argv, envp);
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // either side may win the race
  return pid;
}

// Waits until no process of group `pgid` is left: the orphaned archivers of
// a killed run finish first (the test is their subreaper and reaps them);
// the group is killed after 60 s.
void WaitForGroup(pid_t pgid) {
  for (int i = 0; i < 30000; ++i) {
    pid_t r = waitpid(-pgid, nullptr, WNOHANG);
    if (r < 0 && errno == ECHILD) return;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(-pgid, SIGKILL);
  while (waitpid(-pgid, nullptr, 0) > 0) {
  }
}

class KillRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (host::FindProgram("unar", {"/usr/bin"}, false).empty() || host::FindProgram("arc", {"/usr/bin"}, false).empty() ||
        host::FindProgram("zip", {"/usr/bin"}, false).empty()) {
      return;
    }
    template_ = MakeTempDir("kill_template");
    for (int i = 0; i < kArchives; ++i) {
      char name[16];
      snprintf(name, sizeof name, "F%02d.ARC", i);
      std::map<std::string, Member> members = {
          {"README.TXT", {"Archive " + std::to_string(i) + " of the collection.\r\n", kY2k}},
          {"DATA.BIN", {Noise(2000 + 37 * i, i), kY2k + 2 * i}},
      };
      std::string err;
      if (!MakeArc(template_ + "/" + name, members, &err)) {
        ADD_FAILURE() << err;
        return;
      }
    }
    originals_ = Snapshot(template_, {".ARC"});
  }
  static void TearDownTestSuite() { RemoveTree(template_); }

  void SetUp() override {
    if (originals_.size() != kArchives) GTEST_SKIP() << "the back-ends are not installed";
  }

  static std::string template_;
  static std::vector<Original> originals_;
};
std::string KillRuns::template_;
std::vector<Original> KillRuns::originals_;

std::string Fresh(const std::string& from) {
  std::string dir = MakeTempDir("kill");
  for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), dir / e.path().filename());
  return dir;
}

TEST_F(KillRuns, NothingLostAndLaterRunsComplete) {
  // The length of an uninterrupted run sets the range of the moments.
  std::string dir = Fresh(template_);
  auto start = std::chrono::steady_clock::now();
  RunResult whole = RunProgram({PackratPath(), "-D"}, dir);
  auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(whole.status, 0) << whole.output;
  std::string why;
  ASSERT_TRUE(Lost(dir, originals_, {".ZIP"}, &why).empty()) << why;
  RemoveTree(dir);

  int runs = getenv("PACKRAT_KILL_RUNS") ? atoi(getenv("PACKRAT_KILL_RUNS")) : 30;
  unsigned seed = getenv("PACKRAT_KILL_SEED") ? static_cast<unsigned>(atoi(getenv("PACKRAT_KILL_SEED")))
                                              : static_cast<unsigned>(time(nullptr));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> moment(0, length.count());
  for (int run = 0; run < runs; ++run) {
    long at_us = moment(rng);
    bool whole_group = run % 2 == 1;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": kill at " +
                 std::to_string(at_us) + " us of " + std::to_string(length.count()) +
                 (whole_group ? ", whole group" : ", packrat alone"));
    dir = Fresh(template_);
    pid_t pid = StartPackrat(dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(at_us));
    kill(whole_group ? -pid : pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    WaitForGroup(pid);

    why.clear();
    size_t lost = Lost(dir, originals_, {".ZIP"}, &why).size();
    EXPECT_EQ(lost, 0u) << "after the kill:\n" << why;

    // The next run: a work directory with something in it is not this
    // run's own and stops it before anything changes.
    bool left_work = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir + "/Convert.Tmp", ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_directory() || it->path().filename() != "Convert.Tmp") left_work = true;
    }
    auto before = TreeState(dir);
    RunResult second = RunProgram({PackratPath(), "-D"}, dir);
    if (left_work) {
      EXPECT_NE(second.output.find("it is not this run's own: move it away or remove it, then run again"),
                std::string::npos)
          << second.output;
      EXPECT_NE(second.status, 0);
      EXPECT_EQ(TreeState(dir), before) << second.output;
    } else {
      EXPECT_TRUE(second.status == 0 || second.status == 1) << second.output;
    }

    // The stale work files go by hand; then a run completes.
    fs::remove_all(dir + "/Convert.Tmp");
    fs::remove(dir + "/RatNotes.Tmp");
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind(".packrat-", 0) == 0) fs::remove_all(e.path());
    }
    RunResult third = RunProgram({PackratPath(), "-D"}, dir);
    EXPECT_TRUE(third.status == 0 || third.status == 1) << third.output;
    why.clear();
    std::vector<std::string> lost_after = Lost(dir, originals_, {".ZIP"}, &why);
    EXPECT_TRUE(lost_after.empty()) << "after the last run:\n" << why;
    lost += lost_after.size();

    // An old file still there was packed before the kill but not erased:
    // the run says why, and the new archive beside it holds its members.
    for (const Original& o : originals_) {
      if (!fs::exists(dir + "/" + o.name)) continue;
      std::string base = o.name.substr(0, o.name.size() - 4);
      EXPECT_NE(third.output.find("/" + o.name + " NOT converted ('" + dir + "/" + base + ".ZIP' exists already)"),
                std::string::npos)
          << third.output;
      Members made;
      std::string err;
      EXPECT_TRUE(ReadArchive(dir + "/" + base + ".ZIP", &made, &err)) << err;
      EXPECT_EQ(made, o.members) << o.name;
    }
    std::set<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || (!name.ends_with(".ARC") && !name.ends_with(".ZIP"))) stray.insert(name);
    }
    EXPECT_TRUE(stray.empty()) << "left after the last run: " << *stray.begin();

    Count("kill_runs", 1);
    Count("files_lost", static_cast<long>(lost));
    if (lost == 0 && !HasFailure()) Count("kills_survived", 1);
    RemoveTree(dir);
  }
}

}  // namespace
