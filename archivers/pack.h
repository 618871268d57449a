// A stand-in's pack: every regular file below DIR into the archive named by
// the base name. The archive grows in a scratch directory beside its final
// name, is checked to list every file, forced to the disk and renamed into
// place; a failure leaves the old archive, or none, under that name.
#pragma once

#include "archivers/request.h"

namespace packrat::archivers {

/// Packs `req` (a pack). Returns kStandinOk when every file went in (or there
/// was nothing to pack), else kStandinFailed after one line through `report`.
int Pack(const Request& req, const Reporter& report);

}  // namespace packrat::archivers
