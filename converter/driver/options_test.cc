/*
 * Checks how raw arguments become settings and that the usage screen shows the expected text and
 * colours. The parser table runs arguments through ParseOptions on fresh defaults, changes a
 * second set of defaults into the expected result and compares both as text, so an unintended
 * change to a compared field shows up as well. Other tests pin down which argv elements count as
 * arguments and which are reported as unrecognised. The screen is compared with a fixture, whose
 * own layout is tested separately.
 */
#include "converter/driver/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/usage_fixture.h"
#include "converter/dos/screen.h"

namespace packrat {
namespace {

// Every field in one line, so that a failing case shows what differs.
std::string Describe(const RunSettings& s) {
  std::string d;
  // Only what is appended here takes part in the comparisons, so a new setting needs a line of its
  // own before the table below can notice changes to it. Flags and kinds come out as numbers:
  // KindPkZip reads as 4.
  d += "DeleteOld=" + std::to_string(s.DeleteOld);
  d += " ConvertInner=" + std::to_string(s.ConvertInner);
  d += " FromKind=" + std::to_string(s.FromKind);
  d += " ToKind=" + std::to_string(s.ToKind);
  d += " Quiet=" + std::to_string(s.Quiet);
  d += " ZipDateNewest=" + std::to_string(s.ZipDateNewest);
  d += " KeepDate=" + std::to_string(s.KeepDate);
  d += " LevelAny='" + s.LevelAny + "'";
  d += " LevelAscii='" + s.LevelAscii + "'";
  d += " LevelBinary='" + s.LevelBinary + "'";
  d += " SearchPattern='" + s.SearchPattern + "'";
  d += " OnlyGiven=" + std::to_string(s.OnlyGiven);
  d += " OnlyPattern='" + s.OnlyPattern + "'";
  d += " Comment='" + s.Comment + "'";
  d += " Jobs=" + std::to_string(s.Jobs);
  return d;
}

// Several cases rely on what these defaults are: "-fPKPAK" with "-tPKZIP" expects a change of
// FromKind alone, so ToKind has to start as KindPkZip, and the usage examples with "-fPKARC" need
// FromKind to start as KindPkArc.
RunSettings Defaults() {
  RunSettings s;
  SetDefaults(&s, nullptr);
  return s;
}

struct OptionCase {
  std::vector<std::string> args;
  // A plain function pointer, so the lambdas in the table cannot capture local variables of the
  // test.
  void (*expect)(RunSettings*);  // turns the defaults into the expected settings
};

void Unchanged(RunSettings*) {}

// Each list goes through one ParseOptions call, so a row can also show order. Where the wanted
// value equals the default, a row may first set another one: "-tz" before "-tZiP" proves that the
// second argument really writes KindPkZip.
TEST(ParseOptions, ArgumentListsAgainstSettings) {
  // 115 characters with blanks and a slash; it is checked after the table, since a lambda without
  // captures could not use it.
  const std::string long_pattern = "Some Very Long Directory Name/" + std::string(80, 'x') + "*.Arc";
  const OptionCase cases[] = {
      // From-kinds, in every mix of case.
      {{"-a"}, [](RunSettings* s) { s->FromKind = KindPkPak; }},
      {{"-fpak"}, [](RunSettings* s) { s->FromKind = KindPak; }},
      {{"-FZ", "-fPkArc"}, [](RunSettings* s) { s->FromKind = KindPkArc; }},
      {{"-FPKPAK"}, [](RunSettings* s) { s->FromKind = KindPkPak; }},
      {{"-fz"}, [](RunSettings* s) { s->FromKind = KindZoo; }},
      {{"-Fzip"}, [](RunSettings* s) { s->FromKind = KindPkZip; }},
      {{"-fAsC"}, [](RunSettings* s) { s->FromKind = KindAscii; }},
      // To-kinds.
      {{"-tpak"}, [](RunSettings* s) { s->ToKind = KindPak; }},
      {{"-TPKARC"}, [](RunSettings* s) { s->ToKind = KindPkArc; }},
      {{"-tPkPaK"}, [](RunSettings* s) { s->ToKind = KindPkPak; }},
      {{"-tz"}, [](RunSettings* s) { s->ToKind = KindZoo; }},
      {{"-tz", "-tZiP"}, [](RunSettings* s) { s->ToKind = KindPkZip; }},
      // The type spellings of the usage screen.
      {{"-fpkzip"}, [](RunSettings* s) { s->FromKind = KindPkZip; }},
      {{"-FZoo"}, [](RunSettings* s) { s->FromKind = KindZoo; }},
      {{"-tz", "-tPKZIP"}, [](RunSettings* s) { s->ToKind = KindPkZip; }},
      {{"-tzoo"}, [](RunSettings* s) { s->ToKind = KindZoo; }},
      // Switches and levels.
      {{"-d"}, [](RunSettings* s) { s->DeleteOld = true; }},
      {{"-Q"}, [](RunSettings* s) { s->Quiet = true; }},
      {{"-o"}, [](RunSettings* s) { s->ZipDateNewest = true; }},
      {{"-sd"}, [](RunSettings* s) { s->KeepDate = true; }},
      {{"-SD", "-Sd"}, [](RunSettings* s) { s->KeepDate = true; }},
      {{"-c1"}, [](RunSettings* s) { s->LevelAny = "1"; }},
      {{"-C4"}, [](RunSettings* s) { s->LevelAny = "4"; }},
      {{"-ca2"}, [](RunSettings* s) { s->LevelAscii = "2"; }},
      {{"-cA3"}, [](RunSettings* s) { s->LevelAscii = "3"; }},
      {{"-Cb1"}, [](RunSettings* s) { s->LevelBinary = "1"; }},
      {{"-CB4"}, [](RunSettings* s) { s->LevelBinary = "4"; }},
      {{"-c1", "-ca2", "-cb3"},
       [](RunSettings* s) { s->LevelAny = "1"; s->LevelAscii = "2"; s->LevelBinary = "3"; }},
      // Level digits outside 1-4, none, or two: ignored, the earlier one stays.
      {{"-c0", "-c5", "-c9", "-C", "-ca0", "-CA5", "-CA", "-cb5", "-CB", "-c12", "-ca11", "-cb44"},
       Unchanged},
      {{"-c2", "-c5", "-ca3", "-ca0", "-cb4", "-cb"},
       [](RunSettings* s) { s->LevelAny = "2"; s->LevelAscii = "3"; s->LevelBinary = "4"; }},
      // "-A" against "-ALL".
      {{"-ALL"}, [](RunSettings* s) { s->ConvertInner = true; }},
      {{"-all", "-a"}, [](RunSettings* s) { s->ConvertInner = true; s->FromKind = KindPkPak; }},
      // Later arguments override; switches stay set.
      {{"-FPAK", "-FZIP"}, [](RunSettings* s) { s->FromKind = KindPkZip; }},
      {{"-TZ", "-TPAK"}, [](RunSettings* s) { s->ToKind = KindPak; }},
      {{"-c1", "-c3"}, [](RunSettings* s) { s->LevelAny = "3"; }},
      {{"-d", "-x", "-d"}, [](RunSettings* s) { s->DeleteOld = true; }},
      // The "-ONLY" and "-FOR" prefixes: the rest of the argument, as typed.
      {{"-ONLYM*.Arc"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "M*.Arc"; }},
      {{"-onlym*.arc"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "m*.arc"; }},
      {{"-OnLy"}, [](RunSettings* s) { s->OnlyGiven = true; }},
      {{"-onlyA*", "-ONLYB*"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "B*"; }},
      {{"-ONLYMy File.arc"},
       [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "My File.arc"; }},
      {{"-only:\\download\\thisone.arc"},
       [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = ":\\download\\thisone.arc"; }},
      {{"-ONLY-d"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "-d"; }},
      {{"-onlyCaf\xc3\xa9.arc"},
       [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "Caf\xc3\xa9.arc"; }},
      {{"-FORM*.Arc"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "M*.Arc"; }},
      {{"-for*.txt"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "*.txt"; }},
      {{"-For"}, [](RunSettings* s) { s->OnlyGiven = true; }},
      {{"-forA*", "-onlyB*"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "B*"; }},
      {{"-onlyA*", "-forB*"}, [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "B*"; }},
      // The examples of the usage screen.
      {{"-c4", "-fPKARC", "-tPKZIP", "-d"},
       [](RunSettings* s) { s->LevelAny = "4"; s->DeleteOld = true; }},
      {{"-fPKPAK", "-tPKZIP"}, [](RunSettings* s) { s->FromKind = KindPkPak; }},
      {{"-forM*.Arc", "-fPKARC", "-tPKZIP"},
       [](RunSettings* s) { s->OnlyGiven = true; s->OnlyPattern = "M*.Arc"; }},
      {{"-fASC", "-tPKZIP", "-for*.txt"},
       [](RunSettings* s) { s->FromKind = KindAscii; s->OnlyGiven = true; s->OnlyPattern = "*.txt"; }},
      // The number of files at once: a count, or every CPU; no count is no option.
      {{"-J4"}, [](RunSettings* s) { s->Jobs = 4; }},
      {{"-j12", "-J3"}, [](RunSettings* s) { s->Jobs = 3; }},
      {{"-j"}, [](RunSettings* s) { s->Jobs = JobsFrom(""); }},
      {{"-J99999"}, [](RunSettings* s) { s->Jobs = kJobsMax; }},
      {{"-J0", "-Jx", "-J-2", "-J 4", "-J4 ", "-JOBS", "J4", "--J4"}, Unchanged},
      // Unrecognised words change nothing.
      {{"foo.arc", "-x", "-dq", "-d -q", "-d\t-q", " -d", "-d ", "--d", "d", "-", ""}, Unchanged},
      {{"-f", "-t", "-fpkzipx", "-fzo", "-tasc", "-TASCII", "-fpk", "-al", "-alll", "-s"}, Unchanged},
      {{"-ONL", "-FO", "ONLY", "x-ONLYfoo", "-0NLYfoo", "-F0Rfoo", "/ONLYfoo"}, Unchanged},
      {{"-\xc3\xa4", "-D\xc3\xa9", "-\xe9"}, Unchanged},
      // Everything at once: each argument applies on its own.
      {{"-fzip", "-tzoo", "-d", "-q", "-o", "-sd", "-all", "-c2", "-ca3", "-cb4", "-onlyX*.zip"},
       [](RunSettings* s) {
         // "-all" comes after "-fzip" here: were it matched by its first letters as "-A", FromKind
         // would end as KindPkPak and the row would fail.
         s->FromKind = KindPkZip; s->ToKind = KindZoo; s->DeleteOld = s->Quiet = true;
         s->ZipDateNewest = s->KeepDate = s->ConvertInner = true;
         s->LevelAny = "2"; s->LevelAscii = "3"; s->LevelBinary = "4";
         s->OnlyGiven = true; s->OnlyPattern = "X*.zip";
       }},
  };
  for (const OptionCase& c : cases) {
    RunSettings got = Defaults();
    ParseOptions(c.args, &got);
    RunSettings want = Defaults();
    c.expect(&want);
    std::string args;
    // Brackets show where each argument begins and ends, which matters for " -d" or an empty one.
    for (const std::string& a : c.args) args += "[" + a + "]";
    EXPECT_EQ(Describe(got), Describe(want)) << args;
  }

  // A pattern keeps its whole length.
  RunSettings s = Defaults();
  // The parser cuts the five characters of "-ONLY" from the argument as typed, not from its
  // upper-cased copy, so the mixed case must come back too.
  ParseOptions({"-ONLY" + long_pattern}, &s);
  EXPECT_EQ(s.OnlyPattern, long_pattern);
}

TEST(ParseOptions, LeavesTheCommentAlone) {
  RunSettings s = Defaults();
  // A value other than the default: the table compares against defaults, so it could not tell a
  // parser that leaves Comment alone from one that resets it.
  s.Comment = "from PACKRAT";
  ParseOptions({"-d", "-onlyx", "-fzip"}, &s);
  EXPECT_EQ(s.Comment, "from PACKRAT");
}

TEST(ArgumentsOf, TakesElementsWholeAndDropsEmptyOnes) {
  char prog[] = "packrat", empty[] = "", d[] = "-d", blank[] = "-ONLYMy File.arc",
       tab[] = "-d\t-q";
  char* argv[] = {prog, empty, d, blank, empty, tab, nullptr};
  // argc is 6 and leaves out the closing nullptr. Element 0, the program's name, is skipped, so
  // five elements are looked at and the two empty ones drop out.
  EXPECT_EQ(ArgumentsOf(6, argv),
            (std::vector<std::string>{"-d", "-ONLYMy File.arc", "-d\t-q"}));
  char* only_empty[] = {prog, empty, empty, nullptr};
  EXPECT_TRUE(ArgumentsOf(3, only_empty).empty());
  EXPECT_TRUE(ArgumentsOf(1, argv).empty());
}

TEST(ArgumentsOf, DropsElementsOfNothingButBlanks) {
  // Byte 1 in `mixed` is no white space to isspace, yet it counts as blank, because the parser's
  // test takes any byte up to 32.
  char prog[] = "packrat", space[] = " ", spaces[] = "   ", tab[] = "\t", mixed[] = " \t\r\n \x01",
       padded[] = " -d ", d[] = "-d";
  char* argv[] = {prog, space, padded, spaces, tab, d, mixed, nullptr};
  // A blank at either end keeps an argument (it is then an unknown one).
  EXPECT_EQ(ArgumentsOf(7, argv), (std::vector<std::string>{" -d ", "-d"}));
  char* only_blank[] = {prog, space, tab, mixed, spaces, nullptr};
  EXPECT_TRUE(ArgumentsOf(5, only_blank).empty());
}

TEST(ParseOptions, NamesTheArgumentsItDoesNotKnow) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> unknown;
  } cases[] = {
      {{"-fzpi", "-tzoo", "-d"}, {"-fzpi"}},
      {{"-D", "-x", "-FZIP", "foo.arc", "-x"}, {"-x", "foo.arc", "-x"}},
      // Level digits outside 1-4 and near misses of the table's words.
      {{"-c5", "-ca", "-cb44", "-al", "-fpkzipx", "-dq", " -d", "-help", "-h"},
       {"-c5", "-ca", "-cb44", "-al", "-fpkzipx", "-dq", " -d", "-help", "-h"}},
      // Every word of the table and both prefixes are known, in any case.
      {{"-a", "-ALL", "-fasc", "-TPkZip", "-tz", "-d", "-q", "-o", "-Sd", "-c1", "-CA4", "-cb2"}, {}},
      {{"-ONLY", "-onlyX*.arc", "-for", "-FORmat", "-ONLY-d"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    RunSettings s = Defaults();
    // The list starts filled to show that ParseOptions appends and does not clear what the caller
    // already has.
    std::vector<std::string> unknown = {"kept"};
    ParseOptions(c.args, &s, &unknown);
    std::vector<std::string> want = {"kept"};
    want.insert(want.end(), c.unknown.begin(), c.unknown.end());
    std::string args;
    for (const std::string& a : c.args) args += "[" + a + "]";
    EXPECT_EQ(unknown, want) << args;
  }
}

TEST(ShowUsage, MatchesTheFixtureTextAndColours) {
  std::string fixture = testing::UsageFixture();
  ASSERT_FALSE(fixture.empty());
  RecordingScreen want;
  testing::PlayFixture(fixture, want);

  RecordingScreen got;
  ShowUsage(got);
  EXPECT_EQ(got.clears(), 1);
  EXPECT_EQ(got.text(), want.text());
  EXPECT_EQ(got.colour_changes(), want.colour_changes());
  // An ASSERT, as the loop indexes both lists with one counter; with fewer runs in `got` it would
  // read past the end.
  ASSERT_EQ(got.runs().size(), want.runs().size());
  for (size_t i = 0; i < want.runs().size(); ++i) {
    EXPECT_EQ(got.runs()[i].colour, want.runs()[i].colour) << "run " << i;
    EXPECT_EQ(got.runs()[i].text, want.runs()[i].text) << "run " << i;
  }
  // The last row of the usage table writes no text and only sets the colour back, so that what
  // follows on the screen does not stay red.
  EXPECT_EQ(got.colour(), 7);
}

TEST(ShowUsage, FixtureKeepsTheScreenLayout) {
  // The fixture itself: 24 rows, none wider than 79, the arrows and the
  // example texts in their columns, the cursor left at the start of row 25.
  std::string text = testing::UsagePlainText();
  ASSERT_FALSE(text.empty());
  // back() needs a string that is not empty, so the check before it must stop the test. The
  // closing newline is what puts the cursor on the next row; getline makes no extra row of it.
  ASSERT_EQ(text.back(), '\n');
  std::vector<std::string> rows;
  std::stringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 24u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LE(rows[i].size(), 79u) << "row " << i + 1;
  }
  for (int row : {5, 6, 7, 9, 11, 12, 13, 14, 15, 16}) {
    // Columns count from 0, rows from 1. Three blanks, the option padded to ten characters, then
    // the arrow: 3 + 10 = 13. Rows 8 and 10 are left out because they continue the row above.
    EXPECT_EQ(rows[row - 1].find("->"), 13u) << "row " << row;
  }
  // The quote stands under the first quoted type of the row above, where "   -f<type>  -> from..
  // types may be " takes 36 characters.
  for (int row : {8, 10}) EXPECT_EQ(rows[row - 1].find('"'), 36u) << "row " << row;
  for (int row = 19; row <= 23; ++row) {
    // The longest example commands end after 35 characters, so a search from 36 skips the blanks
    // between their options and finds the start of the description.
    EXPECT_EQ(rows[row - 1].find_first_not_of(' ', 36), 38u) << "row " << row;
    EXPECT_EQ(rows[row - 1].substr(36, 2), "  ") << "row " << row;
  }
}

}  // namespace
}  // namespace packrat
