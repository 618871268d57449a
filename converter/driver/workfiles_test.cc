#include "converter/driver/workfiles.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace packrat {
namespace {

TEST(WithoutExtension, DropsOnlyTheLastComponentsExtension) {
  struct {
    const char* entry;
    const char* base;
    const char* ext;
  } cases[] = {
      {"/dl/FOO.ARC", "/dl/FOO", ".ARC"},
      {"/dl/A.C", "/dl/A", ".C"},
      {"/dl/README", "/dl/README", ""},
      {"/dl/notes.markdown", "/dl/notes", ".markdown"},
      {"/dl/old.game.zip", "/dl/old.game", ".zip"},
      {"/dl/.profile", "/dl/.profile", ""},
      {"/d.l/README", "/d.l/README", ""},
      {"sub/DEEP.ARC", "sub/DEEP", ".ARC"},
      {"X.ZIP", "X", ".ZIP"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutExtension(c.entry), c.base) << c.entry;
    EXPECT_EQ(ExtensionOf(c.entry), c.ext) << c.entry;
  }
}

TEST(FileState, WrittenSinceSeesANewOrChangedFile) {
  test_support::TempDir temp("workfiles_test");
  const std::string& dir = temp.path();
  std::string path = dir + "/A.ZIP";
  FileState missing = StateOf(path);
  EXPECT_FALSE(missing.exists);
  std::ofstream(path) << "one";
  FileState first = StateOf(path);
  EXPECT_TRUE(first.exists && first.regular);
  EXPECT_TRUE(WrittenSince(missing, first));
  EXPECT_FALSE(WrittenSince(first, StateOf(path)));
  EXPECT_TRUE(SameFile(first, StateOf(path)));
  // Replaced by rename: another inode, even with the same size.
  std::ofstream(dir + "/new") << "two";
  fs::rename(dir + "/new", path);
  EXPECT_TRUE(WrittenSince(first, StateOf(path)));
  EXPECT_FALSE(SameFile(first, StateOf(path)));
  EXPECT_FALSE(WrittenSince(first, missing));
}

TEST(CheckWorkDirectory, OnlyOurOwnEmptyDirectoriesServe) {
  test_support::TempDir temp("workfiles_test");
  const std::string& dir = temp.path();
  std::string work = dir + "/Convert.Tmp";
  auto problem = [&] {
    std::string err;
    return CheckWorkDirectory(dir, "Convert.Tmp", "Convert.Tmp", &err) ? "" : err;
  };
  EXPECT_EQ(problem(), "");
  fs::create_directories(work + "/Convert.Tmp");
  EXPECT_EQ(problem(), "");
  std::ofstream(work + "/Convert.Tmp/x") << "x";
  EXPECT_NE(problem(), "");
  fs::remove(work + "/Convert.Tmp/x");
  fs::create_directory(work + "/sub");
  EXPECT_NE(problem(), "");
  fs::remove(work + "/sub");
  fs::create_directory(dir + "/convert.tmp");
  EXPECT_NE(problem(), "");
  fs::remove(dir + "/convert.tmp");
  fs::remove_all(work);
  fs::create_directory_symlink(dir, work);
  EXPECT_NE(problem(), "");
}

TEST(EmptyDirectory, RemovesAllButTheKeptDirectoryWithoutFollowingLinks) {
  test_support::TempDir temp("workfiles_test");
  const std::string& dir = temp.path();
  std::string work = dir + "/work";
  fs::create_directories(work + "/keep");
  fs::create_directories(work + "/sub/deeper");
  std::ofstream(work + "/sub/deeper/f") << "f";
  std::ofstream(work + "/keep/k") << "k";
  fs::create_directory(dir + "/outside");
  std::ofstream(dir + "/outside/o") << "o";
  fs::create_directory_symlink(dir + "/outside", work + "/link");
  std::string err;
  EXPECT_TRUE(EmptyDirectory(work, "keep", &err)) << err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"keep"}));
  EXPECT_TRUE(fs::exists(work + "/keep/k"));
  EXPECT_TRUE(fs::exists(dir + "/outside/o"));
}

TEST(EmptyDirectory, OpensUpReadOnlyDirectoriesOfAnOrdinaryUser) {
  // Root may delete anything; an ordinary user needs the directories opened.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string tmp = test_support::MakeTempDir("workfiles_ro");
    if (tmp.empty()) _exit(3);
    std::string work = tmp + "/work";
    fs::create_directories(work + "/ro/deeper");
    std::ofstream(work + "/ro/deeper/f") << "f";
    chmod((work + "/ro/deeper").c_str(), 0555);
    chmod((work + "/ro").c_str(), 0555);
    std::string err;
    bool emptied = EmptyDirectory(work, "", &err) && fs::is_empty(work);
    test_support::RemoveTree(tmp);
    _exit(emptied ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace packrat
