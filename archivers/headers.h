// Reading just enough of ARC/PAK and ZIP archives to check them before any
// unpacker sees them: the signature, the member list (names, sizes, methods,
// kinds of entry) and whether the file holds together; and the two small
// edits the stand-ins make to ZIP files themselves (the archive comment, an
// empty archive). Nothing here decodes member data.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace packrat::archivers {

/// One member as an archive's directory lists it.
struct Member {
  std::string name;       ///< as stored ('/' or '\\' separated for ZIP)
  uint64_t size = 0;      ///< uncompressed size
  int method = 0;         ///< the format's method number
  bool is_dir = false;    ///< a ZIP directory entry (name ends in '/')
  bool is_symlink = false;
  bool encrypted = false;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  struct timespec mtime = {0, 0};  ///< the DOS date and time as host time
  uint32_t crc = 0;           ///< the stored CRC (CRC-16 for ARC, CRC-32 for ZIP)
  uint64_t header_offset = 0; ///< where its header (ARC) or central directory entry (ZIP) starts
  uint64_t data_offset = 0;   ///< where the member's compressed data starts
  uint64_t packed_size = 0;   ///< its length
};

/// Whether the bytes start like an ARC or PAK archive: 0x1A and a method
/// byte from 0 (the end mark of an empty archive) to 11.
bool LooksLikeArc(std::string_view head);
/// Whether the bytes start like a ZIP archive ("PK").
bool LooksLikeZip(std::string_view head);
/// Whether the bytes carry the ZOO tag 0xFDC4A7DC at offset 20.
bool LooksLikeZoo(std::string_view head);

/// The members of an ARC or PAK archive held in `data`, up to its end mark.
/// false + *err when it is no ARC archive, a header or member runs past the
/// end (a cut file), or a method is unknown.
bool ListArc(std::string_view data, std::vector<Member>* members, std::string* err);

/// The members of a ZIP archive held in `data`, from its central directory.
/// false + *err when it is no ZIP, the end record is missing (a cut file), an
/// entry or its local header lies outside the file, or it is ZIP64.
bool ListZip(std::string_view data, std::vector<Member>* members, std::string* err);

/// `data` (a whole ZIP archive) with its archive comment replaced by
/// `comment` (cut to 65535 bytes). false + *err when no end record is found.
bool ReplaceZipComment(std::string* data, std::string_view comment, std::string* err);

/// The bytes of a ZIP archive without members, and of an ARC archive without
/// members.
std::string EmptyZip();
std::string EmptyArc();

/// Whether a member name stays below the directory it is unpacked into: not
/// empty, not absolute, no drive letter, no "." or ".." part ('\\' counts as
/// a separator too).
bool IsSafeMemberName(std::string_view name);

/// Whether `name` fits ARC's name field as a DOS name: one to eight
/// characters, optionally a point and one to three more, no separator,
/// control character or second point.
bool FitsArcName(std::string_view name);

}  // namespace packrat::archivers
