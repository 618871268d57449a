// Decoding ZIP members "reduced" with compression factor 1 to 4 (methods 2
// to 5): a follower-set coding of bytes over a DLE-escaped LZ77 with a window
// of up to 4096 bytes. Streaming, with a fixed amount of memory.
#pragma once

#include <cstdint>
#include <string>

#include "archivers/codec_stream.h"

namespace packrat::archivers {

/// Whether `method` is one of ZIP's reduce methods (2 to 5).
inline bool IsZipReduceMethod(int method) { return method >= 2 && method <= 5; }

/// Decodes the reduced data that `in` yields (the member's compressed bytes,
/// already decrypted) for ZIP method `method` (2..5) into `size` bytes passed
/// to `out`, and checks them against `crc32`. false + *err when the method is
/// no reduce method, the data is damaged (a follower set of more than 32
/// bytes, an index outside its set), ends before `size` bytes came out, or
/// the CRC differs; or when `in` or `out` fails. Bytes already passed to
/// `out` stay there on failure.
bool Unreduce(ByteSource* in, int method, uint64_t size, uint32_t crc32, ByteSink* out,
              std::string* err);

}  // namespace packrat::archivers
