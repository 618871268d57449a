// The two checksums of the archive formats: the CRC-32 of ZIP and the CRC-16
// of the ARC family (ARC, PAK and ZOO).
#pragma once

#include <cstdint>
#include <string_view>

namespace packrat::archivers {

/// The ZIP CRC-32 register after `data`, continued from `reg`: start with
/// 0xFFFFFFFF and invert the final register to get the checksum, so that
/// ~UpdateCrc32(0xFFFFFFFF, "123456789") == 0xCBF43926.
uint32_t UpdateCrc32(uint32_t reg, std::string_view data);

/// The ARC CRC-16 (reflected polynomial 0xA001, initial value 0, no final
/// inversion) after `data`, continued from `crc`: Crc16("123456789") == 0xBB3D.
uint16_t Crc16(std::string_view data, uint16_t crc = 0);

}  // namespace packrat::archivers
