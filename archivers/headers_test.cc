/*
 * Exercises the archive listers and the name rules on bytes built in memory, with no files
 * involved. ArcMember makes one header with its data, and joining several with EmptyArc gives a
 * whole archive, which the tests then cut or spoil. The ZIP test starts from EmptyZip and edits
 * its comment.
 */
#include "archivers/headers.h"

#include <gtest/gtest.h>

namespace packrat::archivers {
namespace {

// A two-member ARC archive by hand: method 2 (stored) headers of 29 bytes.
std::string ArcMember(const std::string& name, const std::string& data, int method = 2) {
  std::string h("\x1A", 1);
  h += static_cast<char>(method);
  std::string field = name;
  // Pads with NULs to the fixed field width; a longer name would be cut.
  field.resize(13, '\0');
  h += field;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(static_cast<uint32_t>(data.size()));
  // The length is given because the bytes include NULs. They read as 1989-09-01 12:00 and a CRC of
  // 0, which ListArc stores without checking it against the data.
  h += std::string("\x21\x13\x00\x60\x00\x00", 6);  // date, time, crc
  u32(static_cast<uint32_t>(data.size()));
  return h + data;
}

TEST(ListArcTest, ReadsMembersAndFindsCutOrForeignFiles) {
  std::string good = ArcMember("A.TXT", "hello") + ArcMember("b.bin", std::string(3, '\0')) +
                     EmptyArc();
  std::vector<Member> members;
  std::string err;
  ASSERT_TRUE(ListArc(good, &members, &err)) << err;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "A.TXT");
  EXPECT_EQ(members[0].size, 5u);
  EXPECT_EQ(members[1].name, "b.bin");

  // The whole archive is 34 + 32 + 2 = 68 bytes. A cut at 40 falls in the second header, one at 20
  // in the first. Method 12 in the first header already fails the signature test, whereas method
  // 40 in the second reaches the loop's own check.
  struct Case {
    std::string data;
    std::string message_part;
  } cases[] = {
      {good.substr(0, good.size() - 2), "end mark"},
      {good.substr(0, 40), "runs past the end"},
      {good.substr(0, 20), "header runs past"},
      {"PK\x03\x04 not arc", "not an ARC archive"},
      {"", "not an ARC archive"},
      {ArcMember("X", "1") + "junk", "no header mark"},
      {ArcMember("X", "1", 12) + EmptyArc(), "not an ARC archive"},
      {ArcMember("X", "1") + ArcMember("Y", "1", 40), "unknown method 40"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ListArc(c.data, &members, &err));
    EXPECT_NE(err.find(c.message_part), std::string::npos) << err;
  }
  // The last failing case left member X in the list, so this also shows that a new call clears it.
  EXPECT_TRUE(ListArc(EmptyArc(), &members, &err));
  EXPECT_TRUE(members.empty());
}

TEST(ZipTest, EmptyArchiveListsAndTakesAComment) {
  std::string zip = EmptyZip();
  std::vector<Member> members;
  std::string err;
  ASSERT_TRUE(ListZip(zip, &members, &err)) << err;
  EXPECT_TRUE(members.empty());
  // A comment that itself holds an end-record signature must not confuse
  // the search for the real one.
  std::string comment = "PK\x05\x06 looks like an end record";
  ASSERT_TRUE(ReplaceZipComment(&zip, comment, &err)) << err;
  EXPECT_EQ(zip.size(), 22 + comment.size());
  // The search now meets the false signature at offset 22 first. Its length field falls on the
  // letters "nd", 25710, which does not reach the end at 51, so the search goes on to offset 0.
  ASSERT_TRUE(ReplaceZipComment(&zip, "short", &err)) << err;
  EXPECT_EQ(zip.substr(22), "short");
  EXPECT_TRUE(ListZip(zip, &members, &err)) << err;

  EXPECT_FALSE(ListZip(zip.substr(0, 20), &members, &err));
  EXPECT_NE(err.find("no end of central directory"), std::string::npos);
  EXPECT_FALSE(ListZip("\x1A\x02", &members, &err));
  EXPECT_EQ(err, "not a ZIP archive");
}

// Only whole parts count, so "..x" passes although it begins with two points.
TEST(MemberNameTest, SafeNamesStayBelowTheDirectory) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"A.TXT", true},        {"sub/dir/x", true},   {"dir/", true},
      {"..x", true},          {"", false},           {"/etc/passwd", false},
      {"\\x", false},         {"../x", false},       {"a/../../x", false},
      {"a\\..\\x", false},    {"..", false},         {"./x", false},
      {"C:x", false},         {"a//b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeMemberName(c.name), c.safe) << c.name;
}

TEST(MemberNameTest, ArcNamesAreDosNames) {
  struct Case {
    const char* name;
    bool fits;
  } cases[] = {
      {"README", true},         {"A.B", true},           {"12345678.123", true},
      {"lower.txt", true},      {"123456789", false},    {"A.1234", false},
      {"A.B.C", false},         {".profile", false},     {"A.", false},
      {"sub/A.TXT", false},     {"a\tb", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FitsArcName(c.name), c.fits) << c.name;
}

}  // namespace
}  // namespace packrat::archivers
