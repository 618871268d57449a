#include "converter/finder/wildcard.h"

#include "host/ascii.h"

namespace packrat {
namespace {

char Fold(char c) { return host::AsciiLower(c); }

// Plain glob of '*' and '?' with the classic greedy backtrack to the last
// star: no recursion, no blow-up on many stars.
bool Glob(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && Fold(p[pi]) == Fold(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_n = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++star_n;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool DosMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return false;
  // A trailing "." asks for names without an extension.
  if (pattern.back() == '.' && pattern != "." && pattern != "..") {
    if (name.find('.') != std::string_view::npos) return false;
    return Glob(pattern.substr(0, pattern.size() - 1), name);
  }
  if (Glob(pattern, name)) return true;
  // "X.*" also matches "X" without a dot, as DOS treats a missing extension
  // as an empty one ("*.*" thus matches every name).
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

}  // namespace packrat
