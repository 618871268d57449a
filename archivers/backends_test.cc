/*
 * Runs RunBackend against small shell scripts that act as back-ends, and once against the real
 * arc. The fixture puts a directory of scripts first in PATH, so the normal lookup finds them, and
 * sends what is passed on to a file that Run reads back. The tests then compare that text and the
 * failure message for the output bound, exit statuses, signals and the time bound.
 */
#include "archivers/backends.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/fd_io.h"
#include "host/process.h"
#include "host/unique_fd.h"
#include "host/whole_file.h"
#include "tests/support/hostile_archives.h"
#include "tests/support/temp_dir.h"

namespace packrat::archivers {
namespace {

// PATH with a directory of fake back-ends in front, for one test.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_EQ(::mkdir((tmp_ / "fake").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp_ / "work").c_str(), 0755), 0);
    const char* path = ::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (tmp_ / "fake" + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Writing a script again under the same name takes effect at once: FindBackend keeps the path,
  // not the content.
  void Fake(const std::string& name, const std::string& script) {
    std::string err;
    ASSERT_TRUE(host::WriteWholeFile(tmp_ / ("fake/" + name), "#!/bin/sh\n" + script, 0755, &err));
  }

  // Runs the back-end; what it passed on lands in *said.
  bool Run(const std::vector<std::string>& argv, uint64_t bound, std::string* said,
           std::string* why) {
    // Truncated for each call, so *said holds the output of this run alone.
    host::UniqueFd out(::open((tmp_ / "said").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    bool ok = RunBackend(argv, tmp_ / "work", bound, out.get(), why);
    std::string err;
    EXPECT_TRUE(host::ReadWholeFile(tmp_ / "said", said, &err)) << err;
    return ok;
  }

  test_support::TempDir tmp_{"backends_test"};
  std::string old_path_;
};

TEST_F(BackendTest, ABackEndLoopingOnAPromptIsKilledAtTheOutputBound) {
  if (host::FindProgram("arc", {"/usr/bin", "/bin"}, false).empty()) GTEST_SKIP() << "no arc";
  // One name twice: arc x loops on its overwrite prompt.
  std::string dup = test_support::PromptLoopArc();
  std::string err, said, why;
  ASSERT_TRUE(host::WriteWholeFile(tmp_ / "dup.arc", dup, 0644, &err));
  EXPECT_FALSE(Run({"arc", "x", tmp_ / "dup.arc"}, 65536, &said, &why));
  // Drain cuts the last piece at the bound, so the count is exact. The bound counts raw bytes and
  // escaping can lengthen them, so equality also needs output with nothing to escape.
  EXPECT_EQ(said.size(), 65536u);
  EXPECT_EQ(why.rfind("said more than 65536 bytes, after \"", 0), 0u) << why;
  EXPECT_NE(why.find("Overwrite it (y/n)?"), std::string::npos) << why;
}

TEST_F(BackendTest, AFailureNamesTheLastLinesEscapedAndOutputPassesEscaped) {
  Fake("talker",
       "printf 'reading\\n\\033]0;owned\\007name\\r\\nwrite error\\nNo space left on device\\n'\n"
       "exit 3\n");
  std::string said, why;
  EXPECT_FALSE(Run({"talker"}, 1 << 20, &said, &why));
  EXPECT_EQ(said, "reading\n^[]0;owned^Gname^M\nwrite error\nNo space left on device\n");
  // Four lines were said and kTailLines is 3, so "reading" is dropped. The tail strips a trailing
  // carriage return before escaping, which is why the ^M seen above is absent here.
  EXPECT_EQ(why,
            "exit status 3, after \"^[]0;owned^Gname / write error / No space left on device\"");

  // A status above 128 is read as a signal: 139 - 128 gives the 11 expected for SEGV.
  static const struct {
    const char* script;
    const char* why;
  } cases[] = {
      {"exit 0\n", ""},
      {"exit 1\n", "exit status 1"},  // nothing said, nothing added
      {"kill -SEGV $$\n", "killed by signal 11"},
      {"echo partial; kill -KILL $$\n", "killed by signal 9, after \"partial\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Fake("quiet", c.script);
    // RunBackend leaves *why alone on success, so the text of an earlier run must not linger.
    why.clear();
    EXPECT_EQ(Run({"quiet"}, 1 << 20, &said, &why), *c.why == '\0');
    EXPECT_EQ(why, c.why);
  }
}

TEST_F(BackendTest, TheTimeBoundHoldsWhileAnOrphanKeepsTheOutputOpen) {
  // The back-end ends at once but leaves a process holding its output: the
  // call ends with the back-end, not with the orphan.
  Fake("leaver", "sleep 30 &\necho done\nexit 0\n");
  // The sleep inherits the pipe, so end of file would come only after 30 s. Watch notices the
  // child's own end instead and drains the pipe once more, which catches "done".
  std::string said, why;
  EXPECT_TRUE(Run({"leaver"}, 1 << 20, &said, &why)) << why;
  EXPECT_EQ(said, "done\n");

  // With exec the sleep takes over the shell's process, so the kill reaches it directly.
  Fake("hanger", "echo waiting\nexec sleep 60\n");
  ::setenv("PACKRAT_BACKEND_TIMEOUT", "1", 1);
  // Under the default bound the sleep would end by itself after 60 s with status 0, and this call
  // would succeed.
  EXPECT_FALSE(Run({"hanger"}, 1 << 20, &said, &why));
  ::unsetenv("PACKRAT_BACKEND_TIMEOUT");
  EXPECT_EQ(why, "timed out after 1 s, after \"waiting\"");
}

}  // namespace
}  // namespace packrat::archivers
