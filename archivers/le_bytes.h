// Little-endian fields of the archive formats: reading 16- and 32-bit
// values at an offset, appending them, and overwriting them in place. The
// callers check the bounds; nothing here does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace packrat::archivers {

/// The 16-bit value stored at `at` (two bytes, low first).
inline uint16_t Le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) |
                               (static_cast<unsigned char>(d[at + 1]) << 8));
}

/// The 32-bit value stored at `at` (four bytes, low first).
inline uint32_t Le32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(Le16(d, at)) | (static_cast<uint32_t>(Le16(d, at + 2)) << 16);
}

/// Appends the low `bytes` bytes of `v` to *out, low first.
inline void PutLe(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

/// Overwrites the `bytes` bytes at `at` in *out with the low bytes of `v`.
inline void SetLe(std::string* out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*out)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace packrat::archivers
