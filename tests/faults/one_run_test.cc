// One run per directory and a run that goes on whatever becomes of its
// screen: two packrat -D runs over one collection of 50 ARC files, another
// user's open work directory, and a screen that is closed or full.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr int kArchives = 50;

class OneRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!BackEndsInstalled()) return;
    std::string err;
    if (!MakeArcTemplate("one_run_template", kArchives, "\r\n", 1000, 41, &template_, &originals_, &err)) {
      ADD_FAILURE() << err;
    }
  }
  static void TearDownTestSuite() { RemoveTree(template_); }

  void SetUp() override {
    if (originals_.size() != kArchives) GTEST_SKIP() << "the back-ends are not installed";
    dir_ = CopyOfDir(template_, "one_run");
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // Every old file has become a new archive with its own members and only
  // those, and nothing else is left.
  void ExpectAllConverted(const std::string& output) {
    for (const Original& o : originals_) {
      std::string base = o.name.substr(0, o.name.size() - 4);
      Members made;
      std::string err;
      EXPECT_FALSE(fs::exists(dir_ + "/" + o.name)) << o.name << "\n" << output;
      EXPECT_TRUE(ReadArchive(dir_ + "/" + base + ".ZIP", &made, &err)) << err;
      EXPECT_EQ(made, o.members) << o.name;
    }
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_TRUE(e.is_regular_file() && e.path().extension() == ".ZIP") << e.path() << " left";
    }
  }

  // Starts packrat -D in the collection with its screen on `screen_fd`.
  pid_t Start(int screen_fd, int out_fd) {
    host::SpawnSpec spec;
    spec.path = PackratPath();
    spec.argv = {"packrat", "-D"};
    test_support::Environment env;
    spec.envp = env.envp();
    spec.cwd = dir_;
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    spec.stdin_fd = null_fd;
    spec.stdout_fd = out_fd;
    spec.stderr_fd = screen_fd;
    std::string err;
    pid_t pid = host::Spawn(spec, &err);
    close(null_fd);
    EXPECT_GT(pid, 0) << err;
    return pid;
  }

  static std::string template_;
  static std::vector<Original> originals_;
  std::string dir_;
};
std::string OneRun::template_;
std::vector<Original> OneRun::originals_;

// Two runs at once: one converts everything, the other changes nothing and
// says who is at work, and stops with DOS's lock violation.
TEST_F(OneRun, TwoRunsAtOnceOneConvertsTheOtherStopsAndSaysWhy) {
  std::string first_screen = dir_ + ".first", second_screen = dir_ + ".second";
  int first_fd = open(first_screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int second_fd = open(second_screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t first = Start(first_fd, null_fd);
  // The second starts once the first has taken the directory.
  while (!fs::exists(dir_ + "/Convert.Tmp/.packrat-run") && waitpid(first, nullptr, WNOHANG) == 0) {
    usleep(1000);
  }
  pid_t second = Start(second_fd, null_fd);
  int second_status = host::Wait(second);
  int first_status = host::Wait(first);
  close(first_fd);
  close(second_fd);
  close(null_fd);
  std::string first_text = Slurp(first_screen), second_text = Slurp(second_screen);
  fs::remove(first_screen);
  fs::remove(second_screen);
  EXPECT_EQ(first_status, 0) << first_text;
  EXPECT_EQ(second_status, 33) << second_text;
  EXPECT_EQ(second_text, "packrat: another packrat run (pid " + std::to_string(first) +
                             ") is working in this directory\nRuntime error 033 at 0002:0006.\n");
  ExpectAllConverted(first_text);
  Count("fault_cases", 1);
}

// Started at the same moment, in either order: the collection ends up
// converted once, whole, whoever won.
TEST_F(OneRun, TwoRunsStartedTogetherConvertEachFileOnce) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t a = Start(null_fd, null_fd);
  pid_t b = Start(null_fd, null_fd);
  int sa = host::Wait(a), sb = host::Wait(b);
  close(null_fd);
  std::multiset<int> statuses = {sa, sb};
  EXPECT_TRUE(statuses == std::multiset<int>({0, 33}) || statuses == std::multiset<int>({0, 0}))
      << sa << " " << sb;
  ExpectAllConverted("");
  Count("fault_cases", 1);
}

// A closed or full screen drops the text; the run goes on to its end.
TEST_F(OneRun, AClosedOrFullScreenNeverStopsTheRun) {
  static const struct {
    const char* what;
    bool closed_pipe;  // else /dev/full
  } cases[] = {{"the screen a pipe closed after the first bytes", true}, {"the screen a full device", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int screen[2] = {-1, -1};
    if (c.closed_pipe) {
      ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
    } else {
      screen[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    }
    pid_t pid = Start(screen[1], null_fd);
    close(screen[1]);
    if (c.closed_pipe) {
      char buf[16];
      EXPECT_GT(read(screen[0], buf, sizeof buf), 0);  // "Comment: " came
      close(screen[0]);
    }
    EXPECT_EQ(host::Wait(pid), 0);
    close(null_fd);
    ExpectAllConverted("");
    TearDown();
    SetUp();
  }
  Count("fault_cases", 1);
}

// Another user's empty work directory, open to everyone, may be filled
// during the run by its owner: the run stops before anything changes.
TEST_F(OneRun, AnotherUsersOpenWorkDirectoryStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  fs::create_directory(dir_ + "/Convert.Tmp");
  chmod((dir_ + "/Convert.Tmp").c_str(), 0777);
  ASSERT_EQ(lchown((dir_ + "/Convert.Tmp").c_str(), kNobody, kNobody), 0);
  // The operator is another unprivileged user, owner of the collection.
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename() != "Convert.Tmp") lchown(e.path().c_str(), 65533, 65533);
  }
  lchown(dir_.c_str(), 65533, 65533);
  auto before = TreeState(dir_);
  RunResult r = RunProgram({PackratPath(), "-D"}, dir_, Options(AsUser(65533)));
  EXPECT_EQ(r.status, 80) << r.output;
  EXPECT_NE(r.output.find("cannot convert: work directory 'Convert.Tmp' belongs to another user; it is not this "
                          "run's own: move it away or remove it, then run again"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(TreeState(dir_), before);
  Count("fault_cases", 1);
}

}  // namespace
