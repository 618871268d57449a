// Fuzzes the DOS wildcard matcher against a plain recursive matcher written
// from the rules alone, and checks what must hold whatever the rules say:
// ASCII letter case never matters, "*" and "*.*" take every name, a name
// always matches itself as a pattern (but for one ending in '.').
//
// Input: pattern, a NUL byte, name (no NUL: the whole input is the pattern
// and the name is its reverse).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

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

// '*' any run, '?' one character, anything else itself but for ASCII case.
// Recursive, with a table of the (pattern, name) positions already decided
// so that many stars stay affordable.
class Reference {
 public:
  Reference(std::string_view p, std::string_view n)
      : p_(p), n_(n), seen_((p.size() + 1) * (n.size() + 1), kUnknown) {}
  bool Match() { return At(0, 0); }

 private:
  enum : signed char { kUnknown = -1 };
  bool At(size_t i, size_t j) {
    signed char& memo = seen_[i * (n_.size() + 1) + j];
    if (memo != kUnknown) return memo;
    bool r;
    if (i == p_.size()) {
      r = j == n_.size();
    } else if (p_[i] == '*') {
      r = At(i + 1, j) || (j < n_.size() && At(i, j + 1));
    } else if (j == n_.size()) {
      r = false;
    } else if (p_[i] == '?' || Lower(p_[i]) == Lower(n_[j])) {
      r = At(i + 1, j + 1);
    } else {
      r = false;
    }
    memo = r;
    return r;
  }
  std::string_view p_, n_;
  std::vector<signed char> seen_;
};

bool Glob(std::string_view p, std::string_view n) { return Reference(p, n).Match(); }

bool HasDot(std::string_view s) { return s.find('.') != std::string_view::npos; }

// The DOS rules over long names: a pattern ending in '.' wants a name
// without one; "X.*" takes X itself too (its extension is empty).
bool ReferenceDosMatch(std::string_view p, std::string_view n) {
  if (p.empty()) return false;
  if (p.back() == '.' && p != "." && p != "..") return !HasDot(n) && Glob(p.substr(0, p.size() - 1), n);
  if (Glob(p, n)) return true;
  return p.ends_with(".*") && !HasDot(n) && Glob(p.substr(0, p.size() - 2), n);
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
  if (size > 512) return 0;  // the reference table grows with the product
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
    Check(packrat::DosMatch("*", name) && packrat::DosMatch("*.*", name), "\"*\" and \"*.*\" take every name",
          pattern, name);
    if (name.back() != '.') Check(packrat::DosMatch(name, name), "a name matches itself", pattern, name);
  }
  return 0;
}
