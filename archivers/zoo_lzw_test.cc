#include "archivers/zoo_lzw.h"

#include <random>

#include <gtest/gtest.h>

namespace packrat::zoo {
namespace {

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Crc16, CheckValues) {
  EXPECT_EQ(Crc16("123456789"), 0xBB3D);
  EXPECT_EQ(Crc16("42"), 0x1597);
  EXPECT_EQ(Crc16(""), 0);
  EXPECT_EQ(Crc16("6789", Crc16("12345")), 0xBB3D);
}

// Streams as zoo writes them, checked against another reader.
TEST(Lzw, KnownStreams) {
  struct {
    std::string input;
    uint16_t crc;
    const char* packed;
  } cases[] = {
      {"", 0x0000, "00 03 02"},
      {"a", 0xE8C1, "00 C3 04 04"},
      {"ab", 0x79A8, "00 C3 88 09 08"},
      {"aaaaaaaa", 0xC1A4, "00 C3 08 1C 28 30 20"},
      {"hello\n", 0x5A34, "00 D1 94 61 C3 E6 8D 82 80"},
      {"TOBEORNOTTOBEORTOBEORNOT", 0xD924,
       "00 A9 3C 11 52 E4 89 14 27 4F A8 08 24 68 70 61 C1 83 09 03 02"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc16(c.input), c.crc) << c.input;
    std::string packed = LzwCompress(c.input);
    EXPECT_EQ(Hex(packed), c.packed) << c.input;
    std::string out, err;
    ASSERT_TRUE(LzwExpand(packed, c.input.size(), &out, &err)) << c.input << ": " << err;
    EXPECT_EQ(out, c.input);
  }
}

// Every length up to past the first table reset, so that the last code lands
// on each width boundary (512, 1024, 2048, 4096) and on the reset itself.
TEST(Lzw, RoundTripsAcrossWidthBoundariesAndResets) {
  std::string random = RandomBytes(9000, 7);
  std::string out, err;
  for (size_t n = 0; n <= random.size(); n += (n < 8300 ? 1 : 97)) {
    std::string_view in(random.data(), n);
    ASSERT_TRUE(LzwExpand(LzwCompress(in), n, &out, &err)) << n << ": " << err;
    ASSERT_EQ(out, in) << n;
  }
  // Long runs (many KwKwK codes), text, and inputs past many resets.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 313) + " of the list\n";
  for (const std::string& in : {std::string(300000, 'z'), text, RandomBytes(200000, 9)}) {
    std::string packed = LzwCompress(in);
    ASSERT_TRUE(LzwExpand(packed, in.size(), &out, &err)) << err;
    EXPECT_EQ(out, in);
  }
  EXPECT_LT(LzwCompress(text).size(), text.size() / 4);
}

// Codes put low bit first, as in the stream.
class Bits {
 public:
  void Put(unsigned code, int width) {
    for (int i = 0; i < width; ++i, ++n_) {
      if (n_ % 8 == 0) s_.push_back('\0');
      if ((code >> i) & 1) s_.back() = static_cast<char>(s_.back() | (1 << (n_ % 8)));
    }
  }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
  int n_ = 0;
};

TEST(Lzw, ReadsEndCodeWrittenOneBitNarrowerAtTheDataEnd) {
  // 255 literals fill the 9-bit codes; a decoder then reads the end code in
  // 10 bits, but zoo writes it in 9. Seven spare CLEARs align that to the
  // last byte, so the tenth bit lies past the data.
  Bits bits;
  for (int i = 0; i < 8; ++i) bits.Put(256, 9);
  std::string expect;
  for (int i = 0; i < 255; ++i) {
    bits.Put(static_cast<unsigned>(i), 9);
    expect.push_back(static_cast<char>(i));
  }
  bits.Put(257, 9);
  ASSERT_EQ(bits.str().size() * 8, 8u * 9 + 255 * 9 + 9);
  std::string out, err;
  ASSERT_TRUE(LzwExpand(bits.str(), expect.size(), &out, &err)) << err;
  EXPECT_EQ(out, expect);
}

TEST(Lzw, RejectsDamagedStreams) {
  std::string in = RandomBytes(5000, 3) + std::string(5000, 'q');
  std::string packed = LzwCompress(in);
  Bits undefined;  // CLEAR, 'a', then code 300 (not yet defined)
  undefined.Put(256, 9);
  undefined.Put('a', 9);
  undefined.Put(300, 9);
  undefined.Put(257, 9);
  Bits starts_with_string;
  starts_with_string.Put(256, 9);
  starts_with_string.Put(258, 9);
  struct {
    const char* what;
    std::string packed;
    uint64_t size;
  } cases[] = {
      {"cut in half", packed.substr(0, packed.size() / 2), in.size()},
      {"size too small", packed, in.size() - 1},
      {"size too large", packed, in.size() + 1},
      {"undefined code", undefined.str(), 10},
      {"string code after CLEAR", starts_with_string.str(), 10},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_FALSE(LzwExpand(c.packed, c.size, &out, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_LE(out.size(), c.size) << c.what;
  }
}

}  // namespace
}  // namespace packrat::zoo
