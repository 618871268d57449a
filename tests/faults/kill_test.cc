// Interruptions of packrat at chosen moments of a run over 50 archives with
// -D: SIGKILL (of packrat alone, its children then dying with it, or of its
// whole process group, as a crash of the session would), SIGINT and SIGTERM,
// and SIGPIPE, which must not stop the run at all, repeated with different
// moments. After each one nothing is lost, and a
// plain second run, with no hand work in between, converts every old file
// that is left: every old file has become a new archive with its own
// members, and nothing else is left in the directory.
//
// The moments are spread over the length of an uninterrupted run;
// PACKRAT_KILL_RUNS sets the number of repetitions per signal (default 30)
// and PACKRAT_KILL_SEED the seed.
#include <fcntl.h>
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr int kArchives = 50;

// Starts packrat -D (and `extra`) in `dir` in a process group of its own,
// its screen to `screen_path` and its other output to /dev/null. Returns its
// pid.
pid_t StartPackrat(const std::string& dir, const std::string& screen_path,
                   std::vector<std::string> extra) {
  std::string packrat = PackratPath();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    int screen_fd = open(screen_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(screen_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(125);
    char path_env[] = "PATH=/usr/bin:/bin";
    char tz_env[] = "TZ=UTC";
    char* envp[] = {path_env, tz_env, nullptr};
    char arg_d[] = "-D";
    std::vector<char*> argv = {packrat.data(), arg_d};
    for (std::string& arg : extra) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execve(packrat.c_str(), argv.data(), envp);
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // either side may win the race
  return pid;
}

// Every process's parent, by pid.
std::map<pid_t, pid_t> Parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string stat = Slurp(e.path().string() + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    char state;
    long ppid = 0;
    fields >> state >> ppid;
    parents[static_cast<pid_t>(atol(e.path().filename().c_str()))] = static_cast<pid_t>(ppid);
  }
  return parents;
}

// The children of `pid`, from the kernel's list where it keeps one.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::string id = std::to_string(pid);
  std::ifstream list("/proc/" + id + "/task/" + id + "/children");
  if (list) {
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
  }
  for (const auto& [child, parent] : Parents()) {
    if (parent == pid) children.push_back(child);
  }
  return children;
}

// Reaps every process that the test is the subreaper of (packrat's orphaned
// children among them) and tells whether they all ended by themselves; after
// 60 s the rest are killed.
bool AllChildrenEnd() {
  for (int i = 0; i < 30000; ++i) {
    pid_t r = waitpid(-1, nullptr, WNOHANG);
    if (r < 0 && errno == ECHILD) return true;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Those still there are our children (we are their subreaper): kill each.
  for (const auto& [child, parent] : Parents()) {
    if (parent == getpid()) kill(child, SIGKILL);
  }
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  return false;
}

class KillRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!BackEndsInstalled()) return;
    std::string err;
    if (!MakeArcTemplate("kill_template", kArchives, " of the collection.\r\n", 2000, 37, &template_, &originals_,
                         &err)) {
      ADD_FAILURE() << err;
    }
  }
  static void TearDownTestSuite() { RemoveTree(template_); }

  void SetUp() override {
    if (originals_.size() != kArchives) GTEST_SKIP() << "the back-ends are not installed";
  }

  static std::string template_;
  static std::vector<Original> originals_;

 public:
  static const std::string& Template() { return template_; }
};
std::string KillRuns::template_;
std::vector<Original> KillRuns::originals_;

// Everything in `dir` that is not a regular ".ARC" or ".ZIP" file.
std::set<std::string> Stray(const std::string& dir) {
  std::set<std::string> stray;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file() || (!name.ends_with(".ARC") && !name.ends_with(".ZIP"))) stray.insert(name);
  }
  return stray;
}

// The length of an uninterrupted run, which sets the range of the moments.
std::chrono::microseconds WholeRunLength(const std::vector<Original>& originals) {
  std::string dir = CopyOfDir(KillRuns::Template(), "kill");
  auto start = std::chrono::steady_clock::now();
  RunResult whole = RunProgram({PackratPath(), "-D"}, dir);
  auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(whole.status, 0) << whole.output;
  std::string why;
  EXPECT_TRUE(Lost(dir, originals, {".ZIP"}, &why).empty()) << why;
  RemoveTree(dir);
  return length;
}

// The plain second run clears what is left and converts the rest: the
// number of old files that did not become a whole new archive.
size_t PlainRunConvertsEverything(const std::string& dir, const std::vector<Original>& originals) {
  RunResult second = RunProgram({PackratPath(), "-D"}, dir);
  EXPECT_EQ(second.status, 0) << second.output;
  size_t wrong = 0;
  for (const Original& o : originals) {
    std::string base = o.name.substr(0, o.name.size() - 4);
    Members made;
    std::string err;
    bool read = ReadArchive(dir + "/" + base + ".ZIP", &made, &err);
    if (fs::exists(dir + "/" + o.name) || !read || made != o.members) {
      ++wrong;
      ADD_FAILURE() << o.name << " did not become a whole new archive: " << err << "\n" << second.output;
    }
  }
  std::set<std::string> stray = Stray(dir);
  EXPECT_TRUE(stray.empty()) << "left after the second run: " << *stray.begin();
  return wrong;
}

