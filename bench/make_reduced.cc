// Writes a ZIP archive holding one file "reduced" with factor 4 (method 5),
// for benchmarks of the reduce decoder on members of any size: no installed
// archiver writes the method any more.
//
//   make_reduced INPUT OUTPUT.ZIP [NAME]
//
// The coder: greedy LZ77 over a 4096-byte window (hash chains on three
// bytes), its matches DLE-coded, then follower sets chosen per byte value
// from the counts of what follows it, each of the size (0, 1, 2, 4, ..., 32)
// that costs the fewest bits.
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archivers/crc.h"

namespace {

constexpr int kFactor = 4;
constexpr unsigned kLengthMask = 0xFFu >> kFactor;                   // 15
constexpr unsigned kMaxLength = kLengthMask + 255 + 3;                // 273
constexpr unsigned kMaxDistance = ((1u << kFactor) - 1) * 256 + 256;  // 4096
constexpr unsigned char kDle = 144;

class BitWriter {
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

// The DLE stage: literals, 144 as "144 0", matches as "144 V [E] W".
std::vector<unsigned char> Matches(const std::string& in) {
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
        if (dist > kMaxDistance) break;
        unsigned len = 0;
        while (len < kMaxLength && i + len < in.size() && in[j + len] == in[i + len]) ++len;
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
      unsigned v = ((d >> 8) << (8 - kFactor)) | std::min(len, kLengthMask);
      out.push_back(kDle);
      out.push_back(static_cast<unsigned char>(v));
      if (len >= kLengthMask) out.push_back(static_cast<unsigned char>(len - kLengthMask));
      out.push_back(static_cast<unsigned char>(d & 0xFF));
      for (unsigned k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      unsigned char c = static_cast<unsigned char>(in[i]);
      out.push_back(c);
      if (c == kDle) out.push_back(0);
      insert(i);
      ++i;
    }
  }
  return out;
}

int IndexBits(size_t n) {
  int b = 1;
  while ((size_t{1} << b) < n) ++b;
  return b;
}

std::string Reduce(const std::string& in) {
  std::vector<unsigned char> mid = Matches(in);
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
      uint64_t cost = inside * (1 + IndexBits(n)) + (total - inside) * 9 + n * 8;
      if (cost < best_cost) {
        best_cost = cost;
        best_n = n;
      }
    }
    sets[j].assign(order.begin(), order.begin() + static_cast<long>(best_n));
  }
  BitWriter w;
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
      w.Put(static_cast<uint32_t>(at - s.begin()), IndexBits(s.size()));
    }
    last = c;
  }
  return w.Finish();
}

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
  std::ofstream(argv[2], std::ios::binary) << Zip(name, data, Reduce(data));
  return 0;
}
