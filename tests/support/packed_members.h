// For the decoder tests over real samples: finding a listed member, reading
// its packed bytes as a stand-in does (a range of the open archive), and the
// spoiled copies a decoder must refuse.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/codec_stream.h"
#include "host/errors.h"

namespace test_support {

/// The member called `name` in `members` (anything with a `.name`); the last
/// one when several are, nullptr when none is.
template <typename Member>
const Member* FindMember(const std::vector<Member>& members, std::string_view name) {
  const Member* found = nullptr;
  for (const Member& m : members) {
    if (m.name == name) found = &m;
  }
  return found;
}

/// A decoder reading a member from `in` into `out`; false with `err` on failure.
using RangeDecoder = std::function<bool(packrat::archivers::ByteSource* in, packrat::archivers::ByteSink* out,
                                        std::string* err)>;

/// Runs `decode` over bytes [offset, offset + length) of the file `path`, read
/// through a file range as a stand-in reads a member, appending to `out`.
/// False with `err` when the file does not open or the decoder fails.
inline bool DecodeFileRange(const std::string& path, uint64_t offset, uint64_t length,
                            const RangeDecoder& decode, std::string* out, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = host::ErrnoMessage("open", path);
    return false;
  }
  packrat::archivers::FdRangeSource in(fd, offset, length);
  packrat::archivers::StringSink sink(out);
  bool ok = decode(&in, &sink, err);
  ::close(fd);
  return ok;
}

/// A spoiled copy of packed data and how it was spoiled.
struct Spoiled {
  const char* how;
  std::string packed;
};

/// `packed` cut short by its last byte ("cut"), and with one bit flipped
/// halfway ("flipped"). `packed` must not be empty.
inline std::vector<Spoiled> SpoiledCopies(std::string_view packed) {
  std::string flipped(packed);
  flipped[flipped.size() / 2] ^= 0x08;
  return {{"cut", std::string(packed.substr(0, packed.size() - 1))}, {"flipped", flipped}};
}

}  // namespace test_support
