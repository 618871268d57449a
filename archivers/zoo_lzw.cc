#include "archivers/zoo_lzw.h"

#include <algorithm>
#include <array>
#include <vector>

namespace packrat::zoo {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 13;
constexpr unsigned kTableCodes = 1u << kMaxWidth;  // codes 0..8191

std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Appends codes low bit first, running on across byte boundaries.
class BitWriter {
 public:
  explicit BitWriter(std::string* out) : out_(out) {}
  void Put(unsigned code, int width) {
    acc_ |= static_cast<uint64_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      out_->push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void Flush() {
    if (bits_ > 0) out_->push_back(static_cast<char>(acc_ & 0xFF));
    acc_ = 0;
    bits_ = 0;
  }

 private:
  std::string* out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// The encoder's dictionary: (prefix code, byte) -> code, open addressing.
// Twice the table's codes keeps probe chains short.
class Dictionary {
 public:
  Dictionary() : keys_(kSlots, 0), codes_(kSlots, 0) {}
  void Reset() { std::fill(keys_.begin(), keys_.end(), 0u); }
  // The code for (prefix, byte), or -1; `*slot` is where it would go.
  int Find(unsigned prefix, unsigned char byte, size_t* slot) const {
    uint32_t key = ((prefix << 8) | byte) + 1;  // 0 marks an empty slot
    size_t i = (key * 2654435761u) >> (32 - kSlotBits);
    while (keys_[i] != 0) {
      if (keys_[i] == key) return codes_[i];
      i = (i + 1) & (kSlots - 1);
    }
    *slot = i;
    return -1;
  }
  void Insert(size_t slot, unsigned prefix, unsigned char byte, unsigned code) {
    keys_[slot] = ((prefix << 8) | byte) + 1;
    codes_[slot] = static_cast<uint16_t>(code);
  }

 private:
  static constexpr int kSlotBits = 14;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  std::vector<uint32_t> keys_;
  std::vector<uint16_t> codes_;
};

// Reads codes low bit first. Bits past the end read as zero so long as a code
// starts inside the data: some writers put the end code one bit narrower than
// the decoder reads it, letting the last bit fall after the member's bytes.
class BitReader {
 public:
  explicit BitReader(std::string_view in) : in_(in) {}
  bool Get(int width, unsigned* code) {
    uint64_t total = static_cast<uint64_t>(in_.size()) * 8;
    if (pos_ >= total) return false;
    unsigned value = 0;
    for (int got = 0; got < width;) {
      uint64_t byte = pos_ / 8;
      int shift = static_cast<int>(pos_ % 8);
      int take = std::min(8 - shift, width - got);
      unsigned bits = byte < in_.size() ? static_cast<unsigned char>(in_[byte]) : 0u;
      value |= ((bits >> shift) & ((1u << take) - 1)) << got;
      got += take;
      pos_ += take;
    }
    *code = value;
    return true;
  }

 private:
  std::string_view in_;
  uint64_t pos_ = 0;
};

}  // namespace

uint16_t Crc16(std::string_view data, uint16_t crc) {
  static const std::array<uint16_t, 256> table = MakeCrcTable();
  for (char ch : data) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF]);
  return crc;
}

std::string LzwCompress(std::string_view data) {
  std::string out;
  BitWriter bits(&out);
  Dictionary dict;
  int width = kMinWidth;
  unsigned next = kFirstFree;
  bits.Put(kClear, width);
  if (data.empty()) {
    bits.Put(kEnd, width);
    bits.Flush();
    return out;
  }
  unsigned w = static_cast<unsigned char>(data[0]);
  for (size_t i = 1; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    size_t slot = 0;
    int found = dict.Find(w, c, &slot);
    if (found >= 0) {
      w = static_cast<unsigned>(found);
      continue;
    }
    bits.Put(w, width);
    // The encoder defines its entry as it emits (one step ahead of the
    // decoder), so it grows the width when next passes 2^width, not on it.
    if (next < kTableCodes) dict.Insert(slot, w, c, next);
    ++next;
    if (next > (1u << width)) {
      if (width < kMaxWidth) {
        ++width;
      } else {
        bits.Put(kClear, width);
        dict.Reset();
        width = kMinWidth;
        next = kFirstFree;
      }
    }
    w = c;
  }
  bits.Put(w, width);
  // The decoder defines one more entry on reading that last code; when that
  // fills the width it reads the end code one bit wider, so write it so.
  int end_width = width;
  if (next > kFirstFree && next == (1u << width) && width < kMaxWidth) ++end_width;
  bits.Put(kEnd, end_width);
  bits.Flush();
  return out;
}

bool LzwExpand(std::string_view packed, uint64_t size, std::string* out, std::string* err) {
  out->clear();
  std::vector<uint16_t> prefix(kTableCodes);
  std::vector<unsigned char> suffix(kTableCodes);
  std::vector<unsigned char> stack;
  stack.reserve(kTableCodes);
  BitReader bits(packed);
  int width = kMinWidth;
  unsigned next = kFirstFree;
  int prev = -1;  // none right after a CLEAR
  unsigned code = 0;
  while (true) {
    if (!bits.Get(width, &code)) {
      // Tolerated like other readers do: the data is all there, only the end
      // code is missing.
      if (out->size() == size) return true;
      *err = "compressed data ends early";
      return false;
    }
    if (code == kClear) {
      width = kMinWidth;
      next = kFirstFree;
      prev = -1;
      continue;
    }
    if (code == kEnd) break;
    if (prev < 0) {
      if (code > 255) {
        *err = "compressed data starts with an undefined code";
        return false;
      }
      if (out->size() >= size) {
        *err = "compressed data is longer than the member";
        return false;
      }
      out->push_back(static_cast<char>(code));
      prev = static_cast<int>(code);
      continue;
    }
    if (code > next || (code == next && next >= kTableCodes)) {
      *err = "compressed data holds an undefined code";
      return false;
    }
    // Spell the string of `code` (or, for the code being defined, of prev
    // plus its own first byte) backwards onto the stack.
    stack.clear();
    unsigned walk = code == next ? static_cast<unsigned>(prev) : code;
    while (walk >= kFirstFree) {
      stack.push_back(suffix[walk]);
      walk = prefix[walk];
    }
    unsigned char first = static_cast<unsigned char>(walk);
    stack.push_back(first);
    std::reverse(stack.begin(), stack.end());
    if (code == next) stack.push_back(first);
    if (out->size() + stack.size() > size) {
      *err = "compressed data is longer than the member";
      return false;
    }
    out->append(reinterpret_cast<const char*>(stack.data()), stack.size());
    if (next < kTableCodes) {
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = first;
      ++next;
      if (next >= (1u << width) && width < kMaxWidth) ++width;
    }
    prev = static_cast<int>(code);
  }
  if (out->size() != size) {
    *err = "compressed data is shorter than the member";
    return false;
  }
  return true;
}

}  // namespace packrat::zoo
