#include "converter/dos/fatal_stop.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "converter/dos/screen.h"

namespace packrat {
namespace {

TEST(FatalDeathTest, StopsWithTheErrorNumber) {
  RecordingScreen screen;
  EXPECT_EXIT(FatalStopErrno(screen, EACCES, {1, 2}), ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(FatalStop(screen, kHeapOverflow, {1, 2}), ::testing::ExitedWithCode(203), "");
}

// The screen is standard error here, where the death test reads it.
TEST(FatalDeathTest, TheCauseComesOnTheLineBeforeTheReport) {
  static const struct {
    const char* cause;
    const char* screen;
  } cases[] = {
      {"cannot create 'RatNotes.Tmp': Permission denied",
       "^packrat: cannot create 'RatNotes.Tmp': Permission denied\nRuntime error 005 at 0002:0002.\n$"},
      // A name in the cause is shown, never obeyed.
      {"cannot enter '\x1b[2J': Permission denied",
       "^packrat: cannot enter '\\^\\[\\[2J': Permission denied\nRuntime error 005 at 0002:0002.\n$"},
      {"", "^Runtime error 005 at 0002:0002.\n$"},
  };
  for (const auto& c : cases) {
    TerminalScreen screen(STDERR_FILENO, /*colour=*/false);
    EXPECT_EXIT(FatalStopErrno(screen, EACCES, {2, 2}, c.cause), ::testing::ExitedWithCode(5), c.screen);
  }
}

}  // namespace
}  // namespace packrat
