// The sample archives of the era's methods (ZIP reduce, PAK crushed and
// distilled) and their listing of every member's correct contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/samples.h"

namespace test_support {

/// The era samples' directory ("<samples>/era"), or "" when absent.
inline std::string EraDir() {
  std::string dir = SamplesDir();
  if (dir.empty() || !std::filesystem::exists(dir + "/era/expected.tsv")) return "";
  return dir + "/era";
}

/// One line of era/expected.tsv.
struct EraMember {
  std::string archive;  ///< relative to the era directory ("pak/....PAK")
  std::string member;
  int method = 0;
  uint64_t packed = 0, size = 0;
  uint32_t crc = 0;     ///< the CRC the archive stores (16 or 32 bits)
  std::string sha256;
};

/// The members listed in `era_dir`/expected.tsv (its heading skipped).
inline std::vector<EraMember> ReadEraExpected(const std::string& era_dir) {
  std::vector<EraMember> out;
  std::ifstream in(era_dir + "/expected.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    EraMember m;
    std::string crc;
    if (!(std::getline(fields, m.archive, '\t') && std::getline(fields, m.member, '\t') &&
          fields >> m.method >> m.packed >> m.size >> crc >> m.sha256)) {
      continue;
    }
    m.crc = static_cast<uint32_t>(std::stoul(crc.substr(crc.find('=') + 1), nullptr, 16));
    out.push_back(m);
  }
  return out;
}

}  // namespace test_support
