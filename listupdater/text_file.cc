/*
 * Streams text through fixed 64 KiB buffers, in both directions. For reading, RawByte refills the
 * buffer, NextChar folds line ends and spots Ctrl-Z, and ReadPiece cuts the result into pieces.
 * ReadTail shares the buffer and position with them, so it has to follow a ReadPiece that gave
 * kEnd. For writing, Write and WriteRaw both go through Put, and bytes still buffered reach the
 * file only with a successful Finish.
 */
#include "listupdater/text_file.h"

#include <errno.h>
#include <unistd.h>

#include <utility>

#include "host/errors.h"
#include "host/fd_io.h"

namespace lstup {
namespace {

constexpr int kCtrlZ = 26;
// Negative, so that neither this nor kFailed can equal a byte, which RawByte returns as 0 to 255.
constexpr int kEnd = -1;
constexpr int kFailed = -2;

}  // namespace

TextReader::TextReader(host::UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

// Overwrites the buffer from its start, so callers must have used up its bytes first.
ssize_t TextReader::ReadIntoBuffer() {
  ssize_t n;
  do {
    n = ::read(fd_.get(), buffer_, sizeof buffer_);
  } while (n < 0 && errno == EINTR);
  return n;
}

int TextReader::RawByte() {
  if (pos_ == len_) {
    if (ended_) return kEnd;
    ssize_t n = ReadIntoBuffer();
    if (n < 0) {
      read_errno_ = errno;
      return kFailed;
    }
    if (n == 0) {
      ended_ = true;
      return kEnd;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
  }
  // Through unsigned char, or byte 0xFF would come out as -1 where char is signed and pass for
  // kEnd.
  return static_cast<unsigned char>(buffer_[pos_++]);
}

int TextReader::NextChar() {
  if (text_ended_) return kEnd;
  int c;
  if (pushed_back_ >= 0) {
    // The pushed-back byte goes through the same checks as a fresh one: "\r\r\n" gives '\r', then
    // the second '\r' meets its '\n' and gives '\n'.
    c = std::exchange(pushed_back_, -1);
  } else {
    c = RawByte();
  }
  if (c == kCtrlZ) {
    // Nothing behind the first Ctrl-Z is text; the buffer keeps what follows
    // it for ReadTail.
    text_ended_ = true;
    return kEnd;
  }
  if (c != '\r') return c;
  // The pair is folded here, before any cut into pieces, so that it is never
  // split between two of them.
  int next = RawByte();
  if (next == '\n') return '\n';
  if (next == kFailed) return kFailed;
  // At the end of the file nothing is kept: the lone '\r' goes out now and the next call gets
  // kEnd.
  if (next >= 0) pushed_back_ = next;
  return '\r';
}

TextReader::Result TextReader::ReadPiece(std::string* piece, std::string* err) {
  piece->clear();
  // A failed read is final: later calls report the same error without reading again.
  if (read_errno_ != 0) {
    *err = host::ErrnoMessage("read", name_, read_errno_);
    return Result::kError;
  }
  while (piece->size() < kMaxPiece) {
    int c = NextChar();
    if (c == kFailed) {
      *err = host::ErrnoMessage("read", name_, read_errno_);
      return Result::kError;
    }
    // Characters already gathered still go out as a piece; the next call finds the end again and
    // returns kEnd.
    if (c == kEnd) break;
    piece->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (piece->empty()) return Result::kEnd;
  piece_starts_line_ = next_starts_line_;
  next_starts_line_ = piece->back() == '\n';
  return Result::kPiece;
}

TextReader::Result TextReader::ReadTail(std::string* chunk, std::string* err) {
  chunk->clear();
  if (!text_ended_) return Result::kEnd;
  if (!tail_started_) {
    tail_started_ = true;
    // NextChar consumed the Ctrl-Z, so pos_ stands behind it and it is put back by hand: for "ab",
    // Ctrl-Z, "cd" the first chunk is Ctrl-Z and "cd".
    chunk->push_back(static_cast<char>(kCtrlZ));
    chunk->append(buffer_ + pos_, len_ - pos_);
    pos_ = len_;
    return Result::kPiece;
  }
  if (ended_) return Result::kEnd;
  ssize_t n = ReadIntoBuffer();
  if (n < 0) {
    *err = host::ErrnoMessage("read", name_);
    return Result::kError;
  }
  if (n == 0) {
    ended_ = true;
    return Result::kEnd;
  }
  chunk->assign(buffer_, static_cast<size_t>(n));
  return Result::kPiece;
}

TextWriter::TextWriter(host::UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

bool TextWriter::Flush(std::string* err) {
  if (!host::WriteAll(fd_.get(), std::string_view(buffer_, len_))) {
    *err = host::ErrnoMessage("write", name_);
    return false;
  }
  len_ = 0;
  return true;
}

bool TextWriter::Write(std::string_view text, std::string* err) {
  return Put(text, /*line_ends=*/true, err);
}

bool TextWriter::WriteRaw(std::string_view bytes, std::string* err) {
  return Put(bytes, /*line_ends=*/false, err);
}

bool TextWriter::Put(std::string_view text, bool line_ends, std::string* err) {
  // Finish and Abandon give up the descriptor, so a later write ends here with EBADF.
  if (!fd_.valid()) {
    *err = host::ErrnoMessage("write", name_, EBADF);
    return false;
  }
  for (char c : text) {
    // Room for a carriage return and line feed at once.
    if (len_ + 2 > sizeof buffer_ && !Flush(err)) return false;
    if (c == '\n' && line_ends) buffer_[len_++] = '\r';
    buffer_[len_++] = c;
  }
  return true;
}

bool TextWriter::Finish(std::string* err) {
  if (!fd_.valid()) {
    *err = host::ErrnoMessage("write", name_, EBADF);
    return false;
  }
  if (!Flush(err)) return false;
  if (::fsync(fd_.get()) != 0) {
    *err = host::ErrnoMessage("force to the disk", name_);
    return false;
  }
  // Taken out of fd_ so that close is called once, here, where its error can still be reported.
  int fd = fd_.Release();
  if (::close(fd) != 0) {
    *err = host::ErrnoMessage("close", name_);
    return false;
  }
  return true;
}

void TextWriter::Abandon() {
  len_ = 0;
  fd_.Reset();
}

}  // namespace lstup
