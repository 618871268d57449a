/*
 * Rebuilds an archive around chosen members of a larger one, reusing their packed data and
 * rewriting the headers. Both writers check the indexes before the first write, so a bad one
 * leaves the descriptor untouched. They then slice the original by each Member's offsets and send
 * the pieces through FdSink. The ZIP writer also gathers a central directory, written after the
 * last member's data.
 */
#include "archivers/backend_copy.h"

#include <cstdio>

#include "archivers/codec_stream.h"
#include "archivers/le_bytes.h"

namespace packrat::archivers {
namespace {

bool CheckChosen(const std::vector<Member>& members, const std::vector<size_t>& chosen,
                 std::string* err) {
  for (size_t i : chosen) {
    if (i >= members.size()) {
      *err = "no member " + std::to_string(i + 1) + " to copy";
      return false;
    }
  }
  return true;
}

constexpr uint16_t kZipDataDescriptor = 0x0008;
constexpr uint16_t kZipUtf8Names = 0x0800;

}  // namespace

std::string CopyName(size_t index) {
  char name[24];
  std::snprintf(name, sizeof name, "%08zu", index + 1);
  return name;
}

bool WriteZipCopy(std::string_view archive, const std::vector<Member>& members,
                  const std::vector<size_t>& chosen, int out_fd, std::string* err) {
  if (!CheckChosen(members, chosen, err)) return false;
  FdSink out(out_fd);
  std::string central;
  uint64_t offset = 0;
  for (size_t i : chosen) {
    const Member& m = members[i];
    // For ZIP, header_offset is that of the central directory entry, whose fixed part is 46 bytes;
    // the slices below count from its start.
    std::string_view entry = archive.substr(m.header_offset, 46);
    std::string name = CopyName(i);
    // The sizes and the CRC are the central directory's, so no data
    // descriptor follows the data; the name is plain ASCII.
    uint16_t flags = Le16(entry, 8) & ~(kZipDataDescriptor | kZipUtf8Names);
    // These 26 bytes are the same in the local and the central header, so one string serves both
    // and they cannot disagree.
    std::string common;
    common.append(entry.substr(6, 2));  // version needed
    PutLe(&common, flags, 2);
    common.append(entry.substr(10, 18));  // method, time, date, CRC, sizes
    PutLe(&common, name.size(), 2);
    PutLe(&common, 0, 2);  // no extra field
    std::string local = "PK\3\4" + common + name;
    central += "PK\1\2";
    central.append(entry.substr(4, 2));  // made by: the host decides how attributes read
    central += common;
    PutLe(&central, 0, 2);  // no comment
    PutLe(&central, 0, 2);  // disk
    central.append(entry.substr(36, 6));  // internal and external attributes
    PutLe(&central, offset, 4);
    central += name;
    if (!out.Write(local, err) || !out.Write(archive.substr(m.data_offset, m.packed_size), err)) {
      return false;
    }
    // With an eight-digit name the local header takes 38 bytes: after a first member of 100 packed
    // bytes, the second starts at 138.
    offset += local.size() + m.packed_size;
  }
  std::string end = "PK\5\6";
  PutLe(&end, 0, 4);
  PutLe(&end, chosen.size(), 2);
  PutLe(&end, chosen.size(), 2);
  PutLe(&end, central.size(), 4);
  PutLe(&end, offset, 4);
  PutLe(&end, 0, 2);
  return out.Write(central, err) && out.Write(end, err);
}

bool WriteArcCopy(std::string_view archive, const std::vector<Member>& members,
                  const std::vector<size_t>& chosen, int out_fd, std::string* err) {
  if (!CheckChosen(members, chosen, err)) return false;
  FdSink out(out_fd);
  for (size_t i : chosen) {
    const Member& m = members[i];
    std::string header(archive.substr(m.header_offset, m.data_offset - m.header_offset));
    std::string name = CopyName(i);
    // Eight digits and five NULs replace 13 bytes, so the fields after the name keep their places.
    header.replace(2, 13, name + std::string(13 - name.size(), '\0'));
    if (!out.Write(header, err) || !out.Write(archive.substr(m.data_offset, m.packed_size), err)) {
      return false;
    }
  }
  // The explicit length keeps the NUL, at which a plain literal would end.
  return out.Write(std::string_view("\x1A\0", 2), err);
}

}  // namespace packrat::archivers
