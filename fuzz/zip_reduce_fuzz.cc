// Fuzzes the ZIP reduce decoder.
//
// The input: the method byte (its value mod 4 gives the factor 1..4), the
// member's size (3 bytes, little-endian), its CRC-32 (4 bytes), the size of
// the pieces the data arrives in (1 byte, 0 for 64 KiB), then the reduced
// data. Whatever the data, decoding ends, passes on at most the size in
// bytes, and succeeds only with exactly the size in bytes whose CRC-32 is
// the one given.
#include <stdint.h>

#include <string>
#include <string_view>

#include "archivers/crc.h"
#include "archivers/zip_reduce.h"
#include "fuzz/support.h"

namespace ar = packrat::archivers;

namespace {

using fuzz_support::Check;
using fuzz_support::PieceSource;
using CountingSink = fuzz_support::CountingSink<uint32_t, ar::UpdateCrc32>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  int method = 2 + data[0] % 4;
  uint64_t member_size = data[1] | (data[2] << 8) | (uint64_t{data[3]} << 16);
  uint32_t crc = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t{data[7]} << 24);
  size_t piece = data[8] == 0 ? 65536 : data[8];
  std::string_view packed(reinterpret_cast<const char*>(data) + 9, size - 9);

  PieceSource in(packed, piece);
  CountingSink out(0xFFFFFFFFu);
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
