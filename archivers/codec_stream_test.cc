#include "archivers/codec_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archivers/crc.h"
#include "tests/support/files.h"

namespace packrat::archivers {
namespace {

TEST(CrcTest, CheckValues) {
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, "123456789"), 0xCBF43926u);
  EXPECT_EQ(~UpdateCrc32(UpdateCrc32(0xFFFFFFFFu, "1234"), "56789"), 0xCBF43926u);
  EXPECT_EQ(Crc16("123456789"), 0xBB3D);
  EXPECT_EQ(Crc16("56789", Crc16("1234")), 0xBB3D);
}

// Fields take bits from bit 0 of each byte upward, the first bit the lowest;
// a field that would run past the data is an error, not zeros.
TEST(BitReaderTest, FieldsLowBitFirstAndNoReadPastTheEnd) {
  std::string data("\x41\x0C\x11", 3);
  MemorySource in(data);
  BitReader bits(&in);
  unsigned v = 0;
  static const struct {
    int width;
    unsigned want;
  } fields[] = {{8, 0x41}, {1, 0}, {1, 0}, {8, 0x43}, {5, 0x04}};
  for (const auto& f : fields) {
    ASSERT_TRUE(bits.Read(f.width, &v)) << f.width;
    EXPECT_EQ(v, f.want) << f.width;
  }
  EXPECT_FALSE(bits.Read(2, &v));  // one bit is left
  EXPECT_EQ(bits.error(), "compressed data ends early");
}

// A source over a file range stops at the range's end, and at the file's end
// when the file is cut; the descriptor's own offset is not used.
TEST(FdRangeSourceTest, ReadsOnlyItsRange) {
  char tmpl[] = "/tmp/codec_stream_test.XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  test_support::Spit(tmpl, "0123456789");
  static const struct {
    uint64_t offset, length;
    const char* want;
  } cases[] = {{2, 3, "234"}, {8, 100, "89"}, {20, 5, ""}, {0, 0, ""}};
  for (const auto& c : cases) {
    FdRangeSource in(fd, c.offset, c.length);
    std::string got, err;
    char buf[4];
    size_t n = 0;
    do {
      ASSERT_TRUE(in.Read(buf, sizeof buf, &n, &err)) << err;
      got.append(buf, n);
    } while (n > 0);
    EXPECT_EQ(got, c.want) << c.offset << "+" << c.length;
  }
  ::close(fd);
  ::unlink(tmpl);
}

// Back-references reach before the start (the fill byte), overlap themselves
// and cross the ring's wrap; the limit holds for bytes and copies alike.
TEST(OutWindowTest, CopiesAndLimits) {
  std::string out;
  StringSink sink(&out);
  const uint64_t total = 3 * 65536 + 10;
  OutWindow w(&sink, total, '.', Checksum::kCrc16);
  ASSERT_TRUE(w.Put('x'));
  ASSERT_TRUE(w.Copy(3, 4));  // "..x" then its own first byte again
  std::string want = "x..x.";
  while (w.pos() + 5 <= total - 5) {
    ASSERT_TRUE(w.Copy(5, 5)) << w.error();
    want += want.substr(want.size() - 5);
  }
  ASSERT_TRUE(w.Copy(65536, 3)) << w.error();
  want += want.substr(want.size() - 65536, 3);
  EXPECT_FALSE(w.Copy(65537, 1));
  EXPECT_FALSE(w.Copy(1, static_cast<uint32_t>(w.room() + 1)));
  while (w.room() > 0) {
    ASSERT_TRUE(w.Put('y'));
    want += 'y';
  }
  EXPECT_FALSE(w.Put('z'));
  EXPECT_NE(w.error().find("more than the member's size"), std::string::npos);
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(out.size(), total);
  EXPECT_TRUE(out == want);
  EXPECT_EQ(w.checksum(), Crc16(want));
}

}  // namespace
}  // namespace packrat::archivers
