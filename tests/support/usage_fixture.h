// The usage screen fixture for the driver's tests: testdata/usage.screen is
// the screen's text with every colour change written in place as "{N}".
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "converter/dos/screen.h"

namespace packrat::testing {

/// The fixture as it stands in the file ("" when it cannot be read).
inline std::string UsageFixture() {
  std::ifstream in(PACKRAT_SOURCE_DIR "/converter/driver/testdata/usage.screen",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Plays `fixture` onto `screen`: "{N}" sets colour N, "\n" is a line end,
/// everything else is text.
inline void PlayFixture(const std::string& fixture, Screen& screen) {
  std::string text;
  auto flush = [&] {
    screen.Write(text);
    text.clear();
  };
  for (size_t i = 0; i < fixture.size(); ++i) {
    size_t close = fixture.find('}', i);
    if (fixture[i] == '{' && close != std::string::npos) {
      flush();
      screen.SetColour(std::stoi(fixture.substr(i + 1, close - i - 1)));
      i = close;
    } else if (fixture[i] == '\n') {
      flush();
      screen.LineEnd();
    } else {
      text += fixture[i];
    }
  }
  flush();
}

/// The fixture's text alone, as a screen without colours shows it.
inline std::string UsagePlainText() {
  RecordingScreen screen;
  PlayFixture(UsageFixture(), screen);
  return screen.text();
}

}  // namespace packrat::testing
