// The copy of an ARC or ZIP archive that a back-end reads: only the members
// it is to unpack, each under a name of digits that no back-end re-encodes
// or takes for a pattern, with its data, sizes, CRC, method and DOS time as
// they were, and nothing more (no comment, extra field or PAK trailer). The
// stand-in gives each file that comes out its real name itself, byte for
// byte as the archive stores it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archivers/headers.h"

namespace packrat::archivers {

/// The name that the member at `index` (from 0) of the directory gets in a
/// copy: index + 1 in eight decimal digits, "00000001" for the first (it
/// fits ARC's 8.3 field).
std::string CopyName(size_t index);

/// Writes to `out_fd` a ZIP archive holding the members `chosen` (indexes
/// into `members`, which ListZip made from `archive`, the whole file) under
/// CopyName. false + *err when a write fails or an index is out of range.
bool WriteZipCopy(std::string_view archive, const std::vector<Member>& members,
                  const std::vector<size_t>& chosen, int out_fd, std::string* err);

/// The same for an ARC or PAK archive listed by ListArc.
bool WriteArcCopy(std::string_view archive, const std::vector<Member>& members,
                  const std::vector<size_t>& chosen, int out_fd, std::string* err);

}  // namespace packrat::archivers
