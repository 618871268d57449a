/*
 * Packs one wall-clock time into DOS fields and reads the result back through localtime_r, so the
 * test holds in any time zone.
 */
#include "archivers/dostime.h"

#include <gtest/gtest.h>

namespace packrat {
namespace {

TEST(DosTimeTest, ConvertsLocalWallClockTime) {
  // 1989-06-15 13:45:22
  uint16_t date = static_cast<uint16_t>(((1989 - 1980) << 9) | (6 << 5) | 15);
  // Seconds are stored halved: 11 means 22.
  uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | 11);
  time_t t = DosTimeToHost(date, time).tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year, 89);
  EXPECT_EQ(tm.tm_mon, 5);
  EXPECT_EQ(tm.tm_mday, 15);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_min, 45);
  EXPECT_EQ(tm.tm_sec, 22);
}

}  // namespace
}  // namespace packrat
