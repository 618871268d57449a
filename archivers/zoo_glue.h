// The stand-ins' use of the ZOO library, in the stand-ins' own terms.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "archivers/headers.h"
#include "archivers/zoo.h"

namespace packrat::archivers {

/// The members that the ZOO archive bytes `data` list. false + *err when
/// they are no ZOO archive or it is damaged.
bool ListZoo(std::string_view data, std::vector<Member>* members, std::string* err);

enum class ZooExtract { kOk, kNeedsOtherReader, kFailed };

/// Extracts every member into `dir` with our own reader: kNeedsOtherReader
/// when a member uses a method it does not decode (LH5), kFailed + *err on
/// damage.
ZooExtract ExtractZoo(const std::string& archive, const std::string& dir, std::string* err);

/// Adds (or replaces) the files `names` (relative to `dir`) under those
/// names to the archive whose bytes are `old_bytes` (empty: a new one),
/// writing it with `attributes` under a temporary name and renaming it into
/// place as `archive`. false + *err on failure, the old archive untouched.
bool AddToZoo(const std::string& archive, std::string_view old_bytes,
              const zoo::FileAttributes& attributes, const std::string& dir,
              const std::vector<std::string>& names, std::string* err);

}  // namespace packrat::archivers
