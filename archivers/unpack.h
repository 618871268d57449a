// A stand-in's unpack: the archive found by its base name, its directory
// checked, then the back-ends of its format tried in order of trust, each on
// a fresh directory, until one leaves exactly what the directory lists; that
// tree is moved into DIR.
#pragma once

#include "archivers/request.h"

namespace packrat::archivers {

/// Unpacks `req` (not a pack). Returns kStandinOk when every member came out
/// whole, else kStandinFailed after one line through `report`.
int Unpack(const Request& req, const Reporter& report);

}  // namespace packrat::archivers
