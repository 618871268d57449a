// A writer of ZIP "reduced" data, for tests and benchmarks of the decoder on
// members of any size and every factor (no installed archiver writes the
// method any more). Greedy LZ77 over the factor's window (hash chains on
// three bytes), its matches DLE-coded, then follower sets chosen per byte
// value from the counts of what follows it, each of the size (0, 1, 2, 4,
// ..., 32) that costs the fewest bits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

constexpr unsigned char kReduceDle = 144;

// Fields of any width, lowest bit first.
class ReduceBits {
 public:
  void Put(uint32_t value, int width) {
    acc_ |= static_cast<uint64_t>(value) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  std::string Finish() {
    if (bits_ > 0) out_.push_back(static_cast<char>(acc_ & 0xFF));
    return out_;
  }

 private:
  std::string out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// The DLE stage for compression factor `factor` (1..4): literals, 144 as
// "144 0", matches as "144 V [E] W".
inline std::vector<unsigned char> ReduceMatches(const std::string& in, int factor) {
  const unsigned length_mask = 0xFFu >> factor;
  const unsigned max_length = length_mask + 255 + 3;
  const unsigned max_distance = ((1u << factor) - 1) * 256 + 256;
  std::vector<unsigned char> out;
  std::vector<int> head(1 << 16, -1), chain(in.size(), -1);
  auto hash = [&](size_t i) {
    return ((static_cast<unsigned char>(in[i]) << 8) ^ (static_cast<unsigned char>(in[i + 1]) << 4) ^
            static_cast<unsigned char>(in[i + 2])) & 0xFFFF;
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= in.size()) return;
    unsigned h = hash(i);
    chain[i] = head[h];
    head[h] = static_cast<int>(i);
  };
  size_t i = 0;
  while (i < in.size()) {
    unsigned best_len = 0, best_dist = 0;
    if (i + 2 < in.size()) {
      int tries = 64;
      for (int j = head[hash(i)]; j >= 0 && tries-- > 0; j = chain[j]) {
        unsigned dist = static_cast<unsigned>(i - j);
        if (dist > max_distance) break;
        unsigned len = 0;
        while (len < max_length && i + len < in.size() && in[j + len] == in[i + len]) ++len;
        // A match of three within 256 bytes would code as "144 0": a literal.
        if (len == 3 && dist <= 256) continue;
        if (len > best_len) {
          best_len = len;
          best_dist = dist;
        }
      }
    }
    if (best_len >= 3) {
      unsigned len = best_len - 3, d = best_dist - 1;
      unsigned v = ((d >> 8) << (8 - factor)) | std::min(len, length_mask);
      out.push_back(kReduceDle);
      out.push_back(static_cast<unsigned char>(v));
      if (len >= length_mask) out.push_back(static_cast<unsigned char>(len - length_mask));
      out.push_back(static_cast<unsigned char>(d & 0xFF));
      for (unsigned k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      unsigned char c = static_cast<unsigned char>(in[i]);
      out.push_back(c);
      if (c == kReduceDle) out.push_back(0);
      insert(i);
      ++i;
    }
  }
  return out;
}

inline int ReduceIndexBits(size_t n) {
  int b = 1;
  while ((size_t{1} << b) < n) ++b;
  return b;
}

/// `in` reduced with compression factor `factor` (1..4, ZIP method factor
/// + 1): the follower sets, then the codes, padded to a byte.
inline std::string Reduce(const std::string& in, int factor) {
  std::vector<unsigned char> mid = ReduceMatches(in, factor);
  // Counts of each byte after each byte (the first byte comes after 0).
  std::vector<std::array<uint64_t, 256>> count(256);
  for (auto& c : count) c.fill(0);
  unsigned last = 0;
  for (unsigned char c : mid) {
    ++count[last][c];
    last = c;
  }
  std::vector<std::vector<unsigned char>> sets(256);
  for (unsigned j = 0; j < 256; ++j) {
    std::vector<unsigned char> order(256);
    for (unsigned k = 0; k < 256; ++k) order[k] = static_cast<unsigned char>(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned char a, unsigned char b) { return count[j][a] > count[j][b]; });
    uint64_t total = 0;
    for (uint64_t n : count[j]) total += n;
    uint64_t best_cost = total * 8 + 0;
    size_t best_n = 0;
    for (size_t n = 1; n <= 32; n *= 2) {
      uint64_t inside = 0;
      for (size_t k = 0; k < n; ++k) inside += count[j][order[k]];
      uint64_t cost = inside * (1 + ReduceIndexBits(n)) + (total - inside) * 9 + n * 8;
      if (cost < best_cost) {
        best_cost = cost;
        best_n = n;
      }
    }
    sets[j].assign(order.begin(), order.begin() + static_cast<long>(best_n));
  }
  ReduceBits w;
  for (int j = 255; j >= 0; --j) {
    w.Put(static_cast<uint32_t>(sets[j].size()), 6);
    for (unsigned char c : sets[j]) w.Put(c, 8);
  }
  last = 0;
  for (unsigned char c : mid) {
    const auto& s = sets[last];
    auto at = std::find(s.begin(), s.end(), c);
    if (s.empty()) {
      w.Put(c, 8);
    } else if (at == s.end()) {
      w.Put(1, 1);
      w.Put(c, 8);
    } else {
      w.Put(0, 1);
      w.Put(static_cast<uint32_t>(at - s.begin()), ReduceIndexBits(s.size()));
    }
    last = c;
  }
  return w.Finish();
}

}  // namespace test_support
