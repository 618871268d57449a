// The plumbing that the member decoders share: where compressed bytes come
// from (a byte range of an open file, or memory), where decoded bytes go (a
// file descriptor, or a string), a bit reader that takes bits from the low
// end of each byte and fails rather than read past the data, and an output
// window that keeps the recent history for back-references, checks the size
// and the CRC, and hands the bytes on in fixed-size pieces. Every part holds
// a bounded amount of memory, whatever the member's size.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace packrat::archivers {

/// A supply of compressed bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Puts up to `cap` bytes into `buf` and their number into `*got` (0 at the
  /// end of the data). false + *err on a read error.
  virtual bool Read(char* buf, size_t cap, size_t* got, std::string* err) = 0;
};

/// A consumer of decoded bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Takes all of `data`. false + *err when it cannot (a write error).
  virtual bool Write(std::string_view data, std::string* err) = 0;
};

/// The bytes of a string_view (which must outlive it).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  bool Read(char* buf, size_t cap, size_t* got, std::string* err) override;

 private:
  std::string_view data_;
};

/// `length` bytes of the open file `fd` from `offset` on, read with pread (so
/// the descriptor's offset is neither used nor moved). A file that ends
/// before offset + length reads as cut: its data simply ends there.
class FdRangeSource : public ByteSource {
 public:
  FdRangeSource(int fd, uint64_t offset, uint64_t length) : fd_(fd), pos_(offset), left_(length) {}
  bool Read(char* buf, size_t cap, size_t* got, std::string* err) override;

 private:
  int fd_;
  uint64_t pos_, left_;
};

/// Appends to a string.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  bool Write(std::string_view data, std::string* err) override;

 private:
  std::string* out_;
};

/// Writes to an open file descriptor, again after short writes and EINTR.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(std::string_view data, std::string* err) override;

 private:
  int fd_;
};

/// Reads fields of 1 to 16 bits, the first bit read as the lowest, from the
/// bit 0 of each byte upward, through a fixed buffer.
class BitReader {
 public:
  explicit BitReader(ByteSource* source) : source_(source), buf_(kBufferSize) {}

  /// The next `width` (1..16) bits in `*value`. false at the end of the data
  /// (error() says "compressed data ends early") or on a read error.
  bool Read(int width, unsigned* value) {
    if (count_ < width && !Refill(width)) return false;
    *value = static_cast<unsigned>(bits_ & ((1u << width) - 1));
    bits_ >>= width;
    count_ -= width;
    return true;
  }

  /// Whether `width` (1..16) bits are at hand for Take, refilling as
  /// needed. false near the end of the data, which is no error by itself:
  /// Read then tells.
  bool Have(int width) { return count_ >= width || Refill(width); }

  /// The next `width` bits, after Have(width) or more said true.
  unsigned Take(int width) {
    unsigned value = static_cast<unsigned>(bits_ & ((1u << width) - 1));
    bits_ >>= width;
    count_ -= width;
    return value;
  }

  /// What stopped the last failed Read.
  const std::string& error() const { return err_; }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  bool Refill(int width);

  ByteSource* source_;
  std::vector<char> buf_;
  size_t at_ = 0, end_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
  bool eof_ = false;
  std::string err_;
};

/// Which checksum an OutWindow keeps over the bytes it passes on.
enum class Checksum { kCrc32, kCrc16 };

/// The decoded bytes of one member: at most `limit` of them, each kept in a
/// 64 KiB ring for back-references (so distances up to 65536 reach back;
/// bytes before the start read as `fill`), passed on to the sink each time
/// the ring is full and at Finish.
class OutWindow {
 public:
  OutWindow(ByteSink* sink, uint64_t limit, unsigned char fill, Checksum checksum);

  /// Bytes produced so far, and how many more the limit allows.
  uint64_t pos() const { return pos_; }
  uint64_t room() const { return limit_ - pos_; }

  /// Appends `b`. false + error() when the limit is already reached or the
  /// sink fails.
  bool Put(unsigned char b) {
    if (pos_ == limit_) return Overrun();
    ring_[pos_ & kMask] = b;
    if ((++pos_ & kMask) == 0) return Flush();
    return true;
  }

  /// Appends `count` bytes copied one at a time from `distance` (1..65536)
  /// bytes back, so that an overlap repeats the recent bytes. false +
  /// error() as for Put, when the copy would pass the limit (nothing of it is
  /// then written) or the distance is out of range.
  bool Copy(uint32_t distance, uint32_t count);

  /// Passes on what is left. false + error() when the sink fails.
  bool Finish();

  /// The checksum of everything produced (complete after Finish).
  uint32_t checksum() const { return checksum_ == Checksum::kCrc32 ? crc_ ^ 0xFFFFFFFFu : crc_; }
  const std::string& error() const { return err_; }

 private:
  static constexpr uint64_t kSize = 64 * 1024;
  static constexpr uint64_t kMask = kSize - 1;
  bool Flush();
  bool Overrun();

  ByteSink* sink_;
  uint64_t limit_;
  Checksum checksum_;
  std::vector<unsigned char> ring_;
  uint64_t pos_ = 0, flushed_ = 0;
  uint32_t crc_;
  std::string err_;
};

}  // namespace packrat::archivers
