#include "converter/dos/screen.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/fd_io.h"

namespace packrat {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string ColourSequence(int colour) {
  if (colour == 7) return "\x1b[0m";
  int fg = colour & 0x0f;
  bool blink = colour > 15;
  int code = (fg < 8 ? 30 : 90) + kPcToAnsi[fg & 7];
  // 22/25 clear bold and blink left by an earlier colour; the background is
  // left alone.
  std::string seq = "\x1b[22;";
  seq += blink ? "5;" : "25;";
  seq += std::to_string(code);
  seq += 'm';
  return seq;
}

bool TerminalScreen::KnowsAnsi(int fd) {
  if (fd < 0 || !::isatty(fd)) return false;
  const char* term = ::getenv("TERM");
  return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

bool TerminalScreen::WantsColour(int fd) {
  if (!KnowsAnsi(fd)) return false;
  // Set and not empty turns colour off; an empty value counts as unset.
  const char* no_color = ::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

void TerminalScreen::Put(std::string_view bytes) {
  // A closed or full screen (a pager that quit, a full disk under a
  // redirection) must not stop a run halfway, with an archive half made and
  // its old file not yet erased: the text is dropped and the run goes on.
  host::WriteAll(fd_, bytes);
}

void TerminalScreen::SetColour(int colour) {
  if (colour_) Put(ColourSequence(colour));
}

void TerminalScreen::Write(std::string_view text) { Put(text); }

void TerminalScreen::LineEnd() { Put("\n"); }

void TerminalScreen::Clear() {
  if (colour_) Put("\x1b[H\x1b[2J");
}

void RecordingScreen::SetColour(int colour) {
  colour_ = colour;
  colour_changes_.push_back(colour);
}

void RecordingScreen::Write(std::string_view text) {
  if (text.empty()) return;
  if (!runs_.empty() && runs_.back().colour == colour_) {
    runs_.back().text += text;
  } else {
    runs_.push_back({colour_, std::string(text)});
  }
}

void RecordingScreen::LineEnd() { Write("\n"); }

void RecordingScreen::Clear() { ++clears_; }

std::string RecordingScreen::text() const {
  std::string all;
  for (const ScreenRun& run : runs_) all += run.text;
  return all;
}

}  // namespace packrat
