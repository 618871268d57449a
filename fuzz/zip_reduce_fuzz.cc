// Fuzzes the ZIP reduce decoder.
//
// The input: the method byte (its value mod 4 gives the factor 1..4), the
// member's size (3 bytes, little-endian), its CRC-32 (4 bytes), the size of
// the pieces the data arrives in (1 byte, 0 for 64 KiB), then the reduced
// data. Whatever the data, decoding ends, passes on at most the size in
// bytes, and succeeds only with exactly the size in bytes whose CRC-32 is
// the one given.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "archivers/codec_stream.h"
#include "archivers/crc.h"
#include "archivers/zip_reduce.h"

namespace ar = packrat::archivers;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

// Hands the data on in pieces of at most `piece` bytes, to try every way a
// field can straddle a refill.
class PieceSource : public ar::ByteSource {
 public:
  PieceSource(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  bool Read(char* buf, size_t cap, size_t* got, std::string*) override {
    *got = std::min({cap, piece_, data_.size()});
    std::copy_n(data_.data(), *got, buf);
    data_.remove_prefix(*got);
    return true;
  }

 private:
  std::string_view data_;
  size_t piece_;
};

// Counts what it is given and keeps a running CRC, but not the bytes.
class CountingSink : public ar::ByteSink {
 public:
  bool Write(std::string_view data, std::string*) override {
    total += data.size();
    crc = ar::UpdateCrc32(crc, data);
    return true;
  }
  uint64_t total = 0;
  uint32_t crc = 0xFFFFFFFFu;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  int method = 2 + data[0] % 4;
  uint64_t member_size = data[1] | (data[2] << 8) | (uint64_t{data[3]} << 16);
  uint32_t crc = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t{data[7]} << 24);
  size_t piece = data[8] == 0 ? 65536 : data[8];
  std::string_view packed(reinterpret_cast<const char*>(data) + 9, size - 9);

  PieceSource in(packed, piece);
  CountingSink out;
  std::string err;
  bool ok = ar::Unreduce(&in, method, member_size, crc, &out, &err);
  Check(out.total <= member_size, "no more than the member's size is passed on");
  Check(ok || !err.empty(), "a failure says why");
  if (ok) {
    Check(out.total == member_size, "a success gives the whole member");
    Check(~out.crc == crc, "a success has the given CRC-32");
  }
  return 0;
}
