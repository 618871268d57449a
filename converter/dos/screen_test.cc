/*
 * Checks the bytes a terminal screen sends, when it decides for colour, and that failed writes do
 * not stop the program, using real pipes, a pseudo-terminal and a forked child. The recording
 * screen is checked in memory for how it merges text and keeps its history of colours.
 */
#include "converter/dos/screen.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace packrat {
namespace {

// Collects the drawing from a pipe that is read after draw has returned, so the output must fit in
// the pipe's buffer or the write would block for good.
std::string WrittenBy(bool colour, void (*draw)(Screen&)) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  {
    TerminalScreen screen(fds[1], colour);
    draw(screen);
  }
  // The read loop ends at end of file, which comes when no write end is open.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

void Sample(Screen& s) {
  s.Clear();
  s.SetColour(15);
  s.Write("Packrat  ");
  // 140 is 128 + 12: the low four bits give light red (90 + 1 = 91), and a number above 15 blinks.
  s.SetColour(140);
  s.Write("\rX");
  s.SetColour(7);
  s.LineEnd();
}

TEST(TerminalScreen, ColourSequencesOnlyWhenAsked) {
  EXPECT_EQ(WrittenBy(false, Sample), "Packrat  \rX\n");
  EXPECT_EQ(WrittenBy(true, Sample),
            "\x1b[H\x1b[2J\x1b[22;25;97mPackrat  \x1b[22;5;91m\rX\x1b[0m\n");
}

// Sets or (for nullptr) unsets `name` for the scope, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // Copied, because the pointer from getenv may not survive the setenv below.
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(TerminalScreen, WantsColourOnATerminalUnlessTermOrNoColorSayNo) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  const struct {
    const char* term;
    const char* no_color;  // nullptr: not set
    bool colour;
  } cases[] = {
      {"xterm", nullptr, true},
      {"xterm", "", true},  // set but empty: as if not set
      {"xterm", "1", false},
      {"xterm", "0", false},  // any value at all
      {"dumb", nullptr, false},
      {"", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    ScopedEnv term("TERM", c.term);
    ScopedEnv no_color("NO_COLOR", c.no_color);
    EXPECT_EQ(TerminalScreen::WantsColour(tty), c.colour)
        << "TERM=" << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
  }
  // No terminal, no colour, whatever the environment says.
  ScopedEnv term("TERM", "xterm");
  // With both variables in favour of colour, the missing terminal is what decides.
  ScopedEnv no_color("NO_COLOR", nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(TerminalScreen::WantsColour(fds[1]));
  close(fds[0]);
  close(fds[1]);
  close(tty);
  close(master);
}

TEST(TerminalScreen, PcColourNumbersMapToAnsi) {
  struct {
    int pc;
    const char* sgr;
  } cases[] = {
      {0, "\x1b[22;25;30m"},  {1, "\x1b[22;25;34m"},  {2, "\x1b[22;25;32m"},
      {3, "\x1b[22;25;36m"},  {4, "\x1b[22;25;31m"},  {5, "\x1b[22;25;35m"},
      {6, "\x1b[22;25;33m"},  {7, "\x1b[0m"},         {8, "\x1b[22;25;90m"},
      {10, "\x1b[22;25;92m"}, {11, "\x1b[22;25;96m"}, {12, "\x1b[22;25;91m"},
      {14, "\x1b[22;25;93m"}, {15, "\x1b[22;25;97m"}, {140, "\x1b[22;5;91m"},
  };
  // For 14: the low three bits are 6, which maps to 3, and being 8 or above it takes the bright
  // base, so 90 + 3 = 93.
  for (const auto& c : cases) EXPECT_EQ(ColourSequence(c.pc), c.sgr) << c.pc;
}

TEST(TerminalScreen, FailedWriteIsDroppedAndTheProgramGoesOn) {
  // A child process keeps a death by signal away from the test runner; WIFEXITED below turns it
  // into a failure.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);  // as the programs have it
    // Two ways to fail: /dev/full refuses writes with ENOSPC, a pipe without a reader with EPIPE
    // once SIGPIPE is ignored.
    int full = open("/dev/full", O_WRONLY);
    int closed_pipe[2];
    if (pipe(closed_pipe) != 0) _exit(2);
    close(closed_pipe[0]);
    for (int fd : {full, closed_pipe[1]}) {
      TerminalScreen screen(fd, true);
      screen.SetColour(kLightRed);
      screen.WriteLine("text");
      screen.Clear();
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RecordingScreen, MergesRunsOfOneColour) {
  RecordingScreen s;
  s.Write("a");
  s.SetColour(3);
  s.Write("b");
  s.LineEnd();
  // Setting the same colour again enters the history but does not split the run.
  s.SetColour(3);
  s.Write("c");
  s.SetColour(7);
  s.Clear();
  EXPECT_EQ(s.runs(), (std::vector<ScreenRun>{{7, "a"}, {3, "b\nc"}}));
  EXPECT_EQ(s.colour_changes(), (std::vector<int>{3, 3, 7}));
  EXPECT_EQ(s.text(), "ab\nc");
  EXPECT_EQ(s.colour(), 7);
  EXPECT_EQ(s.clears(), 1);
}

}  // namespace
}  // namespace packrat
