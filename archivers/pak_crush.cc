#include "archivers/pak_crush.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace packrat::archivers {
namespace {

bool Fail(std::string* err, const std::string& why) {
  *err = why;
  return false;
}

bool CheckEnd(OutWindow* window, uint64_t size, uint16_t crc16, std::string* err) {
  if (window->pos() != size) return Fail(err, "compressed data gives less than the member's size");
  if (!window->Finish()) return Fail(err, window->error());
  if (window->checksum() != crc16) {
    char text[80];
    std::snprintf(text, sizeof text, "damaged data: its CRC-16 is %04x, the archive says %04x",
                  window->checksum(), crc16);
    return Fail(err, text);
  }
  return true;
}

// ---- crushed ----

constexpr unsigned kEndCode = 256;
constexpr unsigned kFirstString = 257;
constexpr unsigned kSlots = 8192;
constexpr int kMaxWidth = 13;
constexpr unsigned kRecent = 500;         // codes the framing choice looks back on
constexpr unsigned kDirectAt = 375;       // string codes among them for DIRECT framing
constexpr unsigned char kUsageNew = 2, kUsageUsed = 4;
constexpr unsigned char kRun = 0x90;

// ARC's run packing: 0x90 n repeats the byte before it to a run of n; 0x90 0
// is a 0x90 itself.
class RunStage {
 public:
  explicit RunStage(OutWindow* window) : window_(window) {}
  bool Take(unsigned char b) {
    if (escaped_) {
      escaped_ = false;
      if (b == 0) {
        last_ = kRun;
        return window_->Put(kRun);
      }
      for (unsigned i = 1; i < b; ++i) {
        if (!window_->Put(last_)) return false;
      }
      return true;
    }
    if (b == kRun) {
      escaped_ = true;
      return true;
    }
    last_ = b;
    return window_->Put(b);
  }
  bool escaped() const { return escaped_; }

 private:
  OutWindow* window_;
  unsigned char last_ = 0;
  bool escaped_ = false;
};

enum class Framing { kFlagged, kDirect };

class Crusher {
 public:
  explicit Crusher(BitReader* bits) : bits_(bits) {}

  // The LZW stage into `run`, up to its end code.
  bool Decode(RunStage* run, std::string* err) {
    for (;;) {
      unsigned c = 0;
      if (!ReadCode(&c)) return Fail(err, bits_->error());
      if (c == kEndCode) return true;
      bool pending = c == next_;  // the string that this very code defines
      if (c >= kSlots || (c > next_ && next_ < kSlots) || (pending && prev_ < 0)) {
        return Fail(err, "damaged data: a code that is not yet defined");
      }
      // Spell the string (refreshing its slots' usage) backwards.
      if (!Spell(pending ? static_cast<unsigned>(prev_) : c, err)) return false;
      unsigned char first = stack_.back();
      if (pending) stack_.insert(stack_.begin(), first);
      NoteRecent(c >= kFirstString);
      for (size_t i = stack_.size(); i-- > 0;) {
        if (!run->Take(stack_[i])) return Fail(err, "");
      }
      if (prev_ >= 0) AddString(static_cast<unsigned>(prev_), first);
      prev_ = static_cast<int>(c);
      if (static_cast<int>(next_ - kFirstString) >= limit_ && width_ < kMaxWidth) {
        ++width_;
        limit_ = Limit();
      }
    }
  }

 private:
  int Limit() const { return framing_ == Framing::kFlagged ? (1 << width_) : (1 << width_) - 256; }

  bool ReadCode(unsigned* c) {
    unsigned v = 0;
    if (framing_ == Framing::kFlagged) {
      unsigned flag = 0;
      if (!bits_->Read(1, &flag)) return false;
      if (!flag) return bits_->Read(8, c);
      if (!bits_->Read(width_, &v)) return false;
      *c = 256 + v;
      return true;
    }
    if (!bits_->Read(width_, &v)) return false;
    *c = v < 256 ? v ^ 0xFF : v;  // DIRECT framing stores literals inverted
    return true;
  }

