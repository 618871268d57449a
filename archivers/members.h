// An archive's own directory, read by the stand-in before any back-end sees
// the archive: the one entry point over the ARC/PAK, ZIP and ZOO readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archivers/headers.h"
#include "archivers/standin_table.h"

namespace packrat::archivers {

/// The members that the archive bytes `data` of `format` list. false + *err
/// when they are not such an archive, or it is cut or damaged.
bool ListMembers(Format format, std::string_view data, std::vector<Member>* members,
                 std::string* err);

}  // namespace packrat::archivers
