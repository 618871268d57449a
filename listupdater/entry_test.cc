/*
 * Table tests for the steps an entry passes through: recognising a line and taking its name,
 * deriving the ZIP name, then rewriting the line in place. Refusals are checked as closely as
 * successes, since the caller's name or line must come back unchanged. Many rows sit on a column
 * limit or differ from a good row in one place, so a failure points to one condition.
 */
#include "listupdater/entry.h"

#include <gtest/gtest.h>

#include <string>

namespace lstup {
namespace {

struct EntryCase {
  const char* what;
  std::string line;
  bool is_entry;
  std::string name;  // when it is one
};

// A list line: `head` blank-padded to columns 0 to 20, then a date with its
// dashes in columns 25 and 28 and a description.
std::string Row(std::string head, const std::string& tail = "  03-15-89  Description\n") {
  // Brings the head to 21 characters, so the default tail puts its two blanks in columns 21 and
  // 22, the month in 23 and 24, and the dashes in 25 and 28.
  head.resize(21, ' ');
  return head + tail;
}

// Twelve letters put `.ARC` in column 12, which passes, and the name is those twelve letters. With
// thirteen letters the name field still holds valid characters, so the column limit alone refuses
// the line.
TEST(IsArcEntryTest, Table) {
  const EntryCase cases[] = {
      {"ordinary entry", "GAMES.ARC       98765  03-15-89  Arcade games collection\n", true,
       "GAMES.ARC   "},
      {"without line end", "TOOLS.ARC       12345  11-02-88  Disk utilities", true,
       "TOOLS.ARC   "},
      {"name of twelve characters", Row("ABCDEFGH.ARC    98765"), true, "ABCDEFGH.ARC"},
      {"one-letter name", Row("A.ARC             100"), true, "A.ARC       "},
      {"characters behind .ARC", Row("A.ARCX            100"), true, "A.ARCX      "},
      {"marks filling the name field", Row("!#$%&'()-^_{.ARC 12"), true, "!#$%&'()-^_{"},
      {"other marks", Row("@`{}~%!.ARC  12345"), true, "@`{}~%!.ARC "},
      {"characters 128 to 255", Row("\x80\xff\xe9.ARC       12"), true, "\x80\xff\xe9.ARC     "},
      {"exactly 29 characters", "GAMES.ARC       98765  03-15-8", true, "GAMES.ARC   "},
      {"size field and date digits unread", Row("GAMES.ARC   xx  x  x", "  xx-xx-xx"), true,
       "GAMES.ARC   "},
      // The first condition: the line's own dashes in columns 25 and 28.
      {"no dash in column 25", Row("GAMES.ARC       98765", "  03/15-89  Arcade\n"), false, ""},
      {"no dash in column 28", Row("GAMES.ARC       98765", "  03-15/89  Arcade\n"), false, ""},
      {"heading with free text", "GAMES.ARC is the arcade collection of the board\n", false, ""},
      {"line feed in column 28", Row("GAMES.ARC       98765", "  03-15\n"), false, ""},
      {"ends before column 25", "SEE ALSO X.ARC\n", false, ""},
      // The second condition: the first capital ".ARC" no later than column 12.
      {"no .ARC at all", "README.TXT       2048  03-15-89  Read me first\n", false, ""},
      {"first .ARC in the description",
       "DEMO.ZIP        40960  03-15-89  Was DEMO.ARC before\n", false, ""},
      {"small letters", Row("games.arc       98765"), false, ""},
      {"mixed letters", Row("GAMES.Arc       98765"), false, ""},
      {".ARC beginning in column 12", Row("ABCDEFGHIJKL.ARC 765"), true, "ABCDEFGHIJKL"},
      {".ARC beginning in column 13", Row("ABCDEFGHIJKLM.ARC 65"), false, ""},
      {"A.ARCX and a later .ARC", Row("A.ARCX            100", "  03-15-89  B.ARC\n"), true,
       "A.ARCX      "},
      // The third condition: DOS name characters, then nothing but blanks.
      {"blank inside the name", Row("GAM ES.ARC      98765"), false, ""},
      {"leading blank", Row(" GAMES.ARC      98765"), false, ""},
      {"tab behind the name", Row("GAMES.ARC\t     98765"), false, ""},
      {"control character", Row("GA\x01MES.ARC    98765"), false, ""},
      {"less-than sign", Row("GA<ES.ARC       98765"), false, ""},
      {"bar", Row("GA|ES.ARC       98765"), false, ""},
      {"backslash", Row("GA\\ES.ARC       98765"), false, ""},
      {"slash", Row("GA/ES.ARC       98765"), false, ""},
      {"colon", Row("C:GAMES.ARC     98765"), false, ""},
      {"character after the blanks", Row("GAMES.ARC  x    98765"), false, ""},
      {"empty line", "\n", false, ""},
  };
  for (const EntryCase& c : cases) {
    // Set anew for each case: a refused line must leave this value, since IsArcEntry assigns the
    // name only after its last check.
    std::string name = "untouched";
    EXPECT_EQ(IsArcEntry(c.line, &name), c.is_entry) << c.what;
    EXPECT_EQ(name, c.is_entry ? c.name : "untouched") << c.what;
  }
}

// The cut falls at the first `.ARC`, so `A.ARC.ARC` gives `A.ZIP`, and whatever follows, such as
// the X of `A.ARCX`, is dropped. `ABCDEFGHI.AR` holds just part of the extension and is refused.
TEST(ZipNameOfTest, Table) {
  const struct {
    std::string name;
    bool ok;
    std::string zip;
  } cases[] = {
      {"GAMES.ARC   ", true, "GAMES.ZIP"},
      {"ABCDEFGH.ARC", true, "ABCDEFGH.ZIP"},
      {"A.ARC       ", true, "A.ZIP"},
      {"A.ARCX      ", true, "A.ZIP"},
      {"A.ARC.ARC   ", true, "A.ZIP"},
      // ".ARC" cut off by the name field (it began in column 9 to 12).
      {"ABCDEFGHI.AR", false, ""},
      {"ABCDEFGHIJK.", false, ""},
      {"ABCDEFGHIJKL", false, ""},
  };
  for (const auto& c : cases) {
    std::string zip = "";
    EXPECT_EQ(ZipNameOf(c.name, &zip), c.ok) << c.name;
    EXPECT_EQ(zip, c.zip) << c.name;
  }
}

// Digits go in from the right. For 98765 the 5, 6 and 7 take columns 20 to 18, the comma 17, and 8
// and 9 columns 16 and 15, leaving 12 to 14 blank. A longer number gets no second comma, so
// 1234567 shows as 1234,567; eight digits and the comma fill all nine columns.
TEST(RewriteEntryTest, SizeTable) {
  const struct {
    int64_t size;
    const char* text;
    const char* field;  // columns 12 to 20
  } cases[] = {
      {0, "0000", "    0,000"},        {5, "0005", "    0,005"},
      {123, "0123", "    0,123"},      {999, "0999", "    0,999"},
      {1000, "1000", "    1,000"},     {98765, "98765", "   98,765"},
      {123456, "123456", "  123,456"}, {1234567, "1234567", " 1234,567"},
      {12345678, "12345678", "12345,678"}, {99999999, "99999999", "99999,999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeText(c.size), c.text);
    std::string line = "GAMES.ARC       98765  03-15-89  Arcade games collection\n";
    ASSERT_TRUE(RewriteEntry(&line, "GAMES.ZIP", c.size)) << c.size;
    EXPECT_EQ(line.substr(12, 9), c.field) << c.size;
    // Both names have nine characters, so the three blanks behind are the line's own; RewriteEntry
    // does not pad a name.
    EXPECT_EQ(line.substr(0, 12), "GAMES.ZIP   ");
    EXPECT_EQ(line.substr(21), "  03-15-89  Arcade games collection\n");
  }
}

// The fourth row shows what a short name leaves: `A.ZIP` covers columns 0 to 4, `xy blan` stays in
// 5 to 11, and the `k` in column 12 is blanked with the size field.
TEST(RewriteEntryTest, WorkedExamplesAndEdges) {
  const struct {
    std::string line;
    std::string zip;
    int64_t size;
    std::string want;
  } cases[] = {
      {"GAMES.ARC       98765  03-15-89  Arcade games collection\n", "GAMES.ZIP", 123456,
       "GAMES.ZIP     123,456  03-15-89  Arcade games collection\n"},
      {"TOOLS.ARC       12345  11-02-88  Disk utilities\n", "TOOLS.ZIP", 123,
       "TOOLS.ZIP       0,123  11-02-88  Disk utilities\n"},
      {"BIGSET.ARC     999999  06-30-89  Large set\n", "BIGSET.ZIP", 1234567,
       "BIGSET.ZIP   1234,567  06-30-89  Large set\n"},
      // Only columns 0 to 4 and 12 to 20 change; the line end is kept.
      {"A.ARCxy blank12345678  01-01-90  x", "A.ZIP", 7,
       "A.ZIPxy blan    0,007  01-01-90  x"},
      {Row("A.ARCX            100", "  03-15-89  Odd\r\n"), "A.ZIP", 5,
       Row("A.ZIPX          0,005", "  03-15-89  Odd\r\n")},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    ASSERT_TRUE(RewriteEntry(&line, c.zip, c.size)) << c.line;
    EXPECT_EQ(line, c.want);
    EXPECT_EQ(line.size(), c.line.size());
  }
}

// 100,000,000 is the first size too large: nine digits and a comma need ten columns, one more than
// the field has. The range check comes before the first write, so the line is still whole.
TEST(RewriteEntryTest, SizeThatDoesNotFitLeavesTheLine) {
  for (int64_t size : {int64_t{100'000'000}, int64_t{2'147'483'647}, int64_t{5'000'000'000},
                       int64_t{-1}}) {
    std::string line = "GAMES.ARC       98765  03-15-89  Arcade games collection\n";
    const std::string before = line;
    EXPECT_FALSE(RewriteEntry(&line, "GAMES.ZIP", size)) << size;
    EXPECT_EQ(line, before);
  }
}

// With its line feed the first line is 21 characters long, so a test of plain length would let it
// through; RewriteEntry counts 20 columns and refuses.
TEST(RewriteEntryTest, LineEndingBeforeColumn21IsLeft) {
  // Twenty columns and the line feed: the size field would run over it.
  for (std::string line : {std::string("12345678901234567890\n"), std::string("12345678901234567890"),
                           std::string("X.ARC\n")}) {
    const std::string before = line;
    EXPECT_FALSE(RewriteEntry(&line, "X.ZIP", 5)) << before;
    EXPECT_EQ(line, before);
  }
  // Twenty-one columns are just enough: the size ends in column 20, right before the line feed,
  // and `6789012` in columns 5 to 11 outlasts the five-character name.
  std::string line = "123456789012345678901\n";
  ASSERT_TRUE(RewriteEntry(&line, "X.ZIP", 5));
  EXPECT_EQ(line, "X.ZIP6789012    0,005\n");
}

}  // namespace
}  // namespace lstup
