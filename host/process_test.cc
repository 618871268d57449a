#include "host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using test_support::Slurp;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/process_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Script(const std::string& name, const std::string& body, bool executable = true) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << body;
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::string dir_;
};

TEST(AbsolutePathDirs, DropsEmptyDotAndRelativeEntries) {
  EXPECT_EQ(host::AbsolutePathDirs("/bin::.:bin:/usr/bin:./x:/opt/"),
            (std::vector<std::string>{"/bin", "/usr/bin", "/opt/"}));
  EXPECT_TRUE(host::AbsolutePathDirs(nullptr).empty());
  EXPECT_TRUE(host::AbsolutePathDirs("").empty());
}

TEST_F(ProcessTest, FindProgramPrefersExactNameAndIgnoresCaseWhenAsked) {
  fs::create_directory(dir_ + "/a");
  fs::create_directory(dir_ + "/b");
  Script("a/PKZIP", "#!/bin/sh\n");
  Script("b/pkzip", "#!/bin/sh\n");
  Script("a/plain", "data", /*executable=*/false);
  std::vector<std::string> dirs = {dir_ + "/a", dir_ + "/b"};
  EXPECT_EQ(host::FindProgram("pkzip", dirs, false), dir_ + "/b/pkzip");
  EXPECT_EQ(host::FindProgram("pkzip", dirs, true), dir_ + "/a/PKZIP");
  EXPECT_EQ(host::FindProgram("plain", dirs, true), "");
  EXPECT_EQ(host::FindProgram("a/PKZIP", {dir_}, true), "");
  EXPECT_EQ(host::FindProgram("missing", dirs, true), "");
}

TEST_F(ProcessTest, ChildGetsArgvCwdAndDescriptors) {
  std::string prog = Script("report", "#!/bin/sh\nprintf '%s|' \"$@\"; pwd; cat\n");
  std::string in_path = dir_ + "/in", out_path = dir_ + "/out";
  std::ofstream(in_path) << "from stdin\n";
  int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  host::SpawnSpec spec;
  spec.path = prog;
  spec.argv = {"report", "a b", "$(x);|&", "-n", "line\nfeed"};
  spec.cwd = "/";
  spec.stdin_fd = in;
  spec.stdout_fd = out;
  std::string err;
  EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
  close(in);
  close(out);
  EXPECT_EQ(Slurp(out_path), "a b|$(x);|&|-n|line\nfeed|/\nfrom stdin\n");
}

TEST_F(ProcessTest, ExitStatusRule) {
  std::string err;
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"#!/bin/sh\nexit 0\n", 0},
      {"#!/bin/sh\nexit 3\n", 3},
      {"#!/bin/sh\nkill -KILL $$\n", 128 + 9},
      {"#!/bin/sh\nkill -SEGV $$\n", 128 + 11},
  };
  for (const Case& c : cases) {
    host::SpawnSpec spec;
    spec.path = Script("s", c.body);
    EXPECT_EQ(host::RunAndWait(spec, &err), c.status) << c.body;
  }
  host::SpawnSpec missing;
  missing.path = dir_ + "/none";
  EXPECT_EQ(host::RunAndWait(missing, &err), host::kStatusNotFound);
  EXPECT_NE(err.find("none"), std::string::npos);
  host::SpawnSpec not_exec;
  not_exec.path = Script("data", "#!/bin/sh\n", /*executable=*/false);
  EXPECT_EQ(host::RunAndWait(not_exec, &err), host::kStatusNotExecutable);
}

TEST_F(ProcessTest, ScriptWithoutInterpreterLineRunsOnlyWhenAsked) {
  std::string out_path = dir_ + "/out";
  host::SpawnSpec spec;
  spec.path = Script("bare", "echo \"$1\" > '" + out_path + "'\n");
  spec.argv = {"bare", "A&B.ARC"};
  std::string err;
  EXPECT_EQ(host::RunAndWait(spec, &err), host::kStatusNotExecutable);
  spec.sh_fallback_for_scripts = true;
  EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
  EXPECT_EQ(Slurp(out_path), "A&B.ARC\n");
}

