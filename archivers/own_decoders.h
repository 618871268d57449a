// Which members the stand-ins decode themselves rather than through a
// back-end, and the decoding of one such member from the archive's bytes:
// ZIP reduce (methods 2 to 5) and PAK crushed and distilled (10 and 11),
// which no Debian archiver reads correctly.
#pragma once

#include <string>
#include <string_view>

#include "archivers/headers.h"

namespace packrat::archivers {

/// Whether our own decoder reads member `m` of a ZIP (`zip`) or ARC archive.
bool OwnDecoderReads(bool zip, const Member& m);

/// A few words for the method of `m` that OwnDecoderReads: "reduced",
/// "crushed", "distilled".
std::string OwnMethodName(bool zip, const Member& m);

/// Decodes member `m` of `archive` (the whole file, as ListZip or ListArc
/// listed it) into `out_fd`, checking its size and CRC. false + *err on
/// damage or a write error (what was written stays).
bool DecodeOwnMember(std::string_view archive, bool zip, const Member& m, int out_fd,
                     std::string* err);

}  // namespace packrat::archivers