// `extra`: more options of the interrupted run ("-J4": several files at once).
void Interruptions(int sig, const std::vector<Original>& originals,
                   const std::vector<std::string>& extra = {}) {
  std::chrono::microseconds length = WholeRunLength(originals);
  int runs = getenv("PACKRAT_KILL_RUNS") ? atoi(getenv("PACKRAT_KILL_RUNS")) : 30;
  unsigned seed = getenv("PACKRAT_KILL_SEED") ? static_cast<unsigned>(atoi(getenv("PACKRAT_KILL_SEED")))
                                              : static_cast<unsigned>(time(nullptr));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> moment(0, length.count());
  for (int run = 0; run < runs; ++run) {
    long at_us = moment(rng);
    bool whole_group = sig == SIGKILL && run % 2 == 1;
    SCOPED_TRACE(std::string(strsignal(sig)) + ", seed " + std::to_string(seed) + ", run " +
                 std::to_string(run) + ": at " + std::to_string(at_us) + " us of " +
                 std::to_string(length.count()) + (whole_group ? ", whole group" : ", packrat alone"));
    std::string dir = CopyOfDir(KillRuns::Template(), "kill");
    std::string screen_path = dir + ".screen";
    pid_t pid = StartPackrat(dir, screen_path, extra);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(at_us));
    kill(whole_group ? -pid : pid, sig);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // No back-end outlives packrat.
    EXPECT_TRUE(AllChildrenEnd());
    std::string screen = Slurp(screen_path);
    fs::remove(screen_path);

    std::string why;
    size_t lost = Lost(dir, originals, {".ZIP"}, &why).size();
    EXPECT_EQ(lost, 0u) << "after the interruption:\n" << why;
    if (sig != SIGKILL) {
      // Caught: a clean end with one line, nothing of the run's own left.
      // (A signal before the handlers were in place ends packrat before it
      // has made anything.)
      bool caught = sig != SIGPIPE && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 128 + sig;
      bool finished = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
      bool early = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig;
      EXPECT_TRUE(caught || finished || early) << screen;
      if (caught) {
        EXPECT_NE(screen.find(std::string("packrat: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")),
                  std::string::npos)
            << screen;
      }
      std::set<std::string> left = Stray(dir);
      EXPECT_TRUE(left.empty()) << "left by the interrupted run: " << *left.begin();
    }

    size_t wrong = PlainRunConvertsEverything(dir, originals);

    Count("kill_runs", 1);
    Count("files_lost", static_cast<long>(lost));
    if (lost == 0 && wrong == 0 && !::testing::Test::HasFailure()) Count("kills_survived", 1);
    RemoveTree(dir);
  }
}

TEST_F(KillRuns, SigkillThenAPlainRunConvertsEverything) { Interruptions(SIGKILL, originals_); }
TEST_F(KillRuns, SigintThenAPlainRunConvertsEverything) { Interruptions(SIGINT, originals_); }
TEST_F(KillRuns, SigtermThenAPlainRunConvertsEverything) { Interruptions(SIGTERM, originals_); }
// Several files at once: each job's directory and half-made archive are
// cleared as the run's own.
TEST_F(KillRuns, SigkillOfARunOfFourJobsThenAPlainRunConvertsEverything) {
  Interruptions(SIGKILL, originals_, {"-J4"});
}
TEST_F(KillRuns, SigintOfARunOfFourJobsThenAPlainRunConvertsEverything) {
  Interruptions(SIGINT, originals_, {"-J4"});
}
// One job of -J4 killed while it converts a file (a back-end of it runs),
// at a later moment each time: the run ends at that file as the job did,
// and a plain second run clears the rest and converts everything.
TEST_F(KillRuns, AJobKilledMidRunEndsTheRunAndAPlainRunConvertsEverything) {
  int kills = 0;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string dir = CopyOfDir(KillRuns::Template(), "kill");
    std::string screen_path = dir + ".screen";
    pid_t pid = StartPackrat(dir, screen_path, {"-J4"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * run));
    int wstatus = 0;
    pid_t job = -1;
    while (job < 0 && waitpid(pid, &wstatus, WNOHANG) == 0) {
      for (pid_t child : ChildrenOf(pid)) {
        if (!ChildrenOf(child).empty()) job = child;
      }
    }
    if (job < 0) {  // the run was over before a job was seen at work
      fs::remove(screen_path);
      RemoveTree(dir);
      continue;
    }
    ++kills;
    kill(job, SIGKILL);
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(AllChildrenEnd());
    std::string screen = Slurp(screen_path);
    fs::remove(screen_path);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 128 + SIGKILL) << wstatus << "\n" << screen;
    std::string why;
    EXPECT_TRUE(Lost(dir, originals_, {".ZIP"}, &why).empty()) << why;
    PlainRunConvertsEverything(dir, originals_);
    RemoveTree(dir);
  }
  EXPECT_GT(kills, 0);
}
// SIGPIPE is no interruption: the run goes on to its end.
TEST_F(KillRuns, SigpipeNeverStopsTheRun) { Interruptions(SIGPIPE, originals_); }

}  // namespace
