/*
 * Checks archive bytes held in memory and turns their directories into Member records. ListArc
 * walks forward, finding each header by the packed size of the member before it. ListZip works
 * from the back: the end record leads to the central directory, and each entry there to its local
 * header. Offsets and lengths taken from the archive are compared with the buffer before they are
 * followed, because the Le16 and Le32 readers check no bounds. ListZip and ReplaceZipComment share
 * one search for the end record.
 */
#include "archivers/headers.h"

#include <cstring>

#include "archivers/dostime.h"
#include "archivers/le_bytes.h"

namespace packrat::archivers {
namespace {

constexpr uint32_t kZipEnd = 0x06054b50;
constexpr uint32_t kZipCentral = 0x02014b50;
constexpr uint32_t kZipLocal = 0x04034b50;
constexpr size_t kZipEndSize = 22;

// The end-of-central-directory record: the last one whose comment reaches
// exactly to the end of the file, so that a comment holding "PK\5\6" does not
// fool the search.
bool FindZipEnd(std::string_view d, size_t* at) {
  // Keeps the subtraction below from wrapping on a short input.
  if (d.size() < kZipEndSize) return false;
  size_t last = d.size() - kZipEndSize;
  // The comment length has 16 bits, so the record starts at most 65535 bytes before its last
  // possible place: in a file of 100000 bytes, last is 99978 and first is 34443.
  size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Tests before it decrements, so p runs from last down to first inclusive and the loop still
  // ends when first is 0.
  for (size_t p = last + 1; p-- > first;) {
    if (Le32(d, p) == kZipEnd && p + kZipEndSize + Le16(d, p + 20) == d.size()) {
      *at = p;
      return true;
    }
  }
  return false;
}

}  // namespace

// The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative and
// pass as at most 11.
bool LooksLikeArc(std::string_view head) {
  return head.size() >= 2 && head[0] == 0x1A && static_cast<unsigned char>(head[1]) <= 11;
}

bool LooksLikeZip(std::string_view head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K';
}

bool LooksLikeZoo(std::string_view head) {
  return head.size() >= 24 && Le32(head, 20) == 0xFDC4A7DCu;
}

// On failure *members keeps what was read before the fault; the list is complete only when the
// result is true.
bool ListArc(std::string_view d, std::vector<Member>* members, std::string* err) {
  members->clear();
  if (!LooksLikeArc(d)) {
    *err = "not an ARC archive";
    return false;
  }
  size_t pos = 0;
  for (;;) {
    if (pos + 2 > d.size()) {
      *err = "damaged archive: it ends before its end mark";
      return false;
    }
    if (d[pos] != 0x1A) {
      *err = "damaged archive: no header mark at offset " + std::to_string(pos);
      return false;
    }
    int method = static_cast<unsigned char>(d[pos + 1]);
    // Returns at the end mark without looking at what follows it, so trailing bytes are no error.
    if (method == 0) return true;
    if (method > 11) {
      *err = "damaged archive or unknown method " + std::to_string(method) + " at offset " +
             std::to_string(pos);
      return false;
    }
    // Method 1 is the old stored form whose header lacks the length field.
    size_t header = method == 1 ? 25 : 29;
    if (pos + header > d.size()) {
      *err = "damaged archive: a header runs past the end";
      return false;
    }
    Member m;
    std::string_view field = d.substr(pos + 2, 13);
    // A field without a NUL makes find return npos; the min then takes all 13 bytes.
    m.name = std::string(field.substr(0, std::min(field.find('\0'), field.size())));
    uint32_t packed = Le32(d, pos + 15);
    m.dos_date = Le16(d, pos + 19);
    m.dos_time = Le16(d, pos + 21);
    m.mtime = DosTimeToHost(m.dos_date, m.dos_time);
    m.size = method == 1 ? packed : Le32(d, pos + 25);
    m.method = method;
    m.crc = Le16(d, pos + 23);
    m.header_offset = pos;
    m.data_offset = pos + header;
    m.packed_size = packed;
    if (pos + header + packed > d.size()) {
      *err = "damaged archive: member '" + m.name + "' runs past the end";
      return false;
    }
    pos += header + packed;
    members->push_back(std::move(m));
  }
}

bool ListZip(std::string_view d, std::vector<Member>* members, std::string* err) {
  members->clear();
  if (!LooksLikeZip(d)) {
    *err = "not a ZIP archive";
    return false;
  }
  size_t end;
  if (!FindZipEnd(d, &end)) {
    *err = "damaged archive: no end of central directory record";
    return false;
  }
  uint16_t count = Le16(d, end + 10);
  uint32_t cd_size = Le32(d, end + 12);
  uint32_t cd_offset = Le32(d, end + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
    *err = "ZIP64 archives are not supported";
    return false;
  }
  // Summed in 64 bits, as two 32-bit fields could wrap and pass the check.
  if (static_cast<uint64_t>(cd_offset) + cd_size > end) {
    *err = "damaged archive: the central directory lies outside the file";
    return false;
  }
  size_t pos = cd_offset;
  for (unsigned i = 0; i < count; ++i) {
    // The 46 fixed bytes must fit before the three lengths inside them can be read.
    if (pos + 46 > end || Le32(d, pos) != kZipCentral) {
      *err = "damaged archive: central directory entry " + std::to_string(i + 1) + " is broken";
      return false;
    }
    uint16_t made_by = Le16(d, pos + 4);
    uint16_t flags = Le16(d, pos + 8);
    size_t name_len = Le16(d, pos + 28), extra_len = Le16(d, pos + 30), comment_len = Le16(d, pos + 32);
    if (pos + 46 + name_len + extra_len + comment_len > end) {
      *err = "damaged archive: central directory entry " + std::to_string(i + 1) + " is broken";
      return false;
    }
    Member m;
    m.method = Le16(d, pos + 10);
    m.dos_time = Le16(d, pos + 12);
    m.dos_date = Le16(d, pos + 14);
    m.mtime = DosTimeToHost(m.dos_date, m.dos_time);
    uint32_t packed = Le32(d, pos + 20);
    m.header_offset = pos;
    m.crc = Le32(d, pos + 16);
    m.size = Le32(d, pos + 24);
    m.packed_size = packed;
    uint32_t external = Le32(d, pos + 38);
    uint32_t local = Le32(d, pos + 42);
    m.name = std::string(d.substr(pos + 46, name_len));
    m.encrypted = (flags & 1) != 0;
    m.is_dir = !m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\');
    // Unix hosts (3) keep the mode in the high half of the external attributes.
    m.is_symlink = (made_by >> 8) == 3 && ((external >> 16) & 0170000) == 0120000;
    // The order matters: the first test puts the 30 fixed bytes inside the buffer, and only then
    // are the signature and lengths read. The name and extra lengths are the local header's own,
    // which may differ from the central entry's. With local 0, a name of 5, no extra field and 10
    // packed bytes, data runs from 35 to 45, so cd_offset must be at least 45.
    if (static_cast<uint64_t>(local) + 30 > cd_offset || Le32(d, local) != kZipLocal ||
        static_cast<uint64_t>(local) + 30 + Le16(d, local + 26) + Le16(d, local + 28) + packed >
            cd_offset) {
      *err = "damaged archive: the data of member '" + m.name + "' lies outside the file";
      return false;
    }
    m.data_offset = static_cast<uint64_t>(local) + 30 + Le16(d, local + 26) + Le16(d, local + 28);
    pos += 46 + name_len + extra_len + comment_len;
    members->push_back(std::move(m));
  }
  return true;
}

bool ReplaceZipComment(std::string* data, std::string_view comment, std::string* err) {
  size_t end;
  if (!FindZipEnd(*data, &end)) {
    *err = "no end of central directory record";
    return false;
  }
  if (comment.size() > 0xFFFF) comment = comment.substr(0, 0xFFFF);
  // Drops the old comment first; the length written next must equal the bytes appended, or
  // FindZipEnd no longer accepts the record.
  data->resize(end + kZipEndSize);
  SetLe(data, end + 20, static_cast<uint16_t>(comment.size()), 2);
  data->append(comment);
  return true;
}

// A lone end record: its zero counts, sizes and comment length make ListZip succeed with no
// members.
std::string EmptyZip() {
  std::string d(kZipEndSize, '\0');
  d[0] = 'P';
  d[1] = 'K';
  d[2] = 5;
  d[3] = 6;
  return d;
}

// The explicit length keeps the NUL, which would otherwise end the literal.
std::string EmptyArc() { return std::string("\x1A\0", 2); }

bool IsSafeMemberName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  // Running to start == size examines the empty part after a trailing separator: "dir/" yields
  // "dir" and then "", which passes, while the empty part in "a//b" stops before the end and is
  // refused.
  while (start <= name.size()) {
    size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = name.size();
    std::string_view part = name.substr(start, stop - start);
    // Only a trailing separator (a directory entry) may leave an empty part.
    if (part == "." || part == ".." || (part.empty() && stop != name.size())) return false;
    start = stop + 1;
  }
  return true;
}

bool FitsArcName(std::string_view name) {
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
  }
  size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  if (stem.empty() || stem.size() > 8) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view ext = name.substr(dot + 1);
  // The length test alone would let "A.B.C" through, as its "B.C" has three characters.
  return !ext.empty() && ext.size() <= 3 && ext.find('.') == std::string_view::npos;
}

}  // namespace packrat::archivers
