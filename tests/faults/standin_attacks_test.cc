// The stand-ins against a hostile co-user: an operator (uid 65534) converts
// in a directory that an attacker (uid 65533) writes too, both started
// through setpriv. Hostile uploads (an ARC on which arc loops on its prompt,
// a ZIP holding one name twice), a FIFO swapped in for an old file while the
// runs go on, and a private old file whose new archive the attacker tries to
// read. Each case counts for the reliability report: attacks tried, files
// disclosed, files outside the directory changed.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/faults/harness.h"
#include "tests/support/hostile_archives.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr uid_t kOperator = 65534;
constexpr uid_t kAttacker = 65533;
constexpr time_t kY2k = 946684800;

std::vector<std::string> As(uid_t uid) {
  std::string id = std::to_string(uid);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

using test_support::PromptLoopArc;

// The processes still running in a directory below `root` (other tests run
// programs as the same users meanwhile).
std::vector<std::string> ProcessesBelow(const std::string& root) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cwd = fs::read_symlink(e.path() / "cwd", ec).string();
    if (!ec && cwd.rfind(root + "/", 0) == 0) left.push_back(pid + " " + Slurp(e.path() / "comm"));
  }
  return left;
}

class StandinAttacks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || host::FindProgram("setpriv", {"/usr/bin", "/bin"}, false).empty()) {
      GTEST_SKIP() << "needs root and setpriv to run as two users";
    }
    for (const char* tool : {"arc", "nomarch", "zip", "unar"}) {
      if (host::FindProgram(tool, {"/usr/bin"}, false).empty()) GTEST_SKIP() << tool << " is missing";
    }
    root_ = MakeTempDir("attacks");
    // The operator's own private files, which no run may touch.
    home_ = root_ + "/home";
    fs::create_directory(home_);
    WriteFile(home_ + "/secret.txt", "the operator's secret\n");
    ASSERT_EQ(::chown(home_.c_str(), kOperator, kOperator), 0);
    ASSERT_EQ(::chown((home_ + "/secret.txt").c_str(), kOperator, kOperator), 0);
    ASSERT_EQ(::chmod(home_.c_str(), 0700), 0);
    home_before_ = TreeState(home_);
  }
  void TearDown() override {
    if (root_.empty()) return;
    EXPECT_EQ(TreeState(home_), home_before_) << "a file outside the directory changed";
    Count("files_outside_changed", TreeState(home_) == home_before_ ? 0 : 1);
    RemoveTree(root_);
  }

  // A shared upload directory: sticky (1777) or not (0777).
  std::string SharedDir(const std::string& name, bool sticky) {
    std::string dir = root_ + "/" + name;
    fs::create_directory(dir);
    EXPECT_EQ(::chmod(dir.c_str(), sticky ? 01777 : 0777), 0);
    return dir;
  }
  // A file of `uid` in `dir`.
  void Upload(uid_t uid, const std::string& path, const std::string& bytes, mode_t mode) {
    WriteFile(path, bytes, kY2k);
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  RunResult Operator(const std::vector<std::string>& args, const std::string& dir,
                     std::vector<std::string> env = {}, int timeout_ms = 120000) {
    std::vector<std::string> argv = {PackratPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir, Options(As(kOperator), std::move(env), timeout_ms));
  }

  std::string root_, home_;
  std::map<std::string, std::string> home_before_;
};

