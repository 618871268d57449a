#include "archivers/zip_reduce.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace packrat::archivers {
namespace {

constexpr unsigned kDle = 144;

bool Fail(std::string* err, const std::string& why) {
  *err = why;
  return false;
}
constexpr unsigned kMaxFollowers = 32;

// Bits of an index into a follower set of n (1..32) bytes: at least one, so
// that a set of one still costs a bit.
int IndexBits(unsigned n) {
  int bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

// The follower sets, read from the start of the data: for each byte value the
// bytes most likely to come after it.
struct FollowerSets {
  std::array<std::array<unsigned char, kMaxFollowers>, 256> set;
  std::array<unsigned char, 256> size;
  std::array<unsigned char, 256> index_bits;
};

bool ReadFollowerSets(BitReader* bits, FollowerSets* f, std::string* err) {
  // The set of 255 comes first, that of 0 last.
  for (int j = 255; j >= 0; --j) {
    unsigned n = 0;
    if (!bits->Read(6, &n)) {
      *err = bits->error();
      return false;
    }
    if (n > kMaxFollowers) {
      *err = "damaged data: a follower set of " + std::to_string(n) + " bytes";
      return false;
    }
    f->size[j] = static_cast<unsigned char>(n);
    f->index_bits[j] = static_cast<unsigned char>(n == 0 ? 0 : IndexBits(n));
    for (unsigned i = 0; i < n; ++i) {
      unsigned v = 0;
      if (!bits->Read(8, &v)) {
        *err = bits->error();
        return false;
      }
      f->set[j][i] = static_cast<unsigned char>(v);
    }
  }
  return true;
}

// The follower stage: the next intermediate byte after `last`, in at most 9
// bits. The unchecked reads serve all but the data's last few bytes.
inline bool NextByte(BitReader* bits, const FollowerSets& f, unsigned last, unsigned* c,
                     std::string* err) {
  unsigned n = f.size[last], escape = 1, index = 0;
  if (bits->Have(9)) {
    if (n > 0) escape = bits->Take(1);
    if (escape) {
      *c = bits->Take(8);
      return true;
    }
    index = bits->Take(f.index_bits[last]);
  } else {
    if (n > 0 && !bits->Read(1, &escape)) return Fail(err, bits->error());
    if (escape) return bits->Read(8, c) || Fail(err, bits->error());
    if (!bits->Read(f.index_bits[last], &index)) return Fail(err, bits->error());
  }
  if (index >= n) return Fail(err, "damaged data: an index outside its follower set");
  *c = f.set[last][index];
  return true;
}

// The DLE stage's constants for one compression factor.
struct Factor {
  unsigned length_mask;  // the low bits of V that hold the length
  int distance_shift;    // V >> this gives the high part of the distance
};

}  // namespace

bool Unreduce(ByteSource* in, int method, uint64_t size, uint32_t crc32, ByteSink* out,
              std::string* err) {
  if (!IsZipReduceMethod(method)) {
    *err = "method " + std::to_string(method) + " is no reduce method";
    return false;
  }
  const int factor = method - 1;
  const Factor k = {0xFFu >> factor, 8 - factor};
  OutWindow window(out, size, 0x00, Checksum::kCrc32);  // history before the start reads as 0
  if (size > 0) {
    BitReader bits(in);
    auto sets = std::make_unique<FollowerSets>();
    if (!ReadFollowerSets(&bits, sets.get(), err)) return false;
    unsigned last = 0;  // the previous byte of the follower stage, not of the output
    int state = 0;
    unsigned v = 0, length = 0;
    while (window.pos() < size) {
      unsigned c = 0;
      if (!NextByte(&bits, *sets, last, &c, err)) return false;
      last = c;
      // The DLE stage.
      bool ok = true;
      switch (state) {
        case 0:
          if (c == kDle) {
            state = 1;
          } else {
            ok = window.Put(static_cast<unsigned char>(c));
          }
          break;
        case 1:
          if (c == 0) {
            ok = window.Put(kDle);
            state = 0;
          } else {
            v = c;
            length = v & k.length_mask;
            state = length == k.length_mask ? 2 : 3;
          }
          break;
        case 2:
          length += c;
          state = 3;
          break;
        default: {
          uint32_t distance = ((v >> k.distance_shift) << 8) + c + 1;
          // A copy that would pass the member's end is cut there.
          uint64_t count = std::min<uint64_t>(length + 3, window.room());
          ok = window.Copy(distance, static_cast<uint32_t>(count));
          state = 0;
          break;
        }
      }
      if (!ok) {
        *err = window.error();
        return false;
      }
    }
  }
  if (!window.Finish()) {
    *err = window.error();
    return false;
  }
  if (window.checksum() != crc32) {
    char text[80];
    std::snprintf(text, sizeof text, "damaged data: its CRC-32 is %08x, the archive says %08x",
                  window.checksum(), crc32);
    *err = text;
    return false;
  }
  return true;
}

}  // namespace packrat::archivers
