/*
 * Checks both decoders on hand-encoded members, spoiled copies, malformed code trees and, where
 * sample archives are found, their real members. Decode wraps strings as source and sink for the
 * in-memory cases. Crushed and Tree build packed input: Crushed carries code width and framing
 * from one code to the next, so its calls must follow stream order, while Tree writes one header
 * at once.
 */
#include "archivers/pak_crush.h"

#include <gtest/gtest.h>

#include "archivers/crc.h"
#include "archivers/headers.h"
#include "tests/support/bit_writer.h"
#include "tests/support/era_samples.h"
#include "tests/support/files.h"
#include "tests/support/packed_members.h"
#include "tests/support/sha256.h"

namespace packrat::archivers {
namespace {

using test_support::BitWriter;

using Decoder = bool (*)(ByteSource*, uint64_t, uint16_t, ByteSink*, std::string*);

// What the decoder passed on before a failure stays in *out, so a test can also check the size of
// partial output.
bool Decode(Decoder decoder, std::string_view packed, uint64_t size, uint16_t crc,
            std::string* out, std::string* err) {
  MemorySource in(packed);
  StringSink sink(out);
  return decoder(&in, size, crc, &sink, err);
}

// Takes numbers because packed data holds zero bytes, at which a string made from a plain literal
// would end.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The hand-made members of the format notes.
const struct {
  const char* what;
  Decoder decoder;
  // The first entry, low bit first: flag 0 and 8 bits give 'A', the same again 'B', then flag 1
  // and a single 1 bit give 257, "AB". Codes now widen to 2 bits, so the second 257 is a 2-bit 1
  // and the end code 256 a 2-bit 0.
  std::string packed;
  // The distilled trees have 6 nodes, so a value from 6 up is the leaf of symbol value - 6: 71 is
  // 'A', 72 is 'B', 262 the end and 320 a copy of 60 bytes. Two letters and two copies make the
  // 122 bytes of "AB" x 61.
  std::string want;
  uint16_t crc;
} kWorked[] = {
    {"crushed ABABAB", Uncrush, Bytes({0x82, 0x08, 0xBD, 0x00}), "ABABAB", 0x5773},
    {"crushed with a run", Uncrush, Bytes({0x82, 0x40, 0x3A, 0x20, 0x14}), "AAAAAAAB", 0xAF53},
    {"distilled AB x 61", Undistill,
     Bytes({0x06, 0x00, 0x09, 0x47, 0x90, 0x18, 0x04, 0x0A, 0x40, 0x00, 0x2E, 0x63}),
     [] { std::string s; for (int i = 0; i < 61; ++i) s += "AB"; return s; }(), 0xCB85},
    {"distilled, blanks before the start", Undistill,
     Bytes({0x06, 0x00, 0x09, 0x47, 0x90, 0x18, 0x04, 0x0A, 0x40, 0xC0, 0xE0, 0x8F, 0x01}),
     std::string(60, ' ') + "A" + std::string(60, ' '), 0xAD29},
};

TEST(PakCrushTest, WorkedExamplesGiveTheirText) {
  for (const auto& c : kWorked) {
    std::string out, err;
    EXPECT_TRUE(Decode(c.decoder, c.packed, c.want.size(), c.crc, &out, &err)) << c.what << ": " << err;
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// A cut, a flipped bit, a wrong size or CRC: each an error, with no more
// than the member's size passed on.
TEST(PakCrushTest, DamagedWorkedExamplesAreErrors) {
  for (const auto& c : kWorked) {
    std::string cut = c.packed.substr(0, c.packed.size() - 1);
    std::string flipped = c.packed;
    // In the first member 0xBD becomes 0xB9: the third code's flag turns to 0, a literal 0x17 is
    // read, and the next literal needs 8 bits where 4 are left.
    flipped[flipped.size() / 2] ^= 0x04;
    const struct {
      const char* how;
      std::string packed;
      uint64_t size;
      uint16_t crc;
    } bad[] = {
        {"cut", cut, c.want.size(), c.crc},
        {"flipped", flipped, c.want.size(), c.crc},
        {"one byte longer", c.packed, c.want.size() + 1, c.crc},
        {"one byte shorter", c.packed, c.want.size() - 1, c.crc},
        {"other CRC", c.packed, c.want.size(), static_cast<uint16_t>(c.crc ^ 1)},
        {"nothing", "", c.want.size(), c.crc},
    };
    for (const auto& b : bad) {
      std::string out, err;
      EXPECT_FALSE(Decode(c.decoder, b.packed, b.size, b.crc, &out, &err)) << c.what << ", " << b.how;
      EXPECT_FALSE(err.empty()) << c.what << ", " << b.how;
      EXPECT_LE(out.size(), b.size) << c.what << ", " << b.how;
    }
  }
}

// Crushed codes written by hand: the writer keeps the framing and the width
// in step as the decoder does (each code after the first defines a string;
// 375 string codes among the last 500 switch to DIRECT framing).
class Crushed {
 public:
  // At first a code is a flag bit, then 8 literal bits or code - 256 in width_ bits; in DIRECT
  // framing it is width_ bits without a flag, literals inverted. Writing comes before the state
  // changes, since a code is read with the width its predecessors left.
  Crushed& Put(unsigned code) {
    if (!direct_) {
      code < 256 ? w_.Bits(0, 1).Bits(code, 8) : w_.Bits(1, 1).Bits(code - 256, width_);
    } else {
      w_.Bits(code < 256 ? code ^ 0xFF : code, width_);
    }
    if (code == 256) return *this;
    // recent_ is a ring of 500 codes: the slot about to be overwritten leaves the count as the new
    // code enters it. Unused slots are false, so the count holds from the start.
    strings_ += (code >= 257) - recent_[at_];
    recent_[at_] = code >= 257;
    at_ = (at_ + 1) % 500;
    // Framing is settled before width. After 'A' and 375 times 257 the width is 9; DIRECT lowers
    // the limit from 512 to 256, the 375 strings defined are past it, and the next code has 10
    // bits.
    if ((strings_ >= 375) != direct_) {
      direct_ = !direct_;
      limit_ = Limit();
    }
    if (!first_ && next_ < 8192) ++next_;
    first_ = false;
    if (static_cast<int>(next_ - 257) >= limit_ && width_ < 13) {
      ++width_;
      limit_ = Limit();
    }
    return *this;
  }
  Crushed& Repeat(unsigned code, int times) {
    for (int i = 0; i < times; ++i) Put(code);
    return *this;
  }
  const std::string& bytes() const { return w_.bytes(); }

 private:
  // DIRECT codes share their range with the literals and the end code, so the limit is 256 lower:
  // 768 instead of 1024 at 10 bits.
  int Limit() const { return direct_ ? (1 << width_) - 256 : 1 << width_; }
  BitWriter w_;
  int width_ = 1, limit_ = 2;
  bool direct_ = false, first_ = true;
  unsigned next_ = 257, at_ = 0, strings_ = 0;
  bool recent_[500] = {};
};

TEST(PakCrushTest, CrushedCodesByHand) {
  // 'A', then 257 ("AA") 400 times: DIRECT framing from the 375th on.
  std::string many(801, 'A');
  const struct {
    const char* what;
    std::string packed;
    std::string want;   // "" for an error
    const char* error;
  } cases[] = {
      // 257 is the code being defined: "A" + its own first byte.
      {"a code that defines itself", Crushed().Put('A').Put(257).Put(256).bytes(), "AAA", ""},
      {"DIRECT framing with an inverted literal",
       Crushed().Put('A').Repeat(257, 400).Put('B').Put(256).bytes(), many + "B", ""},
      {"a string code first", Crushed().Put(257).bytes(), "", "not yet defined"},
      {"a code above the next free one", Crushed().Put('A').Repeat(257, 400).Put(1000).bytes(), "",
       "not yet defined"},
      {"a run of the initial byte", Crushed().Put(0x90).Put(3).Put(256).bytes(),
       std::string(2, '\0'), ""},
      {"the end inside a run", Crushed().Put('A').Put(0x90).Put(256).bytes(), "", "inside a run"},
      {"no end code", Crushed().Put('A').bytes(), "", "ends early"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    // Error cases ask for 1000 bytes, more than the 801 that can precede the bad code, so that
    // excess output is not the error found first.
    uint64_t size = c.want.empty() ? 1000 : c.want.size();
    bool ok = Decode(Uncrush, c.packed, size, Crc16(c.want), &out, &err);
    EXPECT_EQ(ok, !c.want.empty()) << c.what << ": " << err;
    if (ok) {
      EXPECT_EQ(out, c.want) << c.what;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
  }
}

// A distilled member's header: node count, entry width, entries.
std::string Tree(std::vector<unsigned> entries, unsigned count, unsigned width = 9) {
  BitWriter w;
  w.Bits(count, 16).Bits(width, 8);
  for (unsigned e : entries) w.Bits(e, static_cast<int>(width));
  // The ones behind the entries keep a short tree from failing merely because the data ends.
  return w.bytes() + std::string(16, '\xff');
}

// With 4 nodes, an entry may point to the pairs at 0 and 2, and values from 4 up are leaves: 1
// falls inside a pair, and 4 + 315 is one past symbol 314. In the last case the pair at 2 holds a
// 2, so a walk could go round forever.
TEST(PakCrushTest, MalformedDistilledTreesAreRefused) {
  static const struct {
    const char* what;
    std::string packed;
    const char* error;
  } cases[] = {
      {"an odd node count", Tree({6, 7, 8}, 3), "code tree of 3 entries"},
      {"too many nodes", Tree({}, 630), "code tree of 630 entries"},
      {"no nodes", Tree({}, 0), "code tree of 0 entries"},
      {"entries of 0 bits", Tree({}, 2, 0), "entries of 0 bits"},
      {"entries of 17 bits", Tree({}, 2, 17), "entries of 17 bits"},
      {"an entry pointing to an odd index", Tree({1, 6, 7, 8}, 4), "points nowhere"},
      {"a leaf beyond the last symbol", Tree({4 + 315, 5}, 4), "points nowhere"},
      {"a pair pointing to itself", Tree({2, 4, 0, 2}, 4), "loops"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_FALSE(Decode(Undistill, c.packed, 10, 0, &out, &err)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
  }
}

// Every crushed and distilled member of the samples, through a file range as
// the stand-in reads it; and a cut and a bit-flipped copy of each.
TEST(PakCrushTest, RealSamplesGiveTheirContents) {
  std::string era = test_support::EraDir();
  if (era.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  int seen = 0;
  for (const auto& e : test_support::ReadEraExpected(era)) {
    if (e.method != kPakCrushed && e.method != kPakDistilled) continue;
    Decoder decoder = e.method == kPakCrushed ? Uncrush : Undistill;
    std::string path = era + "/" + e.archive, err;
    std::string data = test_support::Slurp(path);
    std::vector<Member> members;
    ASSERT_TRUE(ListArc(data, &members, &err)) << path << ": " << err;
    const Member* m = test_support::FindMember(members, e.member);
    ASSERT_NE(m, nullptr) << e.archive << ": " << e.member;
    EXPECT_EQ(m->crc, e.crc);
    uint16_t crc = static_cast<uint16_t>(m->crc);
    auto decode = [&](ByteSource* in, ByteSink* sink, std::string* why) {
      return decoder(in, m->size, crc, sink, why);
    };
    std::string out;
    EXPECT_TRUE(test_support::DecodeFileRange(path, m->data_offset, m->packed_size, decode, &out, &err))
        << e.archive << " " << e.member << ": " << err;
    EXPECT_EQ(out.size(), e.size) << e.archive << " " << e.member;
    EXPECT_EQ(test_support::Sha256Hex(out), e.sha256) << e.archive << " " << e.member;

    std::string_view packed = std::string_view(data).substr(m->data_offset, m->packed_size);
    for (const auto& bad : test_support::SpoiledCopies(packed)) {
      std::string got;
      EXPECT_FALSE(Decode(decoder, bad.packed, m->size, crc, &got, &err))
          << e.archive << " " << e.member << " " << bad.how;
    }
    ++seen;
  }
  // Without this, a listing that names neither method would pass with nothing decoded.
  EXPECT_GT(seen, 0) << "no crushed or distilled member listed in " << era << "/expected.tsv";
}

}  // namespace
}  // namespace packrat::archivers
