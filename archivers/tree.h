// The file-tree chores of the stand-ins: listing what a directory holds,
// moving an unpacked tree into place, removing a scratch tree, and reading
// and writing whole files. No symbolic link is ever followed.
#pragma once

#include <string>
#include <vector>

#include "host/errors.h"

namespace packrat::archivers {

/// The regular files below `dir`, as '/'-separated paths relative to it,
/// sorted in byte order; directories are descended into and add nothing by
/// themselves. false + *err when a directory cannot be read or an entry is
/// neither a regular file nor a directory (a symbolic link, a device, ...).
bool ListFiles(const std::string& dir, std::vector<std::string>* files, std::string* err);

/// Moves every entry of `from` into `to` (both existing directories):
/// a file replaces a file of the same name, a directory merges into one of
/// the same name. false + *err when a file meets a directory or a rename
/// fails; what was moved before stays moved.
bool MoveTree(const std::string& from, const std::string& to, std::string* err);

/// Removes `path` and everything below it; best effort, failures ignored.
void RemoveTree(const std::string& path);

/// Reads the whole file into *data. false + *err when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* data, std::string* err);

/// Writes *data as the whole content of `path` (created with `mode` when
/// missing, truncated otherwise). false + *err on failure.
bool WriteWholeFile(const std::string& path, const std::string& data, int mode, std::string* err);

using host::ErrnoMessage;

/// Forces the content of the file `path` to the disk. false with `*err` set
/// when that fails.
bool SyncFile(const std::string& path, std::string* err);

/// Forces the entries of the directory that holds `path` to the disk, for
/// what it is worth (a failure is not reported: the data is safe already).
void SyncDirectoryOf(const std::string& path);

}  // namespace packrat::archivers
