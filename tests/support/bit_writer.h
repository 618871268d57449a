// Builds bit streams as the ARC-family and ZIP decoders read them: fields
// with their lowest bit first, from bit 0 of each byte upward; and prefix
// codes given as strings of '0' and '1' in reading order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

class BitWriter {
 public:
  /// Appends the low `width` bits of `value`, lowest first.
  BitWriter& Bits(uint32_t value, int width) {
    for (int i = 0; i < width; ++i) Bit((value >> i) & 1);
    return *this;
  }
  /// Appends the bits of `code` ("0110") in the order written.
  BitWriter& Code(std::string_view code) {
    for (char c : code) Bit(c == '1');
    return *this;
  }
  /// The bytes so far, the last one padded with zero bits.
  const std::string& bytes() const { return out_; }

 private:
  void Bit(bool b) {
    if (used_ % 8 == 0) out_.push_back('\0');
    if (b) out_.back() = static_cast<char>(out_.back() | (1 << (used_ % 8)));
    ++used_;
  }
  std::string out_;
  uint64_t used_ = 0;
};

}  // namespace test_support
