#include "converter/driver/progress.h"

#include <sys/ioctl.h>

#include "converter/dos/screen.h"

namespace packrat {

ProgressDisplay ProgressDisplayFor(int fd) {
  // Moving the cursor needs a terminal that knows ANSI sequences.
  if (!TerminalScreen::KnowsAnsi(fd)) return {};
  struct winsize ws = {};
  int width = ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  return {width};
}

std::string ProgressText(const ProgressDisplay& display, size_t used, int done, int total) {
  if (display.width <= 0) return "";
  // Appended piece by piece: GCC 12 misreads "[" + std::to_string(...) at -O3.
  std::string count = "[";
  count += std::to_string(done);
  count += '/';
  count += std::to_string(total);
  count += ']';
  // The last column is left free: a terminal that wraps there would start
  // a line of its own.
  size_t width = static_cast<size_t>(display.width);
  if (used + 1 + count.size() >= width) return "";
  size_t column = width - count.size();  // counted from 1
  std::string text = "\x1b[";
  text += std::to_string(column);
  text += 'G';
  text += count;
  return text;
}

}  // namespace packrat