TEST_F(ProcessTest, PrepareStandardProcessFillsClosedDescriptorsAndResetsSigchld) {
  pid_t pid = fork();
  if (pid == 0) {
    ::close(1);
    ::signal(SIGCHLD, SIG_IGN);
    host::PrepareStandardProcess();
    struct stat st, null_st;
    bool fd1_null = fstat(1, &st) == 0 && stat("/dev/null", &null_st) == 0 && st.st_rdev == null_st.st_rdev;
    // With SIGCHLD ignored the kernel would reap the child and its status be lost.
    host::SpawnSpec spec;
    spec.path = "/bin/sh";
    spec.argv = {"sh", "-c", "exit 7"};
    std::string err;
    int status = host::RunAndWait(spec, &err);
    _exit(fd1_null && status == 7 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ProcessTest, AClosedDescriptorStaysClosedInTheChild) {
  std::string out_path = dir_ + "/out";
  host::SpawnSpec spec;
  spec.path = Script("probe", "#!/bin/sh\nif echo probe 2>/dev/null; then echo open >&2; else echo closed >&2; fi\n");
  spec.stdout_fd = -1;
  int err_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  spec.stderr_fd = err_fd;
  std::string err;
  EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
  close(err_fd);
  EXPECT_EQ(Slurp(out_path), "closed\n");
}

TEST_F(ProcessTest, TimeBoundKillsAHangingChild) {
  host::SpawnSpec spec;
  spec.path = Script("hang", "#!/bin/sh\nexec sleep 30\n");
  std::string err;
  bool timed_out = false;
  EXPECT_EQ(host::RunAndWait(spec, &err, 200, &timed_out), 128 + 9);
  EXPECT_TRUE(timed_out);
  spec.path = Script("quick", "#!/bin/sh\nexit 4\n");
  EXPECT_EQ(host::RunAndWait(spec, &err, 5000, &timed_out), 4);
  EXPECT_FALSE(timed_out);
}

// Whether process `pid` has ended (gone, or a zombie that nobody reaped yet).
bool Ended(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// Waits (at most 10 s) for `pid` to end; true when it did.
bool EndsSoon(pid_t pid) {
  for (int i = 0; i < 1000 && !Ended(pid); ++i) usleep(10000);
  return Ended(pid);
}

pid_t PidIn(const std::string& path) {
  for (int i = 0; i < 1000 && Slurp(path).find('\n') == std::string::npos; ++i) usleep(10000);
  return static_cast<pid_t>(atol(Slurp(path).c_str()));
}

TEST_F(ProcessTest, ChildEntersTheDirectoryItIsGivenByDescriptor) {
  fs::create_directory(dir_ + "/held");
  int held = open((dir_ + "/held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The name now leads elsewhere; the descriptor still holds the directory.
  fs::rename(dir_ + "/held", dir_ + "/moved");
  fs::create_directory(dir_ + "/held");
  std::string out_path = dir_ + "/out";
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  host::SpawnSpec spec;
  spec.path = "/bin/sh";
  spec.argv = {"sh", "-c", "pwd -P"};
  spec.cwd_fd = held;
  spec.stdout_fd = out;
  std::string err;
  EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
  close(out);
  close(held);
  EXPECT_EQ(Slurp(out_path), fs::canonical(dir_ + "/moved").string() + "\n");
}

// Under the policy of own groups, nothing a child started outlives it: not
// after its end, not after its time bound.
TEST_F(ProcessTest, OwnGroupIsKilledWithTheChild) {
  static const struct {
    const char* what;
    const char* body;
    int timeout_ms;
    int status;
  } cases[] = {
      {"child ends, leaves a background process", "#!/bin/sh\nsleep 30 &\necho $! > \"$1\"\nexit 0\n", 0, 0},
      {"child hangs past its time bound", "#!/bin/sh\nsleep 30 &\necho $! > \"$1\"\nwait\n", 300, 128 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t tester = fork();
    if (tester == 0) {
      host::SetChildPolicy({.own_group = true, .die_with_parent = true});
      host::SpawnSpec spec;
      spec.path = Script("spawner", c.body);
      spec.argv = {"spawner", dir_ + "/pid"};
      std::string err;
      int status = host::RunAndWait(spec, &err, c.timeout_ms);
      _exit(status == c.status ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(tester, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    pid_t background = PidIn(dir_ + "/pid");
    ASSERT_GT(background, 0);
    EXPECT_TRUE(EndsSoon(background));
    fs::remove(dir_ + "/pid");
  }
}

TEST_F(ProcessTest, ChildDiesWithItsParent) {
  pid_t parent = fork();
  if (parent == 0) {
    host::SetChildPolicy({.own_group = true, .die_with_parent = true});
    host::SpawnSpec spec;
    spec.path = Script("sleeper", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n");
    spec.argv = {"sleeper", dir_ + "/pid"};
    std::string err;
    host::Spawn(spec, &err);
    PidIn(dir_ + "/pid");
    _exit(0);  // without waiting: the kernel ends the child
  }
  waitpid(parent, nullptr, 0);
  pid_t child = PidIn(dir_ + "/pid");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(EndsSoon(child));
}

TEST_F(ProcessTest, KillCurrentChildGroupEndsTheWaitedChild) {
  pid_t tester = fork();
  if (tester == 0) {
    host::SetChildPolicy({.own_group = true, .die_with_parent = false});
    // The handler that an interrupt would run.
    signal(SIGALRM, [](int) { host::KillCurrentChildGroup(); });
    alarm(1);
    host::SpawnSpec spec;
    spec.path = Script("hang", "#!/bin/sh\nexec sleep 30\n");
    std::string err;
    _exit(host::RunAndWait(spec, &err) == 128 + 9 ? 0 : 1);
  }
  int wstatus = 0;
  waitpid(tester, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace
