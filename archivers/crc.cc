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

// Eight bytes a step ("slicing by 8"): table k advances a byte's effect by k
// more bytes, so that eight lookups replace eight dependent steps.
struct Crc32Tables {
  std::array<std::array<uint32_t, 256>, 8> t;
  Crc32Tables() {
    t[0] = MakeTable<uint32_t>(0xEDB88320u);
    for (int k = 1; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

uint32_t UpdateCrc32(uint32_t reg, std::string_view data) {
  static const Crc32Tables tables;
  const auto& t = tables.t;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo = reg ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    uint32_t hi = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<uint32_t>(p[7]) << 24);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; ++p, --n) reg = t[0][(reg ^ *p) & 0xFF] ^ (reg >> 8);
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
