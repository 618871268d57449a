// Writes a ZIP archive holding one file "reduced" with factor 4 (method 5),
// for benchmarks of the reduce decoder on members of any size: no installed
// archiver writes the method any more.
//
//   make_reduced INPUT OUTPUT.ZIP [NAME]
//
// The coder is tests/support/reduce_writer.h.
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archivers/crc.h"
#include "tests/support/reduce_writer.h"

namespace {

constexpr int kFactor = 4;

void Le(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Zip(const std::string& name, const std::string& data, const std::string& packed) {
  uint32_t crc = ~packrat::archivers::UpdateCrc32(0xFFFFFFFFu, data);
  const uint16_t dos_time = (12 << 11) | (34 << 5), dos_date = ((1990 - 1980) << 9) | (5 << 5) | 6;
  auto common = [&](std::string* out) {
    Le(out, 10, 2);  // version needed: 1.0
    Le(out, 0, 2);   // flags
    Le(out, 1 + kFactor, 2);
    Le(out, dos_time, 2);
    Le(out, dos_date, 2);
    Le(out, crc, 4);
    Le(out, static_cast<uint32_t>(packed.size()), 4);
    Le(out, static_cast<uint32_t>(data.size()), 4);
    Le(out, static_cast<uint32_t>(name.size()), 2);
    Le(out, 0, 2);  // extra
  };
  std::string z = "PK\3\4";
  common(&z);
  z += name + packed;
  uint32_t cd_at = static_cast<uint32_t>(z.size());
  z += "PK\1\2";
  Le(&z, 10, 2);  // made by: DOS, 1.0
  common(&z);
  Le(&z, 0, 2);   // comment
  Le(&z, 0, 2);   // disk
  Le(&z, 0, 2);   // internal attributes
  Le(&z, 0x20, 4);
  Le(&z, 0, 4);   // local header at 0
  z += name;
  uint32_t cd_size = static_cast<uint32_t>(z.size()) - cd_at;
  z += "PK\5\6";
  Le(&z, 0, 4);
  Le(&z, 1, 2);
  Le(&z, 1, 2);
  Le(&z, cd_size, 4);
  Le(&z, cd_at, 4);
  Le(&z, 0, 2);
  return z;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: make_reduced INPUT OUTPUT.ZIP [NAME]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    fprintf(stderr, "make_reduced: cannot read '%s'\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  std::string name = argc == 4 ? argv[3] : "MEMBER.DAT";
  std::ofstream(argv[2], std::ios::binary) << Zip(name, data, test_support::Reduce(data, kFactor));
  return 0;
}
