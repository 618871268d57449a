// The checksum and the LZW coding of ZOO archive members (method 1): a
// 9-to-13-bit LZW with CLEAR (256) and end (257) codes, codes packed
// low bit first. The coder works on whole members in memory; the archive
// format caps a member at 4 GiB - 1 anyway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace packrat::zoo {

/// The CRC-16 (polynomial 0x8005, reflected, initial value 0) of `data`,
/// continued from `crc`. Crc16("123456789") == 0xBB3D.
uint16_t Crc16(std::string_view data, uint16_t crc = 0);

/// The method-1 stream for `data`: CLEAR first, the greedy LZW codes with a
/// CLEAR whenever the 13-bit table is full, then the end code (written at the
/// width a decoder expects it) and zero bits to the byte boundary.
std::string LzwCompress(std::string_view data);

/// Decodes a method-1 stream that should give `size` bytes into `*out`.
/// false + `*err` when the stream holds a code that is not yet defined, ends
/// early, or gives more or fewer bytes than `size`. `*out` is bounded by
/// `size`, whatever the input.
bool LzwExpand(std::string_view packed, uint64_t size, std::string* out, std::string* err);

}  // namespace packrat::zoo
