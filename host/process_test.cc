/*
 * Starts real children, mostly small shell scripts, and checks what they receive, which status
 * comes back and what is killed along with them. Tests of what a child gets loop over kStarts, as
 * the policy decides how it is started. That policy is state of the whole process, so PolicyScope
 * resets it after each round. Tests that rearrange descriptors or signals, or need a parent that
 * dies, work in a forked process and report by its exit status. Children answer through files in
 * the test's directory, which PidIn polls when a pid is awaited.
 */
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

// The policies that pick each way of starting a child (host/process.cc): the
// tests of what a child gets run under each.
const struct {
  const char* what;
  // On Linux die_with_parent leads to vfork, or to fork under the sanitizers; own_group does not
  // change the way of starting, it only adds a step to it.
  host::ChildPolicy policy;
} kStarts[] = {
    {"no policy", {}},
    {"own group", {.own_group = true, .die_with_parent = false}},
    {"dies with its parent", {.own_group = false, .die_with_parent = true}},
    {"own group, dies with its parent", {.own_group = true, .die_with_parent = true}},
};

// Sets the child policy while it lives.
class PolicyScope {
 public:
  explicit PolicyScope(host::ChildPolicy policy) { host::SetChildPolicy(policy); }
  // Goes back to the default, not to the policy found at the start, so scopes must not be nested:
  // the end of an inner one would strip the outer one of its policy.
  ~PolicyScope() { host::SetChildPolicy({}); }
  // A copy would reset the policy at its own end, while the original still lives.
  PolicyScope(const PolicyScope&) = delete;
  PolicyScope& operator=(const PolicyScope&) = delete;
};

// Runs `body` in a process of its own (which may rearrange its descriptors
// and policy freely) and returns what it returned, or -1.
template <typename Body>
int InOwnProcess(Body body) {
  pid_t pid = fork();
  // _exit runs no exit handlers and flushes no output buffers copied from the parent. What `body`
  // writes to captured variables stays in this process; only the low 8 bits of its result come
  // back, enough for the statuses used here.
  if (pid == 0) _exit(body());
  int wstatus = 0;
  // A body ended by a signal gives -1 too, which no exit status can equal.
  if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

// Gives each test a new directory under /tmp and removes it with all its contents afterwards, so
// that scripts and result files of one test never meet those of another.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the Xs, so this must be an array of our own, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/process_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a script and returns its path. A name used before is overwritten, and chmod sets the
  // mode whatever the umask is.
  std::string Script(const std::string& name, const std::string& body, bool executable = true) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream is closed at the end of this statement. Were it still open, the text
    // might not be written yet, and Linux refuses to execute a file open for writing (ETXTBSY).
    std::ofstream(path) << body;
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::string dir_;
};

TEST(AbsolutePathDirs, DropsEmptyDotAndRelativeEntries) {
  // The "::" yields an empty entry, which is dropped; "/opt/" keeps its last '/', as the lookup
  // adds none after it.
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
  // Without ignore_case a/PKZIP does not count, and the search goes on to the second directory.
  EXPECT_EQ(host::FindProgram("pkzip", dirs, false), dir_ + "/b/pkzip");
  // The order of directories outweighs the exact name: "a" is searched in both ways before "b" is
  // looked at.
  EXPECT_EQ(host::FindProgram("pkzip", dirs, true), dir_ + "/a/PKZIP");
  EXPECT_EQ(host::FindProgram("plain", dirs, true), "");
  // The file is there and executable, but a name with a '/' is refused before any directory is
  // tried.
  EXPECT_EQ(host::FindProgram("a/PKZIP", {dir_}, true), "");
  EXPECT_EQ(host::FindProgram("missing", dirs, true), "");
}

