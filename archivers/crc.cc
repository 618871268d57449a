#include "archivers/crc.h"

#include <array>

namespace packrat::archivers {
namespace {

// Both are reflected CRCs: one table of 256 steps of the polynomial each.
template <typename T>
std::array<T, 256> MakeTable(T poly) {
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    T c = static_cast<T>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<T>((c >> 1) ^ poly) : static_cast<T>(c >> 1);
    table[i] = c;
  }
  return table;
}

}  // namespace

uint32_t UpdateCrc32(uint32_t reg, std::string_view data) {
  static const std::array<uint32_t, 256> table = MakeTable<uint32_t>(0xEDB88320u);
  for (char ch : data) reg = table[(reg ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint16_t Crc16(std::string_view data, uint16_t crc) {
  static const std::array<uint16_t, 256> table = MakeTable<uint16_t>(0xA001);
  for (char ch : data) {
    crc = static_cast<uint16_t>(table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8));
  }
  return crc;
}

}  // namespace packrat::archivers
