/*
 * Checks the cursor move and count that ProgressText builds, and that descriptors other than
 * terminals get no display.
 */
#include "converter/driver/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/unique_fd.h"

namespace packrat {
namespace {

TEST(ProgressText, StandsAtTheRightEdgeWhenItFitsBehindTheText) {
  static const struct {
    int width;
    // "[1/3]" takes 5 of 80 columns, so it starts at 75 and ends at 79. With 73 used, 73 + 1 + 5
    // is below 80 and fits; 74 reaches 80 and gives nothing.
    size_t used;
    int done, total;
    const char* want;
  } cases[] = {
      {80, 41, 1, 3, "\x1b[75G[1/3]"},
      {100, 12, 123, 1000, "\x1b[90G[123/1000]"},
      // A blank between text and count, and the last column left free.
      {80, 73, 1, 3, "\x1b[75G[1/3]"},
      {80, 74, 1, 3, ""},
      {80, 200, 1, 3, ""},
      {0, 10, 1, 3, ""},  // no terminal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText({c.width}, c.used, c.done, c.total), c.want) << c.width << " " << c.used;
  }
}

TEST(ProgressDisplayFor, NothingButATerminalGetsTheCount) {
  host::UniqueFd file(open("/dev/null", O_WRONLY | O_CLOEXEC));
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  host::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  EXPECT_EQ(ProgressDisplayFor(file.get()).width, 0);
  EXPECT_EQ(ProgressDisplayFor(write_end.get()).width, 0);
  // The fallback width of 80 must not apply to a descriptor that is not open.
  EXPECT_EQ(ProgressDisplayFor(-1).width, 0);
}

}  // namespace
}  // namespace packrat
