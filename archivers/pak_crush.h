// Decoding the two methods that PAK added to the ARC format: "crushed"
// (method 10: an LZW of 1 to 13 bits that never clears its table but
// recycles its least used slots, followed by ARC's 0x90 run packing) and
// "distilled" (method 11: LZ77 over an 8 KiB window, with one prefix-code
// tree stored in the member). Streaming, with a fixed amount of memory.
#pragma once

#include <cstdint>
#include <string>

#include "archivers/codec_stream.h"

namespace packrat::archivers {

/// The ARC-family method numbers of the two.
inline constexpr int kPakCrushed = 10;
inline constexpr int kPakDistilled = 11;

/// Decodes the crushed data that `in` yields into exactly `size` bytes passed
/// to `out`, checked against the ARC CRC-16 `crc16`. false + *err when the
/// data is damaged (a code not yet defined, a run with nothing before it, a
/// string whose prefixes loop), ends before its end code, gives more or fewer
/// than `size` bytes, or the CRC differs; or when `in` or `out` fails. Bytes
/// already passed to `out` stay there on failure.
bool Uncrush(ByteSource* in, uint64_t size, uint16_t crc16, ByteSink* out, std::string* err);

/// Decodes distilled data the same way. false + *err as for Uncrush, and for
/// a stored code tree that is malformed (an odd or too large node count, an
/// entry that points to no node or to no symbol, a path deeper than 64).
bool Undistill(ByteSource* in, uint64_t size, uint16_t crc16, ByteSink* out, std::string* err);

}  // namespace packrat::archivers