TEST_F(StandinAttacks, AHostileUploadNeitherSpinsABackEndNorIsErased) {
  for (bool sticky : {true, false}) {
    SCOPED_TRACE(sticky ? "sticky" : "not sticky");
    std::string dir = SharedDir(sticky ? "sticky" : "open", sticky);
    // The attacker's uploads, handed to the operator as a board does.
    std::string dup_zip = TinyZip({{"a.txt", {"first\r\n", kY2k}}, {"a.txt", {"second\r\n", kY2k}}});
    std::string case_zip = TinyZip({{"a.txt", {"first\r\n", kY2k}}, {"A.TXT", {"second\r\n", kY2k}}});
    Upload(kOperator, dir + "/LOOP.ARC", PromptLoopArc(), 0644);
    Upload(kOperator, dir + "/TWICE.ZIP", dup_zip, 0644);
    Upload(kOperator, dir + "/CASES.ZIP", case_zip, 0644);
    for (const char* from : {"-FPKARC", "-FZIP"}) {
      SCOPED_TRACE(from);
      RunResult r = Operator({from, "-TZOO", "-D"}, dir);
      EXPECT_EQ(r.output.find("[timed out]"), std::string::npos) << r.output;
      // What reaches the screen stays small: no prompt loop.
      EXPECT_LT(r.output.size(), 64u * 1024) << r.output.substr(0, 2000);
      EXPECT_NE(r.output.find("two members named '"), std::string::npos) << r.output;
      Count("attacks_tried", 1);
    }
    EXPECT_EQ(Slurp(dir + "/LOOP.ARC"), PromptLoopArc());
    EXPECT_EQ(Slurp(dir + "/TWICE.ZIP"), dup_zip);
    EXPECT_EQ(Slurp(dir + "/CASES.ZIP"), case_zip);
    for (const char* made : {"/LOOP.ZOO", "/TWICE.ZOO", "/CASES.ZOO"}) {
      EXPECT_FALSE(fs::exists(dir + made)) << made;
    }
    EXPECT_TRUE(ProcessesBelow(root_).empty());
  }
}

TEST_F(StandinAttacks, ThePromptLoopIsStoppedAtTheOutputBoundWhenItIsReached) {
  // The same upload in the stand-in's hands past its own check: a back-end
  // that loops as arc does is killed at the bound and the next one tried.
  std::string dir = SharedDir("loop", true);
  std::string fakes = root_ + "/fakes";
  fs::create_directory(fakes);
  WriteFile(fakes + "/nomarch", "#!/bin/sh\nwhile :; do echo 'Overwrite it (y/n)?'; done\n");
  ::chmod((fakes + "/nomarch").c_str(), 0755);
  std::map<std::string, Member> members = {{"README.TXT", {"read me\r\n", kY2k}}};
  std::string err;
  ASSERT_TRUE(MakeArc(dir + "/GOOD.ARC", members, &err)) << err;
  ASSERT_EQ(::chown((dir + "/GOOD.ARC").c_str(), kOperator, kOperator), 0);
  RunResult r = Operator({"-FPKARC", "-TZIP", "-D"}, dir, {"PATH=" + fakes + ":/usr/bin:/bin"});
  Count("attacks_tried", 1);
  EXPECT_NE(r.output.find("nomarch failed (said more than "), std::string::npos)
      << r.output.substr(0, 2000);
  EXPECT_LT(r.output.size(), 2u * 1024 * 1024);
  Members got;
  ASSERT_TRUE(ReadArchive(dir + "/GOOD.ZIP", &got, &err)) << err << r.output.substr(0, 2000);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(ProcessesBelow(root_).empty());
}

TEST_F(StandinAttacks, AFifoSwappedInForAnOldFileHoldsNoRun) {
  std::string dir = SharedDir("fifo", true);
  std::map<std::string, Member> members = {{"README.TXT", {"read me\r\n", kY2k}}};
  std::string err;
  ASSERT_TRUE(MakeArc(root_ + "/REAL.ARC", members, &err)) << err;
  Upload(kAttacker, dir + "/REAL", Slurp(root_ + "/REAL.ARC"), 0644);
  Upload(kAttacker, dir + "/X.ARC", Slurp(root_ + "/REAL.ARC"), 0644);
  // The attacker swaps X.ARC between the archive and a FIFO as fast as it
  // can, until told to stop: every step of every run may meet either.
  std::string script = "cd '" + dir + "' || exit 1\n"
                       "while [ ! -e " + root_ + "/STOP ]; do\n"
                       "  cp REAL X.ARC.n && mv -f X.ARC.n X.ARC\n"
                       "  mkfifo X.ARC.f && mv -f X.ARC.f X.ARC\n"
                       "done\n";
  host::SpawnSpec attacker;
  attacker.path = host::FindProgram("setpriv", {"/usr/bin", "/bin"}, false);
  attacker.argv = As(kAttacker);
  attacker.argv[0] = "setpriv";
  attacker.argv.insert(attacker.argv.end(), {"/bin/sh", "-c", script});
  attacker.stdin_fd = -1;
  std::string spawn_err;
  pid_t pid = host::Spawn(attacker, &spawn_err);
  ASSERT_GT(pid, 0) << spawn_err;
  // A run whose search met the FIFO finds nothing; the others convert,
  // meeting the FIFO or the archive at any later step.
  int ended = 0, converting = 0;
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    RunResult r = Operator({"-FPKARC", "-TZIP"}, dir, {"PACKRAT_BACKEND_TIMEOUT=5"}, 60000);
    Count("attacks_tried", 1);
    if (r.output.find("[timed out]") == std::string::npos) ++ended;
    if (r.output.find("Converting") != std::string::npos) ++converting;
    ::unlink((dir + "/X.ZIP").c_str());
  }
  WriteFile(root_ + "/STOP", "");
  host::Wait(pid, 30000);
  EXPECT_EQ(ended, kRuns);
  EXPECT_GT(converting, 0) << "no run got past the search";
  EXPECT_TRUE(ProcessesBelow(root_).empty());
}