TEST_F(ProcessTest, ChildGetsArgvCwdAndDescriptors) {
  // printf repeats its format for each argument, so each one ends in '|' and an argument that was
  // split or expanded on the way would show.
  std::string prog = Script("report", "#!/bin/sh\nprintf '%s|' \"$@\"; pwd; cat\n");
  std::string in_path = dir_ + "/in", out_path = dir_ + "/out";
  std::ofstream(in_path) << "from stdin\n";
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    PolicyScope scope(start.policy);
    // Close-on-exec applies to these two numbers only: the copies placed on the child's 0 and 1 do
    // not inherit the flag.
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
  fs::create_directory(dir_ + "/dir");
  const std::string not_exec_path = Script("data", "#!/bin/sh\n", /*executable=*/false);
  // What a start that fails gives, and the errno that tells the two apart.
  static const struct {
    const char* path;  // under dir_
    int status;
    // Only ENOENT and ENOTDIR count as "not found". "/data/x" leads through a regular file, hence
    // ENOTDIR; "/dir" exists but is a directory, hence EACCES and 126.
    int error;
  } failures[] = {
      {"/none", host::kStatusNotFound, ENOENT},
      {"/none/deeper", host::kStatusNotFound, ENOENT},
      {"/data/x", host::kStatusNotFound, ENOTDIR},
      {"/data", host::kStatusNotExecutable, EACCES},
      {"/dir", host::kStatusNotExecutable, EACCES},
  };
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    PolicyScope scope(start.policy);
    for (const Case& c : cases) {
      host::SpawnSpec spec;
      // With argv left empty, Spawn passes the path itself as argv[0].
      spec.path = Script("s", c.body);
      EXPECT_EQ(host::RunAndWait(spec, &err), c.status) << c.body;
    }
    for (const auto& f : failures) {
      SCOPED_TRACE(f.path);
      host::SpawnSpec spec;
      spec.path = dir_ + f.path;
      // `err` is shared by all rounds; an old message must not satisfy the search below.
      err.clear();
      EXPECT_EQ(host::RunAndWait(spec, &err), f.status);
      EXPECT_NE(err.find(spec.path), std::string::npos) << err;
      // RunAndWait gives only the status, so a second start, with errno cleared first, shows the
      // error behind it.
      errno = 0;
      EXPECT_EQ(host::Spawn(spec, &err), -1);
      EXPECT_EQ(errno, f.error);
    }
  }
}

TEST_F(ProcessTest, ScriptWithoutInterpreterLineRunsOnlyWhenAsked) {
  std::string out_path = dir_ + "/out";
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    PolicyScope scope(start.policy);
    // A file left by the previous policy would look like a script that ran without being asked.
    fs::remove(out_path);
    host::SpawnSpec spec;
    spec.path = Script("bare", "echo \"$0|$1\" > '" + out_path + "'\n");
    spec.argv = {"bare", "A&B.ARC"};
    std::string err;
    // The kernel answers ENOEXEC, which is not a "not found" error, so the status is 126.
    EXPECT_EQ(host::RunAndWait(spec, &err), host::kStatusNotExecutable);
    EXPECT_FALSE(fs::exists(out_path));
    spec.sh_fallback_for_scripts = true;
    EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
    // $0 is the path and not "bare": the fallback runs sh with the script's path and then the
    // arguments from argv[1] on.
    EXPECT_EQ(Slurp(out_path), spec.path + "|A&B.ARC\n");
  }
}

TEST_F(ProcessTest, PrepareStandardProcessFillsClosedDescriptorsAndResetsSigchld) {
  // In a process of its own, since closing descriptor 1 here would cost the test program its
  // output.
  pid_t pid = fork();
  if (pid == 0) {
    ::close(1);
    ::signal(SIGCHLD, SIG_IGN);
    host::PrepareStandardProcess();
    struct stat st, null_st;
    // st_rdev identifies the device behind a node, so equal values show that 1 is now the null
    // device.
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
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    PolicyScope scope(start.policy);
    host::SpawnSpec spec;
    // The verdict goes to descriptor 2, as 1 is the one under test. The shell's own complaint
    // about the failed echo is sent to /dev/null, or it would land in the same file.
    spec.path = Script("probe", "#!/bin/sh\nif echo probe 2>/dev/null; then echo open >&2; else echo closed >&2; fi\n");
    spec.stdout_fd = -1;
    int err_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    spec.stderr_fd = err_fd;
    std::string err;
    EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
    close(err_fd);
    EXPECT_EQ(Slurp(out_path), "closed\n");
  }
}

