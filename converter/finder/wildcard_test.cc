#include "converter/finder/wildcard.h"

#include <gtest/gtest.h>

namespace packrat {
namespace {

TEST(DosMatch, WildcardRulesCarriedToLongNames) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.arc", "GAME.ARC", true},        {"*.ARC", "game.arc", true},
      {"*.arc", "Game.Arc", true},        {"*.arc", "GAME.ARCX", false},
      {"*.arc", "GAME.ZIP", false},       {"*.arc", "old.game.arc", true},
      {"*.arc", ".arc", true},            {"*.arc", "ARC", false},
      {"*.*", "README", true},            {"*.*", "GAME.ARC", true},
      {"*.*", ".hidden", true},           {"*", "a.b.c", true},
      {"FOO.*", "FOO", true},             {"FOO.*", "foo.zip", true},
      {"FOO.*", "FOOD", false},           {"*.", "README", true},
      {"*.", "GAME.ARC", false},          {"READ?E", "readme", true},
      {"READ?E", "READE", false},         {"?.ARC", "A.ARC", true},
      {"?.ARC", "AB.ARC", false},         {"M*.Arc", "MAP.ARC", true},
      {"M*.Arc", "map.arc", true},        {"M*.Arc", "AMAP.ARC", false},
      {"GAME.ARC", "game.arc", true},     {"GAME.ARC", "GAME.AR", false},
      {"my file.arc", "MY FILE.ARC", true}, {"\xe9t\xe9.arc", "\xe9T\xe9.ARC", true},
      {"\xe9.arc", "\xc9.arc", false},    {"", "x", false},
      {"sub/X.ARC", "X.ARC", false},      {"a*b*c*d*e*f*g", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
}  // namespace packrat