  // The bytes of `code` last first into stack_, marking every slot on the way
  // as just used. Slots are recycled in place, so a damaged stream can make
  // the prefixes loop: a walk longer than the table is damage.
  bool Spell(unsigned code, std::string* err) {
    stack_.clear();
    while (code >= kFirstString) {
      if (stack_.size() == kSlots) return Fail(err, "damaged data: the string table loops");
      usage_[code] = kUsageUsed;
      stack_.push_back(byte_[code]);
      code = prefix_[code];
    }
    stack_.push_back(static_cast<unsigned char>(code));
    return true;
  }

  // The last kRecent codes decide the framing of the next one; the growth
  // limit follows the framing.
  void NoteRecent(bool string_code) {
    strings_recent_ -= recent_[recent_at_];
    recent_[recent_at_] = string_code;
    strings_recent_ += string_code;
    recent_at_ = (recent_at_ + 1) % kRecent;
    Framing wanted = strings_recent_ < kDirectAt ? Framing::kFlagged : Framing::kDirect;
    if (wanted != framing_) {
      framing_ = wanted;
      limit_ = Limit();
    }
  }

  void AddString(unsigned prefix, unsigned char byte) {
    unsigned slot = next_ < kSlots ? next_++ : Recycle();
    prefix_[slot] = static_cast<uint16_t>(prefix);
    byte_[slot] = byte;
    usage_[slot] = kUsageNew;
  }

  // A full table gives up the least used slot found from the cursor on,
  // ageing every slot it passes; the scan stops at a slot that has aged to
  // nothing or after one lap.
  unsigned Recycle() {
    unsigned start = cursor_, i = cursor_, best = 0, best_usage = 256;
    for (;;) {
      if (++i == kSlots) i = kFirstString;
      if (usage_[i] < best_usage) {
        best = i;
        best_usage = usage_[i];
      }
      if (usage_[i] > 0) --usage_[i];
      if (usage_[i] == 0 || i == start) break;
    }
    cursor_ = i;
    return best;
  }

  BitReader* bits_;
  std::array<uint16_t, kSlots> prefix_{};
  std::array<unsigned char, kSlots> byte_{};
  std::array<unsigned char, kSlots> usage_{};
  std::vector<unsigned char> stack_;
  std::array<bool, kRecent> recent_{};
  unsigned recent_at_ = 0, strings_recent_ = 0;
  unsigned next_ = kFirstString, cursor_ = kFirstString;
  int prev_ = -1;
  int width_ = 1, limit_ = 2;
  Framing framing_ = Framing::kFlagged;
};

// ---- distilled ----

constexpr unsigned kMaxNodes = 628;  // two entries per internal node, 315 symbols
constexpr unsigned kSymbols = 315;
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kShortestMatch = 3;
constexpr int kMaxDepth = 64;

// The fixed code of a distance's top six bits, in reading order.
constexpr const char* kHighCodes[64] = {
    "000",      "0100",     "0010",     "0011",     "10000",    "01100",    "01010",
    "01110",    "10001",    "01101",    "01011",    "01111",    "101000",   "100100",
    "101100",   "101010",   "100110",   "101110",   "101001",   "100101",   "101101",
    "101011",   "100111",   "101111",   "1100000",  "1110000",  "1101000",  "1100100",
    "1110100",  "1101100",  "1100010",  "1110010",  "1101010",  "1100110",  "1110110",
    "1101110",  "1100001",  "1110001",  "1101001",  "1100101",  "1110101",  "1101101",
    "1100011",  "1110011",  "1101011",  "1100111",  "1110111",  "1101111",  "11110000",
    "11111000", "11110100", "11111100", "11110010", "11111010", "11110110", "11111110",
    "11110001", "11111001", "11110101", "11111101", "11110011", "11111011", "11110111",
    "11111111"};

// The same code as a binary tree: node 0 is the root; a child >= 0 is a
// node, -1 - h is the leaf for h.
struct HighCodeTree {
  std::vector<std::array<int, 2>> node;
  HighCodeTree() {
    node.push_back({0, 0});
    for (int h = 0; h < 64; ++h) {
      int at = 0;
      for (const char* bit = kHighCodes[h]; *bit != '\0'; ++bit) {
        int side = *bit - '0';
        if (bit[1] == '\0') {
          node[at][side] = -1 - h;
        } else {
          if (node[at][side] == 0) {
            node[at][side] = static_cast<int>(node.size());
            node.push_back({0, 0});
          }
          at = node[at][side];
        }
      }
    }
  }
};

bool ReadHigh(BitReader* bits, unsigned* h) {
  static const HighCodeTree tree;
  int at = 0;
  for (;;) {
    unsigned b = 0;
    if (!bits->Read(1, &b)) return false;
    int child = tree.node[at][b];
    if (child < 0) {
      *h = static_cast<unsigned>(-1 - child);
      return true;
    }
    at = child;
  }
}

// Low bits of a distance: more as the output grows, so that the distance
// reaches back over all of it (plus the longest match) and no further.
int LowBits(uint64_t produced) {
  int x = 0;
  while (x < 7 && produced + 60 >= (uint64_t{64} << x)) ++x;
  return x;
}

// The stored tree: pairs of entries, the last pair the root; an entry below
// the node count points to a pair, one above is a symbol's leaf.
class DistillTree {
 public:
  bool Read(BitReader* bits, std::string* err) {
    unsigned n = 0, width = 0;
    if (!bits->Read(16, &n) || !bits->Read(8, &width)) return Fail(err, bits->error());
    if (n < 2 || n > kMaxNodes || n % 2 != 0) {
      return Fail(err, "damaged data: a code tree of " + std::to_string(n) + " entries");
    }
    if (width == 0 || width > 16) {
      return Fail(err, "damaged data: code tree entries of " + std::to_string(width) + " bits");
    }
    n_ = n;
    entry_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      unsigned v = 0;
      if (!bits->Read(static_cast<int>(width), &v)) return Fail(err, bits->error());
      bool leaf = v >= n;
      if ((leaf && v - n >= kSymbols) || (!leaf && v % 2 != 0)) {
        return Fail(err, "damaged data: a code tree entry that points nowhere");
      }
      entry_[i] = static_cast<uint16_t>(v);
    }
    return true;
  }

