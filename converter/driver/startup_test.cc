#include "converter/driver/startup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archivers/standin_table.h"
#include "tests/support/usage_fixture.h"
#include "host/process.h"
#include "converter/dos/screen.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

extern char** environ;

namespace packrat {
namespace {

// The archiver directory: the environment's when it names a directory, else
// "../libexec/packrat" beside the running executable.
TEST(DefaultArchiverDir, ComesFromTheEnvironmentOrTheExecutable) {
  test_support::TempDir root("startup_test");
  std::string arch = root / "arch";
  fs::create_directory(arch);
  std::string file = root / "file";
  test_support::Spit(file, "x");
  // "../libexec/packrat" from the directory of the running executable.
  std::string beside = fs::read_symlink("/proc/self/exe").parent_path().parent_path().string() +
                       "/libexec/packrat";
  std::string set = "PACKRAT_ARCHIVERS=" + arch;
  std::string not_dir = "PACKRAT_ARCHIVERS=" + file;
  char* with_dir[] = {set.data(), nullptr};
  char* with_file[] = {not_dir.data(), nullptr};
  char* without[] = {nullptr};
  EXPECT_EQ(DefaultArchiverDir("x", with_dir), fs::canonical(arch).string());
  EXPECT_EQ(DefaultArchiverDir("x", with_file), beside);
  EXPECT_EQ(DefaultArchiverDir("x", without), beside);
  // A relative setting is made absolute from the current directory.
  fs::path old = fs::current_path();
  fs::create_directory(root / "sub");
  fs::current_path(root / "sub");
  std::string rel = "PACKRAT_ARCHIVERS=../arch";
  char* with_rel[] = {rel.data(), nullptr};
  EXPECT_EQ(DefaultArchiverDir("x", with_rel), fs::canonical(arch).string());
  fs::current_path(old);
}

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
      // What DOS and Unix users type for help, in any letter case.
      {{"-h"}, ""},
      {{"-H"}, ""},
      {{"-?"}, ""},
      {{"/?"}, ""},
      {{"-help"}, ""},
      {{"-HeLP"}, ""},
      {{"-fzip", "-tzoo", "-d", "/?"}, ""},
      {{"-d", "-?", "--version"}, ""},
      {{"-fzpi", "-d", "-h"}, ""},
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
    root_ = temp_.path();
    work_ = root_ + "/work";
    fs::create_directory(work_);
  }

  // Runs packrat with `args` in the plain test environment, PACKRAT_ARCHIVERS
  // set to `archivers` when given, and `extra_env` added; returns its exit
  // status and keeps its screen (standard error) and standard output.
  int Run(const std::vector<std::string>& args, const std::string& archivers = "",
          const std::vector<std::string>& extra_env = {}) {
    test_support::RunOptions options;
    if (!archivers.empty()) options.env.push_back("PACKRAT_ARCHIVERS=" + archivers);
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    options.separate_error = true;
    options.timeout_ms = 30000;
    std::vector<std::string> argv = {PACKRAT_BIN_DIR "/packrat"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunResult r = test_support::RunProgram(argv, work_, options);
    screen_ = r.error;
    out_ = r.output;
    return r.status;
  }
  const std::string& Screen() const { return screen_; }
  const std::string& Out() const { return out_; }
  std::string Slurp(const std::string& name) { return test_support::Slurp(root_ + "/" + name); }
  bool WorkIsEmpty() { return fs::is_empty(work_); }
  // Every file of the work directory and its bytes.
  std::map<std::string, std::string> WorkFiles() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(work_)) {
      files[e.path().filename().string()] = test_support::Slurp(e.path().string());
    }
    return files;
  }
  // The test archivers (testdata/fake_archiver.sh under every name; their
  // archives are tar files) in a directory of their own; returns it.
  std::string MakeFakeArchivers() {
    std::string fakes = root_ + "/fakes";
    fs::create_directory(fakes);
    std::string fake = PACKRAT_SOURCE_DIR "/converter/driver/testdata/fake_archiver.sh";
    for (const std::string& name : archivers::StandinNames()) {
      fs::create_symlink(fake, fakes + "/" + name);
    }
    return fakes;
  }
  // A fake archive at `path` holding one member `member`.
  void MakeFakeArchive(const std::string& path, const std::string& member) {
    std::string stage = root_ + "/stage";
    fs::create_directory(stage);
    test_support::Spit(stage + "/" + member, "data of " + member);
    test_support::RunResult tar = test_support::RunProgram({"tar", "-cf", path, "-C", stage, member}, root_);
    ASSERT_EQ(tar.status, 0) << tar.output;
    fs::remove_all(stage);
  }

  test_support::TempDir temp_{"packrat_main_test"};
  std::string root_, work_, screen_, out_;
};

