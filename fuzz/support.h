// What several fuzz targets share: a broken invariant stops the run, and the
// byte source and sink the stream decoders are fuzzed through.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "archivers/codec_stream.h"

namespace fuzz_support {

/// Stops the run with `what` on stderr when `ok` is false.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

/// Hands the data on in pieces of at most `piece` bytes, to try every way a
/// field can straddle a refill. Never fails.
class PieceSource : public packrat::archivers::ByteSource {
 public:
  PieceSource(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  bool Read(char* buf, size_t cap, size_t* got, std::string*) override {
    *got = std::min({cap, piece_, data_.size()});
    std::copy_n(data_.data(), *got, buf);
    data_.remove_prefix(*got);
    return true;
  }

 private:
  std::string_view data_;
  size_t piece_;
};

/// Counts what it is given and keeps a running CRC (`Update(crc, data)`,
/// starting from `start`), but not the bytes. Never fails.
template <typename Crc, Crc (*Update)(Crc, std::string_view)>
class CountingSink : public packrat::archivers::ByteSink {
 public:
  explicit CountingSink(Crc start) : crc(start) {}
  bool Write(std::string_view data, std::string*) override {
    total += data.size();
    crc = Update(crc, data);
    return true;
  }
  uint64_t total = 0;
  Crc crc;
};

}  // namespace fuzz_support
