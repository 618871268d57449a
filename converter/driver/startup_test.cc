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

#include "tests/support/usage_fixture.h"
#include "host/process.h"
#include "converter/dos/screen.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"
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

  // Runs packrat with `args` and the test's environment, PACKRAT_ARCHIVERS
  // set to `archivers` when given; returns its exit status.
  int Run(const std::vector<std::string>& args, const std::string& archivers = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("PACKRAT_ARCHIVERS=")) env.push_back(*e);
    }
    if (!archivers.empty()) env.push_back("PACKRAT_ARCHIVERS=" + archivers);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    host::UniqueFd in(open("/dev/null", O_RDONLY));
    host::UniqueFd out(open((root_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    host::UniqueFd err(open((root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    host::SpawnSpec child;
    child.path = PACKRAT_BIN_DIR "/packrat";
    child.argv = {"packrat"};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.cwd = work_;
    child.envp = envp.data();
    child.stdin_fd = in.get();
    child.stdout_fd = out.get();
    child.stderr_fd = err.get();
    std::string error;
    int status = host::RunAndWait(child, &error, 30000);
    EXPECT_EQ(error, "");
    return status;
  }
  std::string Slurp(const std::string& name) { return test_support::Slurp(root_ + "/" + name); }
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

TEST(InProcessStandins, OnlyNamesThatAreOurOwnProgram) {
  const std::string own = PACKRAT_ARCHIVERS_BUILD_DIR "/standin";
  std::vector<std::string> names;
  for (const auto& [name, fn] : InProcessStandins(PACKRAT_ARCHIVERS_BUILD_DIR, own)) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pak", "pkarc", "pkpak", "pkunpak", "pkxarc", "pkzip",
                                             "zoo"}));

  // A directory of someone else's programs: a script and a copy of ours are
  // spawned, a link to ours runs in-process.
  char tmpl[] = "/tmp/inprocess_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/pkzip") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir + "/pkzip", fs::perms::owner_all);
  fs::copy_file(own, dir + "/zoo");
  fs::create_symlink(own, dir + "/pkxarc");
  auto programs = InProcessStandins(dir, own);
  EXPECT_EQ(programs.size(), 1u);
  EXPECT_TRUE(programs.count("pkxarc"));
  EXPECT_TRUE(InProcessStandins(dir, dir + "/missing").empty());
  fs::remove_all(dir);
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
  for (const char* n : {"pkxarc", "pkunpak", "pkarc", "pkpak", "pkzip", "zoo", "pak"}) {
    fs::create_symlink("standin", copies + "/" + n);
  }
  const std::string members = root_ + "/members";
  fs::create_directory(members);
  std::ofstream(members + "/README.TXT") << std::string(3000, 'r') << "\r\n";
  std::ofstream(members + "/DATA.BIN", std::ios::binary) << std::string("\x00\x01\xff\x02", 4) << "tail";
  host::UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  host::SpawnSpec arc;
  arc.path = host::FindProgram("arc", path, false);
  arc.argv = {"arc", "a", root_ + "/GOOD.ARC", "README.TXT", "DATA.BIN"};
  arc.cwd = members;
  arc.stdin_fd = arc.stdout_fd = arc.stderr_fd = null_fd.get();
  std::string err;
  ASSERT_EQ(host::RunAndWait(arc, &err), 0) << err;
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
    o.screen = Slurp("stderr");
    for (const auto& e : fs::directory_iterator(work_)) {
      std::string name = e.path().filename().string();
      o.files[name] = Slurp("work/" + name);
      if (!name.ends_with(".ZIP")) continue;
      fs::create_directory(root_ + "/out");
      host::SpawnSpec unzip;
      unzip.path = host::FindProgram("unzip", path, false);
      unzip.argv = {"unzip", "-q", e.path().string(), "-d", root_ + "/out"};
      unzip.stdin_fd = unzip.stdout_fd = unzip.stderr_fd = null_fd.get();
      // The ZIP's dates may differ; its members and unzip's verdict may not.
      o.files[name] = "unzip status " + std::to_string(host::RunAndWait(unzip, &err));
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