TEST_F(StandinAttacks, APrivateOldFileGivesANewArchiveAsPrivate) {
  std::map<std::string, Member> members = {{"SECRET.TXT", {"for the operator only\r\n", kY2k}}};
  for (bool sticky : {true, false}) {
    SCOPED_TRACE(sticky ? "sticky" : "not sticky");
    std::string dir = SharedDir(sticky ? "sticky" : "open", sticky);
    std::string err;
    ASSERT_TRUE(MakeArc(dir + "/PRIV.ARC", members, &err)) << err;
    ASSERT_TRUE(MakeArc(dir + "/SHARED.ARC", members, &err)) << err;
    ASSERT_EQ(::chown((dir + "/PRIV.ARC").c_str(), kOperator, kOperator), 0);
    ASSERT_EQ(::chown((dir + "/SHARED.ARC").c_str(), kOperator, kOperator), 0);
    ASSERT_EQ(::chmod((dir + "/PRIV.ARC").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir + "/SHARED.ARC").c_str(), 0644), 0);
    for (const char* to : {"-TZIP", "-TZOO", "-TPAK"}) {
      SCOPED_TRACE(to);
      std::string ext = std::string(".") + (to + 2);
      RunResult r = Operator({"-FPKARC", to}, dir);
      struct stat st;
      ASSERT_EQ(::stat((dir + "/PRIV" + ext).c_str(), &st), 0) << r.output;
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, kOperator);
      ASSERT_EQ(::stat((dir + "/SHARED" + ext).c_str(), &st), 0) << r.output;
      EXPECT_EQ(st.st_mode & 0444, 0444u) << "a shared old file stays shared";
      // The attacker tries to read the new archive.
      RunResult peek = RunProgram({"cat", dir + "/PRIV" + ext}, dir, Options(As(kAttacker)));
      Count("attacks_tried", 1);
      Count("files_disclosed", peek.status == 0 ? 1 : 0);
      EXPECT_NE(peek.status, 0) << "the attacker read the new archive";
      ::unlink((dir + "/PRIV" + ext).c_str());
      ::unlink((dir + "/SHARED" + ext).c_str());
    }
  }
}

TEST_F(StandinAttacks, AFailedBackEndsLastLinesReachTheScreenUnderQuiet) {
  std::string dir = SharedDir("quiet", true);
  std::string fakes = root_ + "/fakes";
  fs::create_directory(fakes);
  for (const char* b : {"nomarch", "arc", "unar"}) {
    WriteFile(fakes + "/" + b, "#!/bin/sh\necho 'writing README.TXT'\necho 'No space left on device'\nexit 1\n");
    ::chmod((fakes + "/" + b).c_str(), 0755);
  }
  std::map<std::string, Member> members = {{"README.TXT", {"read me\r\n", kY2k}}};
  std::string err;
  ASSERT_TRUE(MakeArc(dir + "/FULL.ARC", members, &err)) << err;
  ASSERT_EQ(::chown((dir + "/FULL.ARC").c_str(), kOperator, kOperator), 0);
  RunResult r = Operator({"-FPKARC", "-TZIP", "-Q"}, dir, {"PATH=" + fakes + ":/usr/bin:/bin"});
  EXPECT_NE(r.output.find("nomarch: exit status 1, after \"writing README.TXT / No space left on device\""),
            std::string::npos)
      << r.output;
}

}  // namespace
