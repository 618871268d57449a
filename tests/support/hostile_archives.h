// Archives that hostile uploads are made of, built byte by byte.
#pragma once

#include <string>

namespace test_support {

/// A 72-byte ARC holding two stored members named A.TXT: `arc x` asks
/// whether to overwrite the first and, its input at an end, asks again for
/// ever (some 50 MB a second).
inline std::string PromptLoopArc() {
  std::string arc;
  for (const std::string data : {"hello\r\n", "world\r\n"}) {
    arc += std::string("\x1A\x02", 2);  // header mark, method 2 (stored)
    std::string name = "A.TXT";
    name.resize(13, '\0');
    arc += name;
    for (int i = 0; i < 4; ++i) arc += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    arc += std::string("\x21\x13\x00\x60\x00\x00", 6);  // date, time, CRC
    for (int i = 0; i < 4; ++i) arc += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    arc += data;
  }
  return arc + std::string("\x1A\x00", 2);  // the end mark
}

}  // namespace test_support
