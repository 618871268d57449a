// An archive's own directory, read by the stand-in before any back-end sees
// the archive: the one entry point over the ARC/PAK, ZIP and ZOO readers.
#pragma once

#include <string>
#include <vector>

#include "archivers/headers.h"
#include "archivers/standin_table.h"

namespace packrat::archivers {

/// The members that the archive `path` of `format` lists. false + *err when
/// it is not such an archive, is cut or damaged, or cannot be read. `*data`,
/// when given, keeps the bytes of an ARC or ZIP archive (for reading its
/// members from them).
bool ListMembers(Format format, const std::string& path, std::vector<Member>* members,
                 std::string* err, std::string* data = nullptr);

}  // namespace packrat::archivers
