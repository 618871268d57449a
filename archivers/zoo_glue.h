// The stand-ins' use of the ZOO library, in the stand-ins' own terms.
#pragma once

#include <string>
#include <vector>

#include "archivers/headers.h"

namespace packrat::archivers {

/// The members of a ZOO archive. false + *err when it is no ZOO archive or
/// is damaged.
bool ListZoo(const std::string& archive, std::vector<Member>* members, std::string* err);

enum class ZooExtract { kOk, kNeedsOtherReader, kFailed };

/// Extracts every member into `dir` with our own reader: kNeedsOtherReader
/// when a member uses a method it does not decode (LH5), kFailed + *err on
/// damage.
ZooExtract ExtractZoo(const std::string& archive, const std::string& dir, std::string* err);

/// Adds (or replaces) the files `names` (relative to `dir`) under those
/// names, writing the archive under a temporary name and renaming it into
/// place. false + *err on failure, the old archive untouched.
bool AddToZoo(const std::string& archive, const std::string& dir,
              const std::vector<std::string>& names, std::string* err);

}  // namespace packrat::archivers
