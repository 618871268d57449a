#include "converter/driver/startup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/driver/usage_fixture.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace packrat {
namespace {

TEST(ConverterMain, NoArgumentShowsTheUsageScreenOnly) {
  RecordingScreen screen;
  EXPECT_EQ(ConverterMain({}, nullptr, screen), 0);
  EXPECT_EQ(screen.clears(), 1);
  EXPECT_EQ(screen.text(), testing::UsagePlainText());
}

TEST(ConverterMain, ColourTerminalIsClearedBeforeTheScreen) {
  char path[] = "/tmp/startup_test.XXXXXX";
  host::UniqueFd fd(mkstemp(path));
  ASSERT_TRUE(fd.valid());
  unlink(path);
  {
    TerminalScreen screen(fd.get(), /*colour=*/true);
    EXPECT_EQ(ConverterMain({}, nullptr, screen), 0);
  }
  std::string out(8192, '\0');
  ssize_t n = pread(fd.get(), out.data(), out.size(), 0);
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  EXPECT_TRUE(out.starts_with("\x1b[H\x1b[2J\n\x1b[22;25;97mPackrat  ")) << Printable(out);
  EXPECT_TRUE(out.ends_with("\x1b[22;25;31mNOTE:  -f is REQUIRED!\n\x1b[0m")) << Printable(out);
}

TEST(ConverterMain, HelpAndVersionAnswerOnOutputAndDoNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // "" : the usage screen
  };
  const Case cases[] = {
      {{"--help"}, ""},
      {{"--version"}, VersionLine() + "\n"},
      // Among options that would convert and delete, the host's words still
      // win; the first of them decides.
      {{"-fzip", "-d", "--help", "--version"}, ""},
      {{"-d", "--version", "--help"}, VersionLine() + "\n"},
  };
  for (const Case& c : cases) {
    RecordingScreen screen, out;
    EXPECT_EQ(ConverterMain(c.args, nullptr, screen, nullptr, &out), 0);
    EXPECT_EQ(screen.text(), "");
    EXPECT_EQ(out.text(), c.out.empty() ? testing::UsagePlainText() : c.out);
  }
  EXPECT_TRUE(std::regex_match(VersionLine(), std::regex("packrat [0-9]+\\.[0-9]+\\.[0-9]+")))
      << VersionLine();
}

// The built program, run in an empty directory of its own with its standard
// error and output in files.
class PackratProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/packrat_main_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs packrat with `args`; returns its exit status.
  int Run(const std::vector<std::string>& args) {
    host::UniqueFd in(open("/dev/null", O_RDONLY));
    host::UniqueFd out(open((root_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    host::UniqueFd err(open((root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    host::SpawnSpec child;
    child.path = PACKRAT_BIN_DIR "/packrat";
    child.argv = {"packrat"};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.cwd = work_;
    child.stdin_fd = in.get();
    child.stdout_fd = out.get();
    child.stderr_fd = err.get();
    std::string error;
    int status = host::RunAndWait(child, &error, 30000);
    EXPECT_EQ(error, "");
    return status;
  }
  std::string Slurp(const std::string& name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool WorkIsEmpty() { return fs::is_empty(work_); }

  std::string root_, work_;
};

TEST_F(PackratProgram, NoArgumentShowsThePlainUsageScreen) {
  // Empty elements are no arguments either.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               std::vector<std::string>{"", ""}}) {
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(Slurp("stderr"), testing::UsagePlainText());
    EXPECT_EQ(Slurp("stdout"), "");
    EXPECT_TRUE(WorkIsEmpty());
  }
}

TEST_F(PackratProgram, WithArgumentsRunsAndLeavesNoWorkFiles) {
  EXPECT_EQ(Run({"-fzip", "-tzoo", "-d", "-onlyMy File.zip"}), 0);
  EXPECT_EQ(Slurp("stderr"), "Comment: \nNo such File!\n");
  EXPECT_EQ(Slurp("stdout"), "");
  EXPECT_TRUE(WorkIsEmpty());
}

TEST_F(PackratProgram, HelpAndVersionGoToStandardOutputAndTouchNothing) {
  // An archive that a conversion with -d would replace: it must stay.
  { std::ofstream(work_ + "/OLD.ZIP") << "not converted"; }
  EXPECT_EQ(Run({"-fzip", "-tzoo", "-d", "--help"}), 0);
  EXPECT_EQ(Slurp("stdout"), testing::UsagePlainText());
  EXPECT_EQ(Slurp("stderr"), "");
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(Slurp("stdout"), VersionLine() + "\n");
  EXPECT_EQ(Slurp("stderr"), "");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(work_), fs::directory_iterator()),
            std::vector<fs::path>{work_ + "/OLD.ZIP"});
}

TEST_F(PackratProgram, OtherSpellingsOfHelpAreIgnoredLikeAnyUnknownArgument) {
  for (const char* arg : {"--HELP", "-help", "--help=x", "--Version"}) {
    EXPECT_EQ(Run({arg}), 0) << arg;
    EXPECT_EQ(Slurp("stderr"), "Comment: \nNo such File!\n") << arg;
    EXPECT_EQ(Slurp("stdout"), "") << arg;
  }
}

}  // namespace
}  // namespace packrat
