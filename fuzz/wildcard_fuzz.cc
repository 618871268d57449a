// Fuzzes the DOS wildcard matcher against a reference written from the
// rules alone, the way DOS itself does it: both fields padded to one width,
// the pattern's star spread into question marks, then one comparison per
// position. Also checks what must hold whatever the rules say: ASCII letter
// case never matters, "*.*" takes every name, "*" exactly the names that
// "*." takes, a name always matches itself as a pattern.
//
// Input: pattern, a NUL byte, name (no NUL: the whole input is the pattern
// and the name is its reverse).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "converter/finder/wildcard.h"

namespace {

void Check(bool ok, const char* what, std::string_view pattern, std::string_view name) {
  if (!ok) {
    fprintf(stderr, "invariant broken: %s (pattern %zu bytes, name %zu bytes)\n", what,
            pattern.size(), name.size());
    abort();
  }
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Padding of a field, as DOS's blanks: a byte no name or pattern holds here
// (both are cut at the first NUL).
constexpr char kPad = '\0';

// The field as DOS holds it: `width` characters, padded. In a pattern, a
// star and everything behind it become question marks.
std::string Padded(std::string_view field, size_t width, bool is_pattern) {
  std::string out(width, kPad);
  for (size_t i = 0; i < field.size(); ++i) {
    if (is_pattern && field[i] == '*') {
      std::fill(out.begin() + static_cast<long>(i), out.end(), '?');
      break;
    }
    out[i] = field[i];
  }
  return out;
}

bool ReferenceField(std::string_view p, std::string_view n) {
  size_t width = std::max(p.size(), n.size());
  std::string pp = Padded(p, width, true), nn = Padded(n, width, false);
  for (size_t i = 0; i < width; ++i) {
    if (pp[i] != '?' && Lower(pp[i]) != Lower(nn[i])) return false;
  }
  return true;
}

void Split(std::string_view s, std::string_view* name, std::string_view* ext) {
  size_t dot = s.rfind('.');
  *name = dot == std::string_view::npos ? s : s.substr(0, dot);
  *ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
}

bool ReferenceDosMatch(std::string_view p, std::string_view n) {
  if (p.empty() || p.find('/') != std::string_view::npos) return false;
  std::string_view pn, pe, nn, ne;
  Split(p, &pn, &pe);
  Split(n, &nn, &ne);
  return ReferenceField(pn, nn) && ReferenceField(pe, ne);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;  // longer names show nothing new and slow the run
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string pattern, name;
  size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    pattern = input.substr(0, nul);
    name = input.substr(nul + 1);
  } else {
    pattern = input;
    name.assign(input.rbegin(), input.rend());
  }
  // A directory entry holds no NUL and no '/'.
  std::erase(name, '\0');
  std::erase(name, '/');

  bool got = packrat::DosMatch(pattern, name);
  Check(got == ReferenceDosMatch(pattern, name), "DosMatch agrees with the reference", pattern, name);
  Check(got == packrat::DosMatch(Upper(pattern), name) && got == packrat::DosMatch(pattern, Upper(name)),
        "ASCII letter case never matters", pattern, name);
  if (!name.empty()) {
    Check(packrat::DosMatch("*.*", name), "\"*.*\" takes every name", pattern, name);
    Check(packrat::DosMatch("*", name) == packrat::DosMatch("*.", name),
          "\"*\" and \"*.\" take the same names", pattern, name);
    Check(packrat::DosMatch(name, name), "a name matches itself", pattern, name);
  }
  return 0;
}