TEST_F(PackratProgram, NoArgumentShowsThePlainUsageScreen) {
  // Empty elements, and elements of nothing but blanks (a script's "$OPTS"),
  // are no arguments either.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"", ""},
        std::vector<std::string>{" "}, std::vector<std::string>{"\t", "  ", ""}}) {
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(Screen(), testing::UsagePlainText());
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(WorkIsEmpty());
  }
}

TEST_F(PackratProgram, WithArgumentsRunsAndLeavesNoWorkFiles) {
  EXPECT_EQ(Run({"-fzip", "-tzoo", "-d", "-onlyMy File.zip"}), 0);
  EXPECT_EQ(Screen(), "Comment: \nNo such File!\n");
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(WorkIsEmpty());
}

TEST_F(PackratProgram, HelpAndVersionGoToStandardOutputAndTouchNothing) {
  // An archive that a conversion with -d would replace: it must stay.
  { std::ofstream(work_ + "/OLD.ZIP") << "not converted"; }
  EXPECT_EQ(Run({"-fzip", "-tzoo", "-d", "--help"}), 0);
  EXPECT_EQ(Out(), testing::UsagePlainText());
  EXPECT_EQ(Screen(), "");
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(Out(), VersionLine() + "\n");
  EXPECT_EQ(Screen(), "");
  for (const char* help : {"-h", "-?", "/?", "-help", "-HELP"}) {
    EXPECT_EQ(Run({"-fzip", "-tzoo", "-d", help}), 0) << help;
    EXPECT_EQ(Out(), testing::UsagePlainText()) << help;
    EXPECT_EQ(Screen(), "") << help;
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(work_), fs::directory_iterator()),
            std::vector<fs::path>{work_ + "/OLD.ZIP"});
}

TEST_F(PackratProgram, OtherSpellingsOfHelpAreIgnoredLikeAnyUnknownArgument) {
  for (const char* arg : {"--HELP", "--help=x", "--Version", "-hh", "/h", "?", "-/?"}) {
    EXPECT_EQ(Run({arg}), 0) << arg;
    EXPECT_EQ(Screen(), "Comment: \nNo such File!\n") << arg;
    EXPECT_EQ(Out(), "") << arg;
  }
}

TEST_F(PackratProgram, UnknownArgumentWithDeleteConvertsNothing) {
  std::string fakes = MakeFakeArchivers();
  std::vector<std::string> env = {"FAKE_LOG=" + root_ + "/log"};
  MakeFakeArchive(work_ + "/GAMES.ARC", "GAMES.EXE");
  MakeFakeArchive(work_ + "/TOOLS.ARC", "TOOLS.EXE");
  const std::map<std::string, std::string> before = WorkFiles();
  const std::string tail = "': nothing converted (without -D it would be ignored)\n";
  const struct {
    std::vector<std::string> args;
    std::string screen;
  } cases[] = {
      {{"-fzpi", "-tzoo", "-d"}, "packrat: unknown option '-fzpi" + tail},
      {{"-D", "-x", "-FZIP", "foo.arc"},
       "packrat: unknown option '-x" + tail + "packrat: unknown option 'foo.arc" + tail},
      {{"-d", "-c5"}, "packrat: unknown option '-c5" + tail},
      // The argument is shown, never sent to the terminal.
      {{"-d", "-\x1b[2J"}, "packrat: unknown option '-^[[2J" + tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args, fakes, env), kExitUnknownWithDelete) << c.args[0];
    EXPECT_EQ(Screen(), c.screen);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(WorkFiles(), before);
  }
  EXPECT_EQ(Slurp("log"), "");  // no archiver ever ran

  // Without -D the unknown argument stays ignored: ARC to ZOO, all kept.
  EXPECT_EQ(Run({"-fzpi", "-tzoo"}, fakes, env), 0);
  EXPECT_EQ(Screen().find("unknown"), std::string::npos) << Screen();
  std::map<std::string, std::string> after = WorkFiles();
  EXPECT_EQ(after.count("GAMES.ZOO") + after.count("TOOLS.ZOO"), 2u);
  EXPECT_EQ(after["GAMES.ARC"], before.at("GAMES.ARC"));
  EXPECT_EQ(after["TOOLS.ARC"], before.at("TOOLS.ARC"));
}

