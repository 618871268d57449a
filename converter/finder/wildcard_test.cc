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
      // Letter case and the extension field.
      {"*.arc", "GAME.ARC", true},        {"*.ARC", "game.arc", true},
      {"*.arc", "Game.Arc", true},        {"*.arc", "GAME.ARCX", false},
      {"*.arc", "GAME.ZIP", false},       {"*.arc", "GAME.AR", false},
      {"*.arc", "ARC", false},            {"*.arc", "GAMEARC", false},
      // Split at the last point, of the pattern and of the name.
      {"*.arc", "old.game.arc", true},    {"old.*.arc", "old.game.arc", true},
      {"old.*", "old.game.arc", false},   {"A.B.ARC", "a.b.arc", true},
      {"A.B.ARC", "A.C.ARC", false},      {"*.B.ARC", "X.Y.ARC", true},
      // A hidden name: empty name field.
      {"*.arc", ".arc", true},            {"*.*", ".hidden", true},
      {"*", ".hidden", false},            {"?.arc", ".arc", true},
      // "*.*" every name; "*" and "*." the names without an extension.
      {"*.*", "README", true},            {"*.*", "GAME.ARC", true},
      {"*.*", "a.b.c", true},             {"*", "README", true},
      {"*", "a.b.c", false},              {"*", "GAME.ARC", false},
      {"*.", "README", true},             {"*.", "GAME.ARC", false},
      {"*.", "README.", true},            {"*", "README.", true},
      // An extension field "*" also takes an empty extension.
      {"FOO.*", "FOO", true},             {"FOO.*", "foo.zip", true},
      {"FOO.*", "FOOD", false},           {"FOO.", "FOO", true},
      {"FOO.", "FOO.ZIP", false},         {"FOO", "FOO.ZIP", false},
      // '?' takes one character, or none once the name's field has ended,
      // but never stands for a character that is missing in the middle.
      {"READ?E", "readme", true},         {"READ?E", "READE", false},
      {"?.ARC", "A.ARC", true},           {"?.ARC", "AB.ARC", false},
      {"FILE?.TXT", "FILE.TXT", true},    {"FILE?.TXT", "FILE1.TXT", true},
      {"FILE?.TXT", "FILE12.TXT", false}, {"M???.ARC", "M.ARC", true},
      {"M???.ARC", "MABC.ARC", true},     {"M???.ARC", "MABCD.ARC", false},
      {"?ILE.TXT", "ILE.TXT", false},     {"GAME.A??", "GAME.A", true},
      {"GAME.A??", "GAME.ARCX", false},   {"????????.ARC", "LONGNAM9.ARC", true},
      {"????????.ARC", "LONGNAME9.ARC", false},
      // What follows '*' in the same field is ignored.
      {"*1.TXT", "FILE2.TXT", true},      {"M*.Arc", "MAP.ARC", true},
      {"M*.Arc", "map.arc", true},        {"M*.Arc", "AMAP.ARC", false},
      {"TOP.A*C", "TOP.ABX", true},       {"TOP.A*C", "TOP.A", true},
      {"TOP.A*C", "TOP.BRC", false},      {"a*b*c*d*e*f*g", "aXXXXXXXX", true},
      {"a*b*c*d*e*f*g", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab.x", false},
      // Plain characters, blanks and bytes above 127 stand for themselves;
      // only ASCII letters fold.
      {"GAME.ARC", "game.arc", true},     {"GAME.ARC", "GAME.AR", false},
      {"my file.arc", "MY FILE.ARC", true}, {"\xe9t\xe9.arc", "\xe9T\xe9.ARC", true},
      {"\xe9.arc", "\xc9.arc", false},
      // No pattern, or one naming another directory, matches nothing here.
      {"", "x", false},                   {"sub/X.ARC", "X.ARC", false},
      {"*/X.ARC", "X.ARC", false},        {"*/*.*", "X.ARC", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
}  // namespace packrat
