#include "archivers/zip_reduce.h"

#include <functional>

#include <gtest/gtest.h>

#include "archivers/crc.h"
#include "archivers/headers.h"
#include "tests/support/bit_writer.h"
#include "tests/support/era_samples.h"
#include "tests/support/files.h"
#include "tests/support/packed_members.h"
#include "tests/support/reduce_writer.h"
#include "tests/support/sha256.h"

namespace packrat::archivers {
namespace {

using test_support::BitWriter;

uint32_t Crc32(std::string_view data) { return ~UpdateCrc32(0xFFFFFFFFu, data); }

bool Decode(std::string_view packed, int method, uint64_t size, uint32_t crc, std::string* out,
            std::string* err) {
  MemorySource in(packed);
  StringSink sink(out);
  return Unreduce(&in, method, size, crc, &sink, err);
}

// The hand-made stream of the format notes: "ABCDABCD", factor 1, with the
// follower sets S(0x44) = {0x41, 0x90} and S(0x41) = {0x42}.
std::string WorkedExample() {
  std::string d(201, '\0');
  const std::pair<int, int> bytes[] = {{140, 0x08}, {141, 0x41}, {142, 0x90}, {144, 0x10},
                                       {145, 0x08}, {146, 0x01}, {195, 0x41}, {196, 0x0C},
                                       {197, 0x11}, {198, 0x19}, {199, 0x30}, {200, 0x00}};
  for (auto [at, v] : bytes) d[at] = static_cast<char>(v);
  return d;
}

// Follower sets from a table {byte value, its followers}; every other set
// empty.
BitWriter Sets(const std::vector<std::pair<int, std::string>>& sets) {
  BitWriter w;
  for (int j = 255; j >= 0; --j) {
    std::string followers;
    for (const auto& [value, f] : sets) {
      if (value == j) followers = f;
    }
    w.Bits(static_cast<uint32_t>(followers.size()), 6);
    for (char c : followers) w.Bits(static_cast<unsigned char>(c), 8);
  }
  return w;
}

// Intermediate bytes coded as plain 8-bit values (all sets empty).
std::string Plain(std::string_view intermediate) {
  BitWriter w = Sets({});
  for (char c : intermediate) w.Bits(static_cast<unsigned char>(c), 8);
  return w.bytes();
}

TEST(UnreduceTest, WorkedExampleGivesItsText) {
  std::string out, err;
  ASSERT_TRUE(Decode(WorkedExample(), 2, 8, 0x8D6D00B8u, &out, &err)) << err;
  EXPECT_EQ(out, "ABCDABCD");
}

// The DLE stage for each factor, on intermediate bytes written plainly: the
// length and distance split of V moves with the factor.
TEST(UnreduceTest, DleStageFollowsTheFactor) {
  static const struct {
    const char* what;
    int method;
    std::string intermediate;
    std::string want;
  } cases[] = {
      {"escaped DLE", 2, std::string("x\x90\x00y", 4), "x\x90y"},
      {"factor 1: V=0x81 is length 4, distance 256+4+1", 2,
       "bcd" + std::string(258, 'a') + "\x90\x81\x04", "bcd" + std::string(258, 'a') + "bcda"},
      {"factor 4: V=0x0F has all length bits: extra byte 2, length 15+2+3", 5,
       "0123456789" "\x90\x0F\x02\x09", "0123456789" "01234567890123456789"},
      {"overlapping copy repeats the last bytes", 3, "ab\x90\x05\x01", "ab" "abababab"},
      {"before the start reads as zeros", 2, std::string("Z\x90\x01\x03", 4),
       std::string("Z\0\0\0Z", 5)},
      {"a copy past the size is cut there", 2, std::string("ab\x90\x7E\x01", 5), "ab" "abab"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_TRUE(Decode(Plain(c.intermediate), c.method, c.want.size(), Crc32(c.want), &out, &err))
        << c.what << ": " << err;
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// Follower sets of every index width, and the escape to a plain byte; the
// previous byte is the previous intermediate byte, also after "144 0".
TEST(UnreduceTest, FollowerSetsOfEveryWidth) {
  std::string followers32;
  for (int i = 0; i < 32; ++i) followers32.push_back(static_cast<char>('A' + i));
  BitWriter w = Sets({{0, "Q"}, {'Q', "RST"}, {'S', followers32}, {0x90, std::string(1, '\0')},
                      {'`', "\x90"}});
  w.Bits(0, 1).Bits(0, 1);   // last 0: set {Q}, one index bit -> Q
  w.Bits(0, 1).Bits(1, 2);   // set {R,S,T}, two bits -> S
  w.Bits(0, 1).Bits(31, 5);  // 32 followers, five bits -> '`'
  w.Bits(0, 1).Bits(0, 1);   // set {0x90} -> DLE
  w.Bits(0, 1).Bits(0, 1);   // after 0x90: set {0} -> 0, an escaped DLE
  w.Bits(1, 1);              // last is 0 (not 0x90): set {Q}; escape bit 1 ...
  w.Bits('z', 8);            // ... and a plain 'z'
  std::string want = "QS`\x90z";
  std::string out, err;
  ASSERT_TRUE(Decode(w.bytes(), 2, want.size(), Crc32(want), &out, &err)) << err;
  EXPECT_EQ(out, want);
}

// Damage of every kind ends in an error, never in a hang or a read past the
// data.
TEST(UnreduceTest, DamageIsAnError) {
  BitWriter bad_index = Sets({{0, "abc"}});
  bad_index.Bits(0, 1).Bits(3, 2);
  const struct {
    const char* what;
    std::function<void(std::string*)> damage;
    int method;
    const char* error;
  } cases[] = {
      {"cut by one byte", [](std::string* d) { d->pop_back(); }, 2, "ends early"},
      {"cut inside the follower sets", [](std::string* d) { d->resize(100); }, 2, "ends early"},
      {"empty", [](std::string* d) { d->clear(); }, 2, "ends early"},
      {"one bit flipped", [](std::string* d) { (*d)[196] ^= 0x10; }, 2, "CRC-32"},
      {"a follower set of 33", [](std::string* d) { (*d)[0] = 33; }, 2, "follower set of 33"},
      {"an index outside its set", [&](std::string* d) { *d = bad_index.bytes(); }, 2,
       "outside its follower set"},
      {"no reduce method", [](std::string*) {}, 6, "no reduce method"},
  };
  for (const auto& c : cases) {
    std::string data = WorkedExample(), out, err;
    c.damage(&data);
    EXPECT_FALSE(Decode(data, c.method, 8, 0x8D6D00B8u, &out, &err)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    EXPECT_LE(out.size(), 8u) << c.what;
  }
}

TEST(UnreduceTest, WrongCrcIsAnErrorAndEmptyNeedsNoData) {
  std::string out, err;
  EXPECT_FALSE(Decode(WorkedExample(), 2, 8, 0x8D6D00B9u, &out, &err));
  EXPECT_NE(err.find("8d6d00b8"), std::string::npos) << err;
  out.clear();
  EXPECT_TRUE(Decode("", 5, 0, 0, &out, &err)) << err;
  EXPECT_EQ(out, "");
}

// Members larger than the output ring, of every factor, through a writer of
// the format: text, bytes of every value (144 among them), long runs for the
// longest matches, and repeats at each factor's longest distance.
TEST(UnreduceTest, LargeMembersOfEveryFactorRoundTrip) {
  std::string data;
  unsigned x = 15;
  auto next = [&] { return (x = x * 1103515245 + 12345) >> 16; };
  for (int i = 0; i < 3000; ++i) data += "Line " + std::to_string(i) + " of the release notes\r\n";
  for (int i = 0; i < 60000; ++i) data.push_back(static_cast<char>(next() & 0xFF));
  data += std::string(5000, 'a') + std::string(3000, '\x90');
  std::string block;
  for (int i = 0; i < 4096; ++i) block.push_back(static_cast<char>(next() & 0xFF));
  data += block + block + block.substr(0, 2048) + block.substr(0, 2048);
  for (int method = 2; method <= 5; ++method) {
    std::string packed = test_support::Reduce(data, method - 1), out, err;
    ASSERT_TRUE(Decode(packed, method, data.size(), Crc32(data), &out, &err)) << method << ": " << err;
    EXPECT_TRUE(out == data) << method;
    EXPECT_LT(packed.size(), data.size()) << method;
  }
}

// Every reduced member of the real samples, through a file range as the
// stand-in reads it; and a cut and a bit-flipped copy of each.
TEST(UnreduceTest, RealSamplesGiveTheirContents) {
  std::string era = test_support::EraDir();
  if (era.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  int seen = 0;
  for (const auto& e : test_support::ReadEraExpected(era)) {
    if (!IsZipReduceMethod(e.method)) continue;
    std::string path = era + "/" + e.archive, err;
    std::string data = test_support::Slurp(path);
    std::vector<Member> members;
    ASSERT_TRUE(ListZip(data, &members, &err)) << path << ": " << err;
    const Member* m = test_support::FindMember(members, e.member);
    ASSERT_NE(m, nullptr) << e.archive << ": " << e.member;
    EXPECT_EQ(m->crc, e.crc);
    auto decode = [&](ByteSource* in, ByteSink* sink, std::string* why) {
      return Unreduce(in, m->method, m->size, m->crc, sink, why);
    };
    std::string out;
    EXPECT_TRUE(test_support::DecodeFileRange(path, m->data_offset, m->packed_size, decode, &out, &err))
        << e.member << ": " << err;
    EXPECT_EQ(out.size(), e.size) << e.archive << " " << e.member;
    EXPECT_EQ(test_support::Sha256Hex(out), e.sha256) << e.archive << " " << e.member;

    std::string_view packed = std::string_view(data).substr(m->data_offset, m->packed_size);
    for (const auto& bad : test_support::SpoiledCopies(packed)) {
      std::string got;
      EXPECT_FALSE(Decode(bad.packed, m->method, m->size, m->crc, &got, &err)) << e.member << " " << bad.how;
    }
    ++seen;
  }
  EXPECT_GT(seen, 0) << "no reduced member listed in " << era << "/expected.tsv";
}

}  // namespace
}  // namespace packrat::archivers