  bool Symbol(BitReader* bits, unsigned* symbol, std::string* err) const {
    unsigned at = n_ - 2;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      unsigned b = 0;
      if (!bits->Read(1, &b)) return Fail(err, bits->error());
      unsigned e = entry_[at + b];
      if (e >= n_) {
        *symbol = e - n_;
        return true;
      }
      at = e;
    }
    return Fail(err, "damaged data: the code tree loops or is deeper than 64");
  }

 private:
  unsigned n_ = 0;
  std::vector<uint16_t> entry_;
};

}  // namespace

bool Uncrush(ByteSource* in, uint64_t size, uint16_t crc16, ByteSink* out, std::string* err) {
  OutWindow window(out, size, 0, Checksum::kCrc16);
  BitReader bits(in);
  RunStage run(&window);
  auto lzw = std::make_unique<Crusher>(&bits);
  std::string why;
  if (!lzw->Decode(&run, &why)) return Fail(err, why.empty() ? window.error() : why);
  if (run.escaped()) return Fail(err, "damaged data: it ends inside a run");
  return CheckEnd(&window, size, crc16, err);
}

bool Undistill(ByteSource* in, uint64_t size, uint16_t crc16, ByteSink* out, std::string* err) {
  // Bytes before the start read as blanks.
  OutWindow window(out, size, ' ', Checksum::kCrc16);
  BitReader bits(in);
  DistillTree tree;
  if (!tree.Read(&bits, err)) return false;
  for (;;) {
    unsigned symbol = 0;
    if (!tree.Symbol(&bits, &symbol, err)) return false;
    if (symbol == kEndSymbol) break;
    if (symbol < 256) {
      if (!window.Put(static_cast<unsigned char>(symbol))) return Fail(err, window.error());
      continue;
    }
    unsigned high = 0, low = 0;
    int x = LowBits(window.pos());
    if (!ReadHigh(&bits, &high) || (x > 0 && !bits.Read(x, &low))) return Fail(err, bits.error());
    uint32_t distance = (high << x) + low + 1;
    if (!window.Copy(distance, symbol - kEndSymbol - 1 + kShortestMatch)) {
      return Fail(err, window.error());
    }
  }
  return CheckEnd(&window, size, crc16, err);
}

}  // namespace packrat::archivers
