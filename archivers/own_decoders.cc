/*
 * Selects members by method and decodes them straight from the archive's bytes into a descriptor.
 * OwnDecoderReads must have accepted a member before the other two functions are called, since
 * they treat any ARC method but crushed as distilled.
 */
#include "archivers/own_decoders.h"

#include "archivers/codec_stream.h"
#include "archivers/pak_crush.h"
#include "archivers/zip_reduce.h"

namespace packrat::archivers {

bool OwnDecoderReads(bool zip, const Member& m) {
  if (m.is_dir || m.is_symlink || m.encrypted) return false;
  return zip ? IsZipReduceMethod(m.method) : m.method == kPakCrushed || m.method == kPakDistilled;
}

std::string OwnMethodName(bool zip, const Member& m) {
  if (zip) return "reduced";
  return m.method == kPakCrushed ? "crushed" : "distilled";
}

bool DecodeOwnMember(std::string_view archive, bool zip, const Member& m, int out_fd,
                     std::string* err) {
  // substr throws when the offset lies past the archive's end, and shortens a packed size that
  // runs over it.
  MemorySource in(archive.substr(m.data_offset, m.packed_size));
  FdSink out(out_fd);
  if (zip) return Unreduce(&in, m.method, m.size, m.crc, &out, err);
  uint16_t crc = static_cast<uint16_t>(m.crc);
  return m.method == kPakCrushed ? Uncrush(&in, m.size, crc, &out, err)
                                 : Undistill(&in, m.size, crc, &out, err);
}

}  // namespace packrat::archivers
