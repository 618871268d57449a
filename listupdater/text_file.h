// The download list's text mode over a file descriptor.
//
// Reading: a carriage return and line feed come as one line feed, the first
// Ctrl-Z ends the text, and the text comes in pieces of at most 79
// characters, each ending behind its line feed when it reached one. The
// bytes from that Ctrl-Z on are no text but still part of the file: they
// come raw, unchanged, from ReadTail. A failed read is an error, never an
// end of input. Writing: a line feed goes out as a carriage return and line
// feed, everything else unchanged; raw bytes go out as they are. Both buffer,
// so a list of any length streams through in fixed memory.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/unique_fd.h"

namespace lstup {

/// The most characters one read of a line yields.
inline constexpr size_t kMaxPiece = 79;

/// Reads a text file piece by piece.
class TextReader {
 public:
  /// Reads from `fd`, which it owns from now on; `name` is for messages.
  TextReader(host::UniqueFd fd, std::string name);

  enum class Result { kPiece, kEnd, kError };

  /// The next piece into `*piece`: kPiece with at most kMaxPiece characters,
  /// kEnd at the end of the input (or its Ctrl-Z), kError with `*err` set
  /// ("cannot read 'NAME': ...") when a read failed.
  Result ReadPiece(std::string* piece, std::string* err);

  /// After ReadPiece gave kEnd: the next chunk of the bytes from the first
  /// Ctrl-Z (included) to the end of the file, raw, into `*chunk`. kPiece
  /// with a chunk, kEnd when there are no more (at once when the text had no
  /// Ctrl-Z), kError with `*err` set when a read failed.
  Result ReadTail(std::string* chunk, std::string* err);

  /// Whether the piece last read began a line (the first piece, or one behind
  /// a line feed); a piece behind a cut-off one continues its line.
  bool piece_starts_line() const { return piece_starts_line_; }

 private:
  // One character of the text (line ends folded), -1 at the end, -2 on error.
  int NextChar();
  // One raw byte, -1 at the end, -2 on error (errno kept in read_errno_).
  int RawByte();
  // One read(2) into the buffer, retried on EINTR: its result.
  ssize_t ReadIntoBuffer();

  host::UniqueFd fd_;
  std::string name_;
  char buffer_[1 << 16];
  size_t pos_ = 0;
  size_t len_ = 0;
  int pushed_back_ = -1;
  bool ended_ = false;       // the file gave its end
  bool text_ended_ = false;  // a Ctrl-Z was met: the rest is the tail
  bool tail_started_ = false;
  int read_errno_ = 0;
  bool next_starts_line_ = true;
  bool piece_starts_line_ = true;
};

/// Writes a text file; the caller decides when it is finished.
class TextWriter {
 public:
  /// Writes to `fd`, which it owns from now on; `name` is for messages.
  TextWriter(host::UniqueFd fd, std::string name);

  /// Writes `text` with every line feed as a carriage return and line feed.
  /// Returns false with `*err` set ("cannot write 'NAME': ...") when the file
  /// refused (a full disk, a size limit); the file is then unusable.
  bool Write(std::string_view text, std::string* err);

  /// Writes `bytes` exactly as they are (no line feed changed). Failure as
  /// for Write.
  bool WriteRaw(std::string_view bytes, std::string* err);

  /// Writes out what is buffered, forces it to the disk (fsync) and closes
  /// the file. Returns false with `*err` set when any of that failed.
  bool Finish(std::string* err);

  /// Closes the file without writing out the buffer (after a failure).
  void Abandon();

 private:
  bool Flush(std::string* err);
  bool Put(std::string_view text, bool line_ends, std::string* err);

  host::UniqueFd fd_;
  std::string name_;
  char buffer_[1 << 16];
  size_t len_ = 0;
};

}  // namespace lstup
