/*
 * Makes real archives with the installed tools, copies some of their members and checks the copy
 * in two ways. The project's own lister must find the same metadata under the new names, and an
 * outside unpacker must give back the original bytes. A second test covers the naming and the
 * refusal of a bad index without needing any tool.
 */
#include "archivers/backend_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archivers/backends.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace packrat::archivers {
namespace {

using test_support::RunProgram;
using test_support::Slurp;
using test_support::Spit;

const std::string kDosName = "\xE2\xA5\xE1\xE2.TXT";  // a DOS code-page name

// Writes the copy of `archive` with the members `chosen` to `copy`.
void Copy(const std::string& archive, bool zip, const std::vector<size_t>& chosen,
          const std::string& copy, std::vector<Member>* members) {
  // The ASSERTs here return from this helper alone; the caller goes on and meets the failure when
  // it reads the copy.
  std::string data = Slurp(archive), err;
  ASSERT_TRUE(zip ? ListZip(data, members, &err) : ListArc(data, members, &err)) << err;
  // The cases write to one path in turn, so without O_TRUNC a shorter copy would keep the tail of
  // a longer one before it.
  int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(zip ? WriteZipCopy(data, *members, chosen, fd, &err)
                  : WriteArcCopy(data, *members, chosen, fd, &err))
      << err;
  ::close(fd);
}

// The copy holds just the chosen members, under names of digits, and a
// back-end unpacks each to the original's bytes: deflated and stored
// members, a code-page name, and sizes that only a data descriptor held.
TEST(BackendCopyTest, BackEndsUnpackTheChosenMembers) {
  for (const char* tool : {"zip", "unzip", "arc", "nomarch"}) {
    if (FindBackend(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  test_support::TempDir dir("backend_copy_test");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
  Spit(dir / "TEXT.TXT", text);
  Spit(dir / "TINY.BIN", "\x01\x02");
  Spit(dir / kDosName, "code page\r\n");
  // The order of the names matters: the table below counts on TEXT.TXT as member 0, TINY.BIN as 1
  // and the code-page name as 2.
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", "a.zip", "TEXT.TXT", "TINY.BIN", kDosName}, dir.path())
                .status, 0);
  ASSERT_EQ(RunProgram({"arc", "a", "a.arc", "TEXT.TXT", "TINY.BIN", kDosName}, dir.path()).status,
            0);
  // From standard input zip writes the sizes after the data only.
  ASSERT_EQ(RunProgram({"sh", "-c", "zip -q - - < TEXT.TXT | cat > stream.zip"}, dir.path()).status, 0);

  const struct {
    const char* archive;
    bool zip;
    std::vector<size_t> chosen;
    std::vector<std::string> contents;  // of the chosen, in order
  } cases[] = {
      {"a.zip", true, {0, 2}, {text, "code page\r\n"}},
      {"a.zip", true, {1}, {"\x01\x02"}},
      {"stream.zip", true, {0}, {text}},
      {"a.arc", false, {0, 2}, {text, "code page\r\n"}},
      {"a.arc", false, {1}, {"\x01\x02"}},
  };
  for (const auto& c : cases) {
    std::string where = std::string(c.archive) + " " + std::to_string(c.chosen.size());
    std::vector<Member> members, copied;
    Copy(dir / c.archive, c.zip, c.chosen, dir / "copy", &members);
    std::string data = Slurp(dir / "copy"), err;
    ASSERT_TRUE(c.zip ? ListZip(data, &copied, &err) : ListArc(data, &copied, &err))
        << where << ": " << err;
    ASSERT_EQ(copied.size(), c.chosen.size()) << where;
    // Names repeat between cases ("00000001" comes up in three of them), so a file left from an
    // earlier case could pass for this one's result.
    test_support::RemoveTree(dir / "out");
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    // The unpackers run inside the fresh directory, hence "../copy", and what they write lands
    // apart from the source files.
    auto run = c.zip ? RunProgram({"unzip", "-q", "../copy"}, dir / "out")
                     : RunProgram({"nomarch", "../copy"}, dir / "out");
    EXPECT_EQ(run.status, 0) << where << ": " << run.output;
    for (size_t k = 0; k < c.chosen.size(); ++k) {
      const Member& from = members[c.chosen[k]];
      // The number comes from the place in the original, not in the copy: for {0, 2}, the copy's
      // second member is "00000003".
      EXPECT_EQ(copied[k].name, CopyName(c.chosen[k])) << where;
      EXPECT_EQ(copied[k].size, from.size) << where;
      EXPECT_EQ(copied[k].crc, from.crc) << where;
      EXPECT_EQ(copied[k].method, from.method) << where;
      EXPECT_EQ(copied[k].dos_date, from.dos_date) << where;
      EXPECT_EQ(copied[k].dos_time, from.dos_time) << where;
      EXPECT_TRUE(Slurp(dir / ("out/" + CopyName(c.chosen[k]))) == c.contents[k]) << where << " " << k;
    }
  }
}

TEST(BackendCopyTest, CopyNamesAreDigitsInOrder) {
  EXPECT_EQ(CopyName(0), "00000001");
  EXPECT_EQ(CopyName(41), "00000042");
  std::vector<Member> none;
  std::string err;
  // Descriptor -1 is enough because the index check fails before anything is written. Index 0 of
  // an empty list is reported as member 1, counting from 1 as CopyName does.
  EXPECT_FALSE(WriteArcCopy("", none, {0}, -1, &err));
  EXPECT_NE(err.find("no member 1"), std::string::npos) << err;
}

}  // namespace
}  // namespace packrat::archivers