// Nothing the parent blocks or ignores reaches the child.
TEST_F(ProcessTest, ChildStartsWithNoSignalBlockedOrIgnored) {
  std::string out_path = dir_ + "/out";
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    int status = InOwnProcess([&] {
      // A blocked mask and ignored signals survive exec, so the child would show them if the start
      // did not clear them. A handler, as for SIGQUIT, cannot survive it.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGUSR1);
      sigaddset(&set, SIGALRM);
      sigprocmask(SIG_BLOCK, &set, nullptr);
      signal(SIGTERM, SIG_IGN);
      signal(SIGUSR2, SIG_IGN);
      signal(SIGQUIT, [](int) {});
      host::SetChildPolicy(start.policy);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      host::SpawnSpec spec;
      spec.path = "/bin/grep";
      // grep is the child itself and reads its own status, with no shell between that could change
      // signals.
      spec.argv = {"grep", "^Sig[BI]", "/proc/self/status"};
      spec.stdout_fd = out;
      std::string err;
      return host::RunAndWait(spec, &err);
    });
    EXPECT_EQ(status, 0);
    std::string lines = Slurp(out_path);
    ASSERT_EQ(lines.size(), std::string("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n").size()) << lines;
    // The label and its tab take 8 characters and the mask 16, so the first line ends at 24. The
    // second starts at 25, which puts its digits at 25 + 8 = 33.
    EXPECT_EQ(lines.substr(0, 24), "SigBlk:\t0000000000000000");
    // The signals between 31 and SIGRTMIN are the C library's own, which its
    // posix_spawn leaves ignored and every program that uses them sets itself.
    unsigned long long ignored = std::stoull(lines.substr(33, 16), nullptr, 16);
    // Signal n is bit n - 1 of the mask: with SIGRTMIN at 34, bits 31 and 32 are cleared.
    for (int sig = 32; sig < SIGRTMIN; ++sig) ignored &= ~(1ULL << (sig - 1));
    EXPECT_EQ(ignored, 0u) << lines;
  }
}

// The child's 0, 1 and 2 come from any of the parent's descriptors, 0, 1 and
// 2 among them, in any order, one for several, or none.
TEST_F(ProcessTest, DescriptorsArePlacedWhateverTheirSources) {
  // The parent holds the files f0, f1, f2 and f5 at 0, 1, 2 and 5; f0 holds
  // "IN\n" at first. The child copies its input to its output, then writes
  // "out" there and "err" on its error output.
  static const struct {
    const char* what;
    // In the swapped row, placing 2 on 1 directly would destroy the old 1 before it could be
    // placed on 2. In the rotated row the input is the empty f2, "out" goes to f0 behind its "IN",
    // and "err" to f1.
    int in, out, err;  // the parent's descriptors that become the child's 0, 1, 2
    const char* after[4];  // f0, f1, f2, f5 afterwards
  } cases[] = {
      {"as they are", 0, 1, 2, {"IN\n", "IN\nout\n", "err\n", ""}},
      {"1 and 2 swapped", 0, 2, 1, {"IN\n", "err\n", "IN\nout\n", ""}},
      {"0, 1, 2 rotated", 2, 0, 1, {"IN\nout\n", "err\n", "", ""}},
      {"input from 1, both outputs on 0", 1, 0, 0, {"IN\nout\nerr\n", "", "", ""}},
      {"no input, both outputs on 5", -1, 5, 5, {"IN\n", "", "", "closed\nout\nerr\n"}},
  };
  const int held[4] = {0, 1, 2, 5};
  // With input closed cat fails, and "closed" takes the place of the copied text.
  std::string prog = Script("copier", "#!/bin/sh\ncat 2>/dev/null || echo closed\necho out\necho err >&2\n");
  for (const auto& start : kStarts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(start.what) + ", " + c.what);
      std::string paths[4];
      for (int k = 0; k < 4; ++k) {
        paths[k] = dir_ + "/f" + std::to_string(held[k]);
        // The files are appended to, so each case must start from fresh contents.
        std::ofstream(paths[k], std::ios::trunc) << (k == 0 ? "IN\n" : "");
      }
      int status = InOwnProcess([&] {
        for (int k = 0; k < 4; ++k) {
          // O_APPEND puts the output behind the "IN" that f0 already holds; without it the writes
          // would start at offset 0 and replace it.
          int fd = open(paths[k].c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
          if (fd < 0 || dup2(fd, held[k]) != held[k]) return 10;
          close(fd);
        }
        host::SetChildPolicy(start.policy);
        host::SpawnSpec spec;
        spec.path = prog;
        spec.stdin_fd = c.in;
        spec.stdout_fd = c.out;
        spec.stderr_fd = c.err;
        std::string err;
        return host::RunAndWait(spec, &err);
      });
      EXPECT_EQ(status, 0);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(Slurp(paths[k]), c.after[k]) << "f" << held[k];
    }
  }
}

