/*
 * Moves bytes between a decoder and the outside. BitReader refills its buffer from a ByteSource
 * and hands out bits; OutWindow keeps decoded bytes in a ring, which Copy reads back, and passes
 * them with a running checksum to a ByteSink. A full ring is flushed before it is overwritten, and
 * Finish must be called to pass on the rest.
 */
#include "archivers/codec_stream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "archivers/crc.h"

namespace packrat::archivers {

bool MemorySource::Read(char* buf, size_t cap, size_t* got, std::string*) {
  *got = std::min(cap, data_.size());
  std::copy_n(data_.data(), *got, buf);
  data_.remove_prefix(*got);
  return true;
}

bool FdRangeSource::Read(char* buf, size_t cap, size_t* got, std::string* err) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(cap, left_));
  *got = 0;
  if (want == 0) return true;
  ssize_t n;
  do {
    n = ::pread(fd_, buf, want, static_cast<off_t>(pos_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *err = std::string("cannot read the archive: ") + strerror(errno);
    return false;
  }
  *got = static_cast<size_t>(n);
  pos_ += *got;
  left_ = n == 0 ? 0 : left_ - *got;  // a file cut short ends the data here
  return true;
}

bool StringSink::Write(std::string_view data, std::string*) {
  out_->append(data);
  return true;
}

bool FdSink::Write(std::string_view data, std::string* err) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so it is reported as EIO rather than tried again forever.
    if (n <= 0) {
      *err = std::string("cannot write a member: ") + strerror(n < 0 ? errno : EIO);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// New bytes go above the bits still waiting: with 3 bits 101 held, a byte 0x02 makes bits_ 0x15
// and count_ 11. Filling stops above 56 because 8 more bits would not fit in 64.
bool BitReader::Refill(int width) {
  for (;;) {
    while (count_ <= 56 && at_ < end_) {
      bits_ |= static_cast<uint64_t>(static_cast<unsigned char>(buf_[at_++])) << count_;
      count_ += 8;
    }
    if (count_ >= width) return true;
    if (eof_) break;
    size_t got = 0;
    // Fewer than `width` bits (at most 16) are held here, so the loop above stopped for lack of
    // bytes and the buffer can be overwritten without loss.
    if (!source_->Read(buf_.data(), buf_.size(), &got, &err_)) return false;
    at_ = 0;
    end_ = got;
    eof_ = got == 0;
  }
  // Have also ends up here near the end of the data; the bits held stay in place for a narrower
  // read.
  err_ = "compressed data ends early";
  return false;
}

OutWindow::OutWindow(ByteSink* sink, uint64_t limit, unsigned char fill, Checksum checksum)
    : sink_(sink),
      limit_(limit),
      checksum_(checksum),
      ring_(kSize, fill),
      crc_(checksum == Checksum::kCrc32 ? 0xFFFFFFFFu : 0) {}

bool OutWindow::Copy(uint32_t distance, uint32_t count) {
  if (distance == 0 || distance > kSize) {
    err_ = "compressed data refers back further than the window";
    return false;
  }
  if (count > room()) return Overrun();
  // At pos_ 10 a distance of 15 gives slot 65531, not yet written, and from the sixth byte on the
  // copy reads slot 0 onward.
  uint64_t from = pos_ - distance;  // wraps below 0: the ring's fill is there
  // A byte at a time (an overlap repeats what this copy wrote), in stretches
  // that end where the ring does.
  while (count > 0) {
    // At slot 65530 a copy of 10 goes as 6 bytes, a flush, then 4.
    uint64_t stretch = std::min<uint64_t>(count, kSize - (pos_ & kMask));
    for (uint64_t i = 0; i < stretch; ++i) ring_[(pos_ + i) & kMask] = ring_[(from + i) & kMask];
    pos_ += stretch;
    from += stretch;
    count -= static_cast<uint32_t>(stretch);
    if ((pos_ & kMask) == 0 && !Flush()) return false;
  }
  return true;
}

bool OutWindow::Flush() {
  size_t n = static_cast<size_t>(pos_ - flushed_);
  if (n == 0) return true;
  // The ring fills from its start: flushed_ is a multiple of its size until
  // Finish.
  std::string_view piece(reinterpret_cast<const char*>(ring_.data() + (flushed_ & kMask)), n);
  if (checksum_ == Checksum::kCrc32) {
    crc_ = UpdateCrc32(crc_, piece);
  } else {
    crc_ = Crc16(piece, static_cast<uint16_t>(crc_));
  }
  // Moved on before the write, so a piece that the sink refuses is not offered again.
  flushed_ = pos_;
  return sink_->Write(piece, &err_);
}

bool OutWindow::Finish() { return Flush(); }

bool OutWindow::Overrun() {
  err_ = "compressed data gives more than the member's size";
  return false;
}

}  // namespace packrat::archivers
