#include "archivers/dostime.h"

namespace packrat {

struct timespec DosTimeToHost(uint16_t date, uint16_t time) {
  struct tm tm = {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);  // out-of-range fields (day 0 and the like) normalise
  return {t == static_cast<time_t>(-1) ? 0 : t, 0};
}

}  // namespace packrat