TEST_F(ProcessTest, TimeBoundKillsAHangingChild) {
  host::SpawnSpec spec;
  // exec lets sleep keep the shell's pid, so the kill aimed at the child ends the sleep itself and
  // leaves nothing behind.
  spec.path = Script("hang", "#!/bin/sh\nexec sleep 30\n");
  std::string err;
  bool timed_out = false;
  EXPECT_EQ(host::RunAndWait(spec, &err, 200, &timed_out), 128 + 9);
  EXPECT_TRUE(timed_out);
  spec.path = Script("quick", "#!/bin/sh\nexit 4\n");
  // `timed_out` is still true from the first run, so this also shows that it is reset. The 5000 ms
  // are a bound, not a delay: the wait ends with the child.
  EXPECT_EQ(host::RunAndWait(spec, &err, 5000, &timed_out), 4);
  EXPECT_FALSE(timed_out);
}

// Whether process `pid` has ended (gone, or a zombie that nobody reaped yet).
bool Ended(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "12 (sleep) Z ...". The name may itself hold a ')', so the last one counts, and
  // the state letter stands two places after it: here 9 + 2 = 11.
  size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// Waits (at most 10 s) for `pid` to end; true when it did.
bool EndsSoon(pid_t pid) {
  for (int i = 0; i < 1000 && !Ended(pid); ++i) usleep(10000);
  return Ended(pid);
}

// Waits for the newline and not just for the file, which exists before the number is complete. If
// nothing comes within about 10 s the result is 0, which the callers reject.
pid_t PidIn(const std::string& path) {
  for (int i = 0; i < 1000 && Slurp(path).find('\n') == std::string::npos; ++i) usleep(10000);
  return static_cast<pid_t>(atol(Slurp(path).c_str()));
}

// By descriptor first, then by name: a relative name starts from there.
TEST_F(ProcessTest, ChildEntersTheDirectoryItIsGivenByDescriptor) {
  fs::create_directories(dir_ + "/held/sub");
  int held = open((dir_ + "/held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The name now leads elsewhere; the descriptor still holds the directory.
  fs::rename(dir_ + "/held", dir_ + "/moved");
  // The old name exists again with the same "sub" inside, so entering by name would succeed and
  // show the wrong path.
  fs::create_directories(dir_ + "/held/sub");
  // `pwd -P` prints a path free of symbolic links, so the expected one must be resolved too.
  const std::string moved = fs::canonical(dir_ + "/moved").string();
  static const struct {
    const char* cwd;
    const char* under_moved;  // where the child is, under "moved" (nullptr: at "/")
  } cases[] = {{"", ""}, {"sub", "/sub"}, {"/", nullptr}};
  std::string out_path = dir_ + "/out";
  for (const auto& start : kStarts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(start.what) + ", cwd '" + c.cwd + "'");
      PolicyScope scope(start.policy);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      host::SpawnSpec spec;
      spec.path = "/bin/sh";
      spec.argv = {"sh", "-c", "pwd -P"};
      spec.cwd_fd = held;
      spec.cwd = c.cwd;
      spec.stdout_fd = out;
      std::string err;
      EXPECT_EQ(host::RunAndWait(spec, &err), 0) << err;
      close(out);
      EXPECT_EQ(Slurp(out_path), (c.under_moved ? moved + c.under_moved : "/") + std::string("\n"));
    }
  }
  close(held);
}

TEST_F(ProcessTest, OwnGroupMakesTheChildLeadAGroupOfItsOwn) {
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    PolicyScope scope(start.policy);
    int fds[2];
    // Without close-on-exec the child would hold the writing end itself, and its cat would never
    // see the end of input.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    host::SpawnSpec spec;
    spec.path = "/bin/sh";
    spec.argv = {"sh", "-c", "cat >/dev/null"};  // until we close the pipe
    spec.stdin_fd = fds[0];
    std::string err;
    pid_t pid = host::Spawn(spec, &err);
    // Asked while the open pipe keeps the child running; once Wait has reaped it, the pid has no
    // group to ask for. The pipe is closed before the assertion, so a failure leaves no descriptor
    // open.
    pid_t group = pid > 0 ? getpgid(pid) : -1;
    close(fds[0]);
    close(fds[1]);
    ASSERT_GT(pid, 0) << err;
    EXPECT_EQ(host::Wait(pid), 0);
    EXPECT_EQ(group, start.policy.own_group ? pid : getpgrp());
  }
}

