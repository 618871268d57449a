/*
 * Checks the name splitting against a table of paths, then follows one real file through creation,
 * replacement and removal, comparing a snapshot from each stage with the first one.
 */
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
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
  // the next snapshot sees all 3 bytes.
  std::ofstream(path) << "one";
  FileState first = StateOf(path);
  EXPECT_TRUE(first.exists && first.regular);
  EXPECT_TRUE(WrittenSince(missing, first));
  EXPECT_FALSE(WrittenSince(first, StateOf(path)));
  EXPECT_TRUE(SameFile(first, StateOf(path)));
  // Replaced by rename: another inode, even with the same size.
  std::ofstream(dir + "/new") << "two";
  // Both files exist until the rename, so they cannot share an inode number; the size stays 3,
  // which leaves the inode as the sure sign of the change.
  fs::rename(dir + "/new", path);
  EXPECT_TRUE(WrittenSince(first, StateOf(path)));
  EXPECT_FALSE(SameFile(first, StateOf(path)));
  // A file that has gone was not written, whatever it was before.
  EXPECT_FALSE(WrittenSince(first, missing));
}

}  // namespace
}  // namespace packrat
