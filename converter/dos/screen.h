// The PC text screen, as the converter writes to it. On the host the screen
// is standard error, so that redirecting standard output (which the outside
// programs inherit) does not capture the converter's own text.
//
// Colours are the 16 PC text-mode foreground numbers; a number above 15 keeps
// its low four bits and blinks. A terminal gets ANSI SGR sequences for them;
// anything else gets the bare text.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/printable.h"

namespace packrat {

/// The 16 PC text colours by name; a colour plus kBlink blinks.
enum PcColour : int {
  kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
  kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};
inline constexpr int kBlink = 128;

/// Where the converter's console text goes. Implementations never return an
/// error: text that cannot be written is dropped.
class Screen {
 public:
  virtual ~Screen() = default;
  /// Sets the text colour (0..15, plus blinking above 15); keeps the background.
  virtual void SetColour(int colour) = 0;
  /// Writes `text` as it stands (carriage returns included).
  virtual void Write(std::string_view text) = 0;
  /// Ends the line (a line feed on the host; the terminal adds its return).
  virtual void LineEnd() = 0;
  /// Clears the screen and puts the cursor top left (terminals only).
  virtual void Clear() = 0;

  /// Write(text), then LineEnd().
  void WriteLine(std::string_view text) {
    Write(text);
    LineEnd();
  }
};

/// The host screen on a file descriptor (standard error in the programs).
class TerminalScreen : public Screen {
 public:
  /// `colour`: emit SGR sequences and clear-screen codes; see WantsColour.
  TerminalScreen(int fd, bool colour) : fd_(fd), colour_(colour) {}
  /// True when `fd` is a terminal and TERM is set and not "dumb": one that
  /// takes ANSI sequences. False for -1.
  static bool KnowsAnsi(int fd);
  /// True when KnowsAnsi(fd) and NO_COLOR is not set or empty.
  static bool WantsColour(int fd);

  void SetColour(int colour) override;
  void Write(std::string_view text) override;
  void LineEnd() override;
  void Clear() override;

 private:
  void Put(std::string_view bytes);
  int fd_;
  bool colour_;
};

/// The SGR sequence that selects PC colour `colour` ("\x1b[0m" for 7).
std::string ColourSequence(int colour);

/// One stretch of text written in one colour.
struct ScreenRun {
  int colour;
  std::string text;
  bool operator==(const ScreenRun&) const = default;
};

/// A screen that records what was written, for tests. Line ends are "\n".
class RecordingScreen : public Screen {
 public:
  void SetColour(int colour) override;
  void Write(std::string_view text) override;
  void LineEnd() override;
  void Clear() override;

  /// Text in the order written, consecutive text of one colour merged.
  const std::vector<ScreenRun>& runs() const { return runs_; }
  /// Every colour set, in order (also repeats of the same colour).
  const std::vector<int>& colour_changes() const { return colour_changes_; }
  /// All text, without colours.
  std::string text() const;
  /// The colour now in effect (7 at start).
  int colour() const { return colour_; }
  /// How often the screen was cleared.
  int clears() const { return clears_; }

 private:
  int colour_ = 7;
  int clears_ = 0;
  std::vector<ScreenRun> runs_;
  std::vector<int> colour_changes_;
};

/// Names and the comment on the screen: see host/printable.h.
using host::Printable;

/// Shows a run readably in test failure messages.
inline void PrintTo(const ScreenRun& run, std::ostream* os) {
  *os << "{" << run.colour << ", \"" << Printable(run.text) << "\"}";
}

}  // namespace packrat