// Under the policy of own groups, nothing a child started outlives it: not
// after its end, not after its time bound.
TEST_F(ProcessTest, OwnGroupIsKilledWithTheChild) {
  static const struct {
    const char* what;
    // Records the pid of the background sleep in the file named by the first argument.
    const char* body;
    int timeout_ms;
    // Killing the leftovers does not alter the status, which was taken from the child before.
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
    // EndsSoon gives up after about 10 s, well before the 30 s of the sleep, so a natural end
    // cannot pass for a kill.
    EXPECT_TRUE(EndsSoon(background));
    // PidIn would otherwise read this pid again in the next case.
    fs::remove(dir_ + "/pid");
  }
}

TEST_F(ProcessTest, ChildDiesWithItsParent) {
  static const struct {
    const char* what;
    bool own_group;
    bool parent_killed;  // else it ends by _exit
  } cases[] = {
      {"own group, parent ends", true, false},
      {"own group, parent killed", true, true},
      {"parent's group, parent killed", false, true},
  };
  // The pid is written before exec and stays valid for the sleep that follows.
  std::string prog = Script("sleeper", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ + "/pid");
    pid_t parent = fork();
    if (parent == 0) {
      host::SetChildPolicy({.own_group = c.own_group, .die_with_parent = true});
      host::SpawnSpec spec;
      spec.path = prog;
      spec.argv = {"sleeper", dir_ + "/pid"};
      std::string err;
      host::Spawn(spec, &err);
      // The parent must not end before the child has recorded its pid, or the test would have no
      // process to look for.
      PidIn(dir_ + "/pid");
      if (c.parent_killed) pause();
      // _exit skips the exit handler that SetChildPolicy registers for own groups, so only the
      // kernel's death signal can end the child.
      _exit(0);  // without waiting: the kernel ends the child
    }
    // Read before the kill, for the same reason: the child must have written its pid while its
    // parent lives.
    pid_t child = PidIn(dir_ + "/pid");
    if (c.parent_killed) kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(EndsSoon(child));
  }
}

TEST_F(ProcessTest, KillCurrentChildGroupEndsTheWaitedChild) {
  pid_t tester = fork();
  if (tester == 0) {
    host::SetChildPolicy({.own_group = true, .die_with_parent = false});
    // The handler that an interrupt would run.
    signal(SIGALRM, [](int) { host::KillCurrentChildGroup(); });
    // The second leaves time for the start: as long as no child group is recorded, the handler's
    // call does nothing.
    alarm(1);
    host::SpawnSpec spec;
    spec.path = Script("hang", "#!/bin/sh\nexec sleep 30\n");
    std::string err;
    // No time bound is given, so 128 + 9 comes from the handler's kill and not from Wait.
    _exit(host::RunAndWait(spec, &err) == 128 + 9 ? 0 : 1);
  }
  int wstatus = 0;
  waitpid(tester, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace
