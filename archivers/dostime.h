// DOS date and time stamps (as ARC, ZIP and ZOO store them: local wall-clock
// time, two-second steps, 1980 to 2107) to host time.
#pragma once

#include <time.h>

#include <cstdint>

namespace packrat {

/// The host time of DOS `date` and `time`, read as local time. Out-of-range
/// fields normalise as mktime does; a stamp mktime cannot place gives 0.
struct timespec DosTimeToHost(uint16_t date, uint16_t time);

}  // namespace packrat
