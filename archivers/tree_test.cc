/*
 * Runs scratch directory setup and teardown against a real file system. Each test puts a file in
 * `outside`, next to the scratch directory, and plants links to `outside` within or in place of
 * that directory. If clearing ever went through a link, `outside/keep` would vanish, so its
 * survival is the last check. Destructors do part of the work under test, hence the inner blocks
 * that end before the final expectations.
 */
#include "archivers/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/whole_file.h"
#include "tests/support/temp_dir.h"

namespace packrat::archivers {
namespace {

// Uses lstat, so a link counts as present itself, even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void Write(const std::string& path) {
  std::string err;
  ASSERT_TRUE(host::WriteWholeFile(path, "x", 0600, &err)) << err;
}

// A tree as a back-end may leave it: nested directories, a directory it gave
// no permissions, and links out of the scratch directory.
void Litter(const std::string& dir, const std::string& outside) {
  ASSERT_EQ(::mkdir((dir + "/a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/a/b").c_str(), 0700), 0);
  Write(dir + "/a/b/f");
  Write(dir + "/top");
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/a/dirlink").c_str()), 0);
  // Comes last because nothing could be created in `a/b` afterwards without privileges. Clearing
  // must then get past EACCES, which OpenDirAt does by setting mode 0700 and opening again.
  ASSERT_EQ(::chmod((dir + "/a/b").c_str(), 0), 0);
}

TEST(ScratchDirTest, GoesWithAllItHoldsAndFollowsNoLink) {
  test_support::TempDir tmp("tree_test");
  ASSERT_EQ(::mkdir((tmp / "outside").c_str(), 0700), 0);
  Write(tmp / "outside/keep");
  std::string path;
  {
    ScratchDir scratch;
    std::string err;
    ASSERT_TRUE(scratch.Make(tmp.path(), &err)) << err;
    path = scratch.path();
    Litter(path, tmp / "outside");
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(tmp / "outside/keep"));
}

TEST(ScratchDirTest, ReuseEmptiesAndKeepsTheDirectoriesDirectlyInIt) {
  test_support::TempDir tmp("tree_test");
  ASSERT_EQ(::mkdir((tmp / "outside").c_str(), 0700), 0);
  Write(tmp / "outside/keep");
  std::string dir = tmp / "scratch";
  std::string err;
  ASSERT_TRUE(MakeOrTakeDir(dir, &err)) << err;
  Litter(dir, tmp / "outside");
  {
    ScratchDir scratch;
    ASSERT_TRUE(scratch.Reuse(dir, &err)) << err;  // a dirty one is emptied first
    EXPECT_FALSE(Exists(dir + "/top"));
    EXPECT_FALSE(Exists(dir + "/link"));
    // Only the top level is kept: `a` stays, but is cleared with keep_dirs false, so its
    // subdirectory goes.
    EXPECT_FALSE(Exists(dir + "/a/b"));
    EXPECT_TRUE(Exists(dir + "/a"));
    Write(dir + "/a/new");
    Write(dir + "/new");
  }
  EXPECT_TRUE(Exists(dir + "/a"));
  EXPECT_FALSE(Exists(dir + "/a/new"));
  EXPECT_FALSE(Exists(dir + "/new"));
  EXPECT_TRUE(Exists(tmp / "outside/keep"));
}

TEST(ScratchDirTest, ReuseRefusesALink) {
  test_support::TempDir tmp("tree_test");
  ASSERT_EQ(::mkdir((tmp / "outside").c_str(), 0700), 0);
  Write(tmp / "outside/keep");
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "scratch").c_str()), 0);
  ScratchDir scratch;
  std::string err;
  EXPECT_FALSE(scratch.Reuse(tmp / "scratch", &err));
  EXPECT_NE(err.find("not a directory"), std::string::npos) << err;
  // Returns nothing, so the surviving file is the only evidence that the link was refused here
  // too.
  EmptyDir(tmp / "scratch");
  EXPECT_TRUE(Exists(tmp / "outside/keep"));
}

}  // namespace
}  // namespace packrat::archivers
