// An archive opened once and checked through its descriptor: what the
// stand-in reads and what it hands a back-end are the one file it checked,
// whatever is renamed or swapped under its name meanwhile.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/unique_fd.h"

namespace packrat::archivers {

/// The file, its status and its bytes, all from one open.
struct HeldFile {
  host::UniqueFd fd;
  struct stat st = {};
  std::string bytes;
};

/// Opens `path` once: without blocking (a FIFO or device cannot hold us),
/// without following a symbolic link unless the entry was one when looked at
/// (`O_NOFOLLOW` catches a link swapped in after that look), or never with
/// `never_follow`. false + *err when it cannot be opened or is not a regular
/// file ("not a regular file"); otherwise its status and bytes are read
/// through the descriptor.
bool OpenHeld(const std::string& path, bool never_follow, HeldFile* held, std::string* err);

/// Makes `target` (a name in a private directory) the held file: a hard
/// link made from the descriptor, or, where the link cannot be made (another
/// file system, a file of another owner), a private copy of its bytes.
/// false + *err when neither can be made.
bool PlaceHeld(const HeldFile& held, const std::string& target, std::string* err);

}  // namespace packrat::archivers