TEST(InProcessStandins, OnlyNamesThatAreOurOwnProgram) {
  const std::string own = PACKRAT_ARCHIVERS_BUILD_DIR "/standin";
  std::vector<std::string> names;
  for (const auto& [name, fn] : InProcessStandins(PACKRAT_ARCHIVERS_BUILD_DIR, own)) {
    names.push_back(name);
  }
  std::vector<std::string> every = archivers::StandinNames();
  std::sort(every.begin(), every.end());
  EXPECT_EQ(names, every);

  // A directory of someone else's programs: a script and a copy of ours are
  // spawned, a link to ours runs in-process.
  test_support::TempDir temp("inprocess_test");
  const std::string& dir = temp.path();
  std::ofstream(dir + "/pkzip") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir + "/pkzip", fs::perms::owner_all);
  fs::copy_file(own, dir + "/zoo");
  fs::create_symlink(own, dir + "/pkxarc");
  auto programs = InProcessStandins(dir, own);
  EXPECT_EQ(programs.size(), 1u);
  EXPECT_TRUE(programs.count("pkxarc"));
  EXPECT_TRUE(InProcessStandins(dir, dir + "/missing").empty());
}

// The stand-ins inside the converter and the same stand-ins spawned (from a
// copy of the program, which is not our own) leave the same files, say the
// same and end the same, for a good and for a broken archive.
TEST_F(PackratProgram, InProcessStandinsActAsSpawnedOnes) {
  std::vector<std::string> path = host::AbsolutePathDirs(getenv("PATH"));
  for (const char* tool : {"arc", "nomarch", "zip", "unzip"}) {
    if (host::FindProgram(tool, path, false).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string copies = root_ + "/copies";
  fs::create_directory(copies);
  fs::copy_file(PACKRAT_ARCHIVERS_BUILD_DIR "/standin", copies + "/standin");
  for (const std::string& n : archivers::StandinNames()) {
    fs::create_symlink("standin", copies + "/" + n);
  }
  const std::string members = root_ + "/members";
  fs::create_directory(members);
  std::ofstream(members + "/README.TXT") << std::string(3000, 'r') << "\r\n";
  std::ofstream(members + "/DATA.BIN", std::ios::binary) << std::string("\x00\x01\xff\x02", 4) << "tail";
  test_support::RunResult arc =
      test_support::RunProgram({"arc", "a", root_ + "/GOOD.ARC", "README.TXT", "DATA.BIN"}, members);
  ASSERT_EQ(arc.status, 0) << arc.output;
  std::string good = Slurp("GOOD.ARC");

  struct Outcome {
    int status;
    std::string screen;
    std::map<std::string, std::string> files;  // work directory, ZIPs unpacked
    bool operator==(const Outcome&) const = default;
  };
  auto convert = [&](const std::string& archive, const std::string& archivers) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    std::ofstream(work_ + "/GOOD.ARC", std::ios::binary) << archive;
    Outcome o;
    o.status = Run({"-Q", "-D"}, archivers);
    o.screen = Screen();
    for (const auto& e : fs::directory_iterator(work_)) {
      std::string name = e.path().filename().string();
      o.files[name] = Slurp("work/" + name);
      if (!name.ends_with(".ZIP")) continue;
      fs::create_directory(root_ + "/out");
      // The ZIP's dates may differ; its members and unzip's verdict may not.
      int unzip = test_support::RunProgram({"unzip", "-q", e.path().string(), "-d", root_ + "/out"}, root_).status;
      o.files[name] = "unzip status " + std::to_string(unzip);
      for (const auto& m : fs::directory_iterator(root_ + "/out")) {
        o.files[name + ":" + m.path().filename().string()] = Slurp("out/" + m.path().filename().string());
      }
      fs::remove_all(root_ + "/out");
    }
    return o;
  };
  for (const std::string& archive : {good, good.substr(0, good.size() / 2)}) {
    Outcome inside = convert(archive, "");
    Outcome spawned = convert(archive, copies);
    EXPECT_EQ(inside.status, archive == good ? 0 : 1);
    EXPECT_EQ(inside.status, spawned.status);
    EXPECT_EQ(inside.screen, spawned.screen);
    EXPECT_EQ(inside.files, spawned.files);
    EXPECT_EQ(inside.files.count("GOOD.ARC"), archive == good ? 0u : 1u);
    EXPECT_EQ(inside.files.count("GOOD.ZIP:README.TXT"), archive == good ? 1u : 0u);
  }
}

}  // namespace
}  // namespace packrat
