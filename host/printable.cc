/*
 * One pass over the bytes replaces what a terminal would obey; the public functions differ only in
 * how they treat tabs and in the added quotes.
 */
#include "host/printable.h"

#include <cstdio>

namespace host {

namespace {

std::string Escaped(std::string_view text, bool keep_tabs) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, or bytes from 0x80 up would be negative where char is signed and pass for controls
    // below 0x20.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t' && keep_tabs) {
      out += '\t';
    } else if (c < 0x20) {
      out += '^';
      // ESC: 0x1b + 0x40 = 0x5b, '['.
      out += static_cast<char>(c + 0x40);
    } else if (c == 0x7f) {
      out += "^?";
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      // The second byte is already shown.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Escaped(text, false); }

std::string PrintableKeepingTabs(std::string_view text) { return Escaped(text, true); }

std::string QuotedPrintable(std::string_view text) {
  std::string quoted = "'";
  quoted += Escaped(text, false);
  quoted += '\'';
  return quoted;
}

}  // namespace host
