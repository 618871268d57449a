// Whole reads and writes on file descriptors: again after EINTR and short
// transfers, so that callers see only "all of it" or a failure.
#pragma once

#include <string>
#include <string_view>

namespace host {

/// Writes all of `bytes` to `fd`. false with errno set on failure (EIO when
/// the system took nothing without saying why).
bool WriteAll(int fd, std::string_view bytes);

/// Writes all of `bytes` to `fd` at `offset` (pwrite), leaving the file
/// offset alone. false with errno set on failure, as WriteAll.
bool PwriteAll(int fd, std::string_view bytes, long long offset);

/// Appends to `*data` everything `fd` yields up to its end. false with errno
/// set on a read error (what was read so far stays appended).
bool ReadAll(int fd, std::string* data);

/// Copies everything `from` yields up to its end to `to`. false with errno
/// set on failure; `*read_failed` tells whether reading (or else writing)
/// failed.
bool CopyAll(int from, int to, bool* read_failed);

}  // namespace host
