// Reading and writing ZOO 2.10 archives.
//
// Members stored (method 0) and LZW-compressed (method 1) are read and written
// here; LH5 members (method 2) are listed and carried over on add, but not
// decoded. New archives are laid out as zoo 2.10 lays them out: a 42-byte
// header, then per member a long-form directory entry, the recovery marker
// and the data, and a null entry at the end. A member's path goes into the
// entry as a directory part and a file name (the 8.3 short name, plus a long
// name when it differs).
//
// Time stamps: the entry's DOS date and time are local wall-clock time, as
// DOS and zoo kept them, with two-second precision (odd seconds round down;
// times before 1980 become 1980-01-01 00:00:00). The writer fills the
// entry's time-zone field for readers that want it, but this reader ignores
// it, as lsar/unar do, so that a time stamp reads back the same through us
// and through them.
//
// Archives are read into memory whole, and one member at a time is held
// decoded; a new archive is built in memory and then written out.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace packrat::zoo {

/// One live member as the archive lists it (deleted entries are skipped).
struct MemberInfo {
  std::string name;       ///< relative path, '/'-separated, as stored (dir + name)
  uint64_t size = 0;      ///< uncompressed size
  int method = 0;         ///< 0 stored, 1 LZW, 2 LH5
  struct timespec mtime = {0, 0};
};

/// Lists the live members. false + *err when the file is no ZOO archive or is
/// damaged (an entry or member data past the end, an entry chain that loops,
/// an entry whose header checksum fails).
bool ListArchive(const std::string& path, std::vector<MemberInfo>* members, std::string* err);

enum class ExtractResult { kOk, kUnsupportedMethod, kFailed };

/// Extracts every live member into `dir` (which exists), with its stored path
/// below `dir`, contents and modification time; directories are made as
/// needed, and no symbolic link below `dir` is followed. Each member's size
/// and CRC are checked before any of it is written. The names and methods of
/// all members are checked first: a name that is absolute, has no file name
/// part or holds a ".." component makes it kFailed with nothing written; a
/// method other than 0 and 1, or a member of more than 256 MiB (decoded in
/// memory), makes it kUnsupportedMethod with nothing written (so the caller
/// can fall back to another reader). On a later failure (a CRC error, a file
/// that cannot be written) the members before it stay in `dir`.
ExtractResult ExtractAll(const std::string& archive, const std::string& dir, std::string* err);

/// A file to add, and the name it gets in the archive.
struct InputFile {
  std::string path;         ///< host file to read (a regular file)
  std::string stored_name;  ///< relative, '/'-separated; no "." or ".." parts
};

/// Adds the files to `archive` (created when missing; when it exists, its
/// members are kept and a member of the same stored name is replaced in its
/// place; new names go at the end). Each member is LZW-compressed, or stored
/// when LZW would not make it smaller, with the host file's modification time
/// and permission bits. With no files, a missing archive is created empty.
/// The archive is written to a temporary file in its own directory and
/// renamed into place only when complete: a failure never leaves a cut
/// archive under the final name nor touches an existing one. false + *err on
/// failure (an unreadable input, a bad stored name or one longer than the
/// format's 254 bytes per directory and per file name, an existing archive
/// that is damaged, a write error).
bool AddFiles(const std::string& archive, const std::vector<InputFile>& files, std::string* err);

/// The permission bits a written archive gets, and the owner and group
/// where `set_owner` asks for them (kept as the writer's where the process
/// may not give them).
struct FileAttributes {
  mode_t mode = 0644;
  bool set_owner = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

/// AddFiles onto the archive bytes `old_archive` that the caller read from
/// the file it checked (empty for a new archive), never reading the archive
/// by name; the result gets `attributes`.
bool AddFilesOver(const std::string& archive, std::string_view old_archive,
                  const FileAttributes& attributes, const std::vector<InputFile>& files,
                  std::string* err);

// The same in memory, for tests and fuzzing: no file system involved.

/// The live members of the archive bytes, as ListArchive lists them.
bool ListArchiveFromMemory(std::string_view archive, std::vector<MemberInfo>* members,
                           std::string* err);

/// A member to write from memory.
struct MemoryMember {
  std::string stored_name;
  std::string data;
  struct timespec mtime = {0, 0};
  uint32_t mode = 0644;  ///< permission bits for the entry's attributes
};

/// Builds an archive into `*out`: the live members of `old_archive` (its
/// bytes; empty for none) except those replaced, then the new ones, by the
/// rules of AddFiles. false + *err when `old_archive` is damaged or a stored
/// name is not acceptable.
bool WriteArchiveToMemory(std::string_view old_archive, const std::vector<MemoryMember>& add,
                          std::string* out, std::string* err);

/// Lists the live members of the archive bytes and decodes each into
/// `*contents` (same order), checking sizes and CRCs. false + *err when the
/// archive is damaged or a member uses a method other than 0 and 1.
bool ReadArchiveFromMemory(std::string_view archive, std::vector<MemberInfo>* members,
                           std::vector<std::string>* contents, std::string* err);

}  // namespace packrat::zoo
