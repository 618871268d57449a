// Putting unpacked members under their own names below a private unpack
// directory: the directories on the way are made as needed (never through
// a symbolic link), a later member of the same name replaces an earlier one,
// and each file takes its time from the archive's directory.
#pragma once

#include <time.h>

#include <string>

#include "host/unique_fd.h"

namespace packrat::archivers {

/// Makes the directories of `name` ('/'-separated, relative, already checked
/// to stay below) below `root`, and `name` itself when `whole` is set.
/// false + *err when a part exists as something other than a directory.
bool MakeMemberDirs(const std::string& root, const std::string& name, bool whole, std::string* err);

/// Creates (or empties) the file `name` below `root` for writing, making its
/// directories. false + *err on failure.
bool CreateMemberFile(const std::string& root, const std::string& name, host::UniqueFd* fd,
                      std::string* err);

/// Renames the file `from` to `name` below `root`, making its directories.
/// false + *err on failure.
bool PlaceMemberFile(const std::string& root, const std::string& name, const std::string& from,
                     std::string* err);

/// Sets the modification time of `name` below `root` to `when` (the access
/// time too). false + *err on failure.
bool SetMemberTime(const std::string& root, const std::string& name, const struct timespec& when,
                   std::string* err);

}  // namespace packrat::archivers
