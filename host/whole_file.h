// Whole files by name: read all of a regular file, or make one hold given
// bytes. A name that is not a regular file (a FIFO, a device) is refused
// without waiting on it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace host {

/// Reads all of the regular file `path` into `*data` (replacing what it
/// held); `*st`, when given, gets the file's status. The open never blocks.
/// false + *err ("cannot open 'p': ...", "cannot read 'p': not a regular
/// file") otherwise.
bool ReadWholeFile(const std::string& path, std::string* data, std::string* err,
                   struct stat* st = nullptr);

/// Makes `path` hold exactly `data`: created with `mode` (less the umask)
/// when missing, truncated otherwise. false + *err on failure, the close
/// included.
bool WriteWholeFile(const std::string& path, std::string_view data, mode_t mode, std::string* err);

}  // namespace host
