/*
 * Checks the splitting and joining of paths, and with them the wording of ErrnoMessage, once with
 * an error number passed in and once with the one left in errno.
 */
#include "host/paths.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace host {
namespace {

TEST(PathsTest, SplitsAndJoinsAtTheLastSlash) {
  // Both halves of one cut stand in a row.
  static const struct {
    const char* path;
    const char* dir;
    const char* last;
  } cases[] = {
      {"FOO.ARC", ".", "FOO.ARC"},
      {"/tmp/dl/FOO.ARC", "/tmp/dl", "FOO.ARC"},
      {"/FOO.ARC", "/", "FOO.ARC"},
      {"Convert.Tmp/", "Convert.Tmp", ""},
      {"a/b/c", "a/b", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
  }
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("/", "x"), "/x");
  EXPECT_EQ(JoinPath("d", "x"), "d/x");
  EXPECT_EQ(JoinPath("d/", "x"), "d/x");
}

TEST(ErrorsTest, NamesWhatFailedItsSubjectAndTheCause) {
  EXPECT_EQ(ErrnoMessage("create", "RatNotes.Tmp", EACCES),
            "cannot create 'RatNotes.Tmp': Permission denied");
  // Set right before the call, since the two-argument form has only errno to go by.
  errno = ENOENT;
  EXPECT_EQ(ErrnoMessage("open", "x"), "cannot open 'x': No such file or directory");
}

}  // namespace
}  // namespace host
