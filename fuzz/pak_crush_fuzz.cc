// Fuzzes the PAK crushed and distilled decoders.
//
// The input: the method byte (even: crushed, odd: distilled), the member's
// size (3 bytes, little-endian), its CRC-16 (2 bytes), the size of the
// pieces the data arrives in (1 byte, 0 for 64 KiB), then the compressed
// data. Whatever the data, decoding ends, passes on at most the size in
// bytes, and succeeds only with exactly the size in bytes whose CRC-16 is
// the one given.
#include <stdint.h>

#include <string>
#include <string_view>

#include "archivers/crc.h"
#include "archivers/pak_crush.h"
#include "fuzz/support.h"

namespace ar = packrat::archivers;

namespace {

using fuzz_support::Check;
using fuzz_support::PieceSource;

// The sink's CRC-16, continued from `crc`.
uint16_t Crc16Of(uint16_t crc, std::string_view data) { return ar::Crc16(data, crc); }

using CountingSink = fuzz_support::CountingSink<uint16_t, Crc16Of>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  bool crushed = data[0] % 2 == 0;
  uint64_t member_size = data[1] | (data[2] << 8) | (uint64_t{data[3]} << 16);
  uint16_t crc = static_cast<uint16_t>(data[4] | (data[5] << 8));
  size_t piece = data[6] == 0 ? 65536 : data[6];
  std::string_view packed(reinterpret_cast<const char*>(data) + 7, size - 7);

  PieceSource in(packed, piece);
  CountingSink out(0);
  std::string err;
  bool ok = crushed ? ar::Uncrush(&in, member_size, crc, &out, &err)
                    : ar::Undistill(&in, member_size, crc, &out, &err);
  Check(out.total <= member_size, "no more than the member's size is passed on");
  Check(ok || !err.empty(), "a failure says why");
  if (ok) {
    Check(out.total == member_size, "a success gives the whole member");
    Check(out.crc == crc, "a success has the given CRC-16");
  }
  return 0;
}
