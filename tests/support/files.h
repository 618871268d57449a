// Small helpers that many tests share: a whole file in and out, and a local
// wall-clock time as DOS archives store them.
#pragma once

#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace test_support {

/// The bytes of the file `path`; "" when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Makes (or truncates) the file `path` holding `data`.
inline void Spit(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

/// Seconds since the epoch of a local date and time.
inline time_t LocalTime(int year, int month, int day, int hour, int min, int sec) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace test_support
