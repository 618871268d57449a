#include "converter/dos/fatal_stop.h"

#include <errno.h>

#include <gtest/gtest.h>

#include "converter/dos/screen.h"

namespace packrat {
namespace {

TEST(FatalDeathTest, StopsWithTheErrorNumber) {
  RecordingScreen screen;
  EXPECT_EXIT(FatalStopErrno(screen, EACCES, {1, 2}), ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(FatalStop(screen, kHeapOverflow, {1, 2}), ::testing::ExitedWithCode(203), "");
}

}  // namespace
}  // namespace packrat
