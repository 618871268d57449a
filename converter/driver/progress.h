// The run's progress count "[123/1000]" for a person watching a terminal:
// written at the right edge of the line that names the file, so that the
// line's own text stays as it is, and only on a terminal (a redirected
// screen, a file or a pipe, never gets it).
#pragma once

#include <cstddef>
#include <string>

namespace packrat {

/// Where the count goes: a terminal `width` columns wide; 0: nowhere.
struct ProgressDisplay {
  int width = 0;
};

/// The display for the screen on `fd`: its width when `fd` is a terminal and
/// TERM is set and not "dumb" (80 when the terminal gives no width), else 0.
ProgressDisplay ProgressDisplayFor(int fd);

/// The bytes that put "[done/total]" at the right edge of a line of which
/// `used` columns are taken: a move of the cursor to the count's column, then
/// the count. "" when the display is nowhere or the count would not fit
/// behind the text with a blank between.
std::string ProgressText(const ProgressDisplay& display, size_t used, int done, int total);

}  // namespace packrat
