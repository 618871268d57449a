/*
 * Builds a board, a bin directory and a link to the board, then gives BatchDirs PATH values that
 * spell the board in different ways and compares the whole resulting list, so order and omissions
 * both count.
 */
#include "listupdater/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lstup {
namespace {

TEST(BatchDirs, TheBoardsDirectoryIsSkippedHoweverItIsSpelt) {
  test_support::TempDir tmp("lstup_batch");
  const std::string board = tmp / "board", bin = tmp / "bin";
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  // The link has its own inode, but stat follows it, so `link` and `link/` both compare equal to
  // the board.
  ASSERT_EQ(::symlink(board.c_str(), (tmp / "link").c_str()), 0);
  const struct {
    std::string path;
    std::vector<std::string> want;
  } cases[] = {
      {bin + ":" + board, {bin}},
      {board + "/:" + bin, {bin}},
      {tmp / "link" + ":" + tmp / "link/" + ":" + bin, {bin}},
      {board + "/.:" + tmp.path() + "//board:" + bin + "/../board:" + bin, {bin}},
      // Relative entries never count; a missing directory is kept (nothing
      // runs from it).
      {".::board:" + tmp / "gone" + ":" + bin, {tmp / "gone", bin}},
      {bin + ":/usr/bin", {bin, "/usr/bin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchDirs(c.path.c_str(), board), c.want) << c.path;
  // getenv gives null for an unset PATH, which must yield an empty list.
  EXPECT_EQ(BatchDirs(nullptr, board), std::vector<std::string>{});
}

}  // namespace
}  // namespace lstup
