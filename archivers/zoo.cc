#include "archivers/zoo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "archivers/dostime.h"
#include "archivers/le_bytes.h"
#include "archivers/zoo_lzw.h"
#include "host/errors.h"
#include "host/fd_io.h"
#include "host/paths.h"
#include "host/unique_fd.h"
#include "host/whole_file.h"

namespace packrat::zoo {
namespace {

using archivers::Le16;
using archivers::Le32;
using archivers::PutLe;
using archivers::SetLe;

// The largest member that ExtractAll decodes (in memory); larger ones count
// as a method it does not read, so that the caller falls back.
constexpr uint64_t kLargestMemberInMemory = uint64_t{256} << 20;

constexpr uint32_t kTag = 0xFDC4A7DC;
constexpr size_t kHeaderSize = 42;
constexpr size_t kEntryFixed = 56;     // long-form entry without its variable part
constexpr size_t kShortEntry = 51;     // the short form, and the least zoo reads
constexpr size_t kTerminatorRead = 38; // the least of the null entry readers look at
constexpr size_t kNameFieldSize = 13;  // 8.3 name and its NUL
constexpr size_t kMaxNamePart = 254;   // a length byte that counts the NUL
constexpr char kMarker[] = "@)#(";     // plus its NUL: 5 bytes before the data
constexpr int kUnknownZone = 127;

// The header zoo 2.10 writes, with no archive comment.
constexpr unsigned char kHeader[kHeaderSize] = {
    'Z', 'O', 'O', ' ', '2', '.', '1', '0', ' ', 'A', 'r', 'c', 'h', 'i', 'v', 'e', '.', 0x1A, 0, 0,
    0xDC, 0xA7, 0xC4, 0xFD, 0x2A, 0, 0, 0, 0xD6, 0xFF, 0xFF, 0xFF, 2, 0, 1, 0, 0, 0, 0, 0, 0, 3};

void Put8(std::string* out, unsigned v) { out->push_back(static_cast<char>(v & 0xFF)); }

// A NUL-terminated string within `field` (the whole field when no NUL).
std::string CString(std::string_view field) {
  size_t nul = field.find('\0');
  return std::string(field.substr(0, nul));
}

// The directory-entry fields that a rewrite carries over as they were read.
struct CarriedFields {
  uint8_t ver_major = 1, ver_minor = 0, struc = 0;
  int tz = kUnknownZone;
  uint16_t system_id = 0;
  uint32_t fattr = 0;
};

// One directory entry as read, with what a rewrite needs to carry it over.
struct Entry {
  MemberInfo info;
  uint16_t date = 0, time = 0, crc = 0;
  uint32_t size_now = 0;
  CarriedFields carried;
  std::string_view data;
  std::string_view comment;
};

struct Archive {
  std::vector<Entry> entries;  // live entries only
  std::string_view comment;
};

// DOS date and time of `t` in local time, and the zone field (UTC minus
// local, in quarter hours).
void ToDos(const struct timespec& t, uint16_t* date, uint16_t* time, int* tz) {
  struct tm tm = {};
  time_t secs = t.tv_sec;
  if (localtime_r(&secs, &tm) == nullptr) {
    *date = 0x21;  // 1980-01-01
    *time = 0;
    *tz = kUnknownZone;
    return;
  }
  long off = tm.tm_gmtoff;
  *tz = (off % 900 == 0 && off / 900 >= -96 && off / 900 <= 96) ? static_cast<int>(-off / 900)
                                                                  : kUnknownZone;
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    *date = 0x21;
    *time = 0;
    return;
  }
  if (year > 2107) {
    year = 2107;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
  }
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
}

// The path from an entry's directory and file name: empty components of the
// directory dropped, a leading '/' kept (so that extraction refuses it).
std::string StoredPath(const std::string& dir, const std::string& name) {
  std::string path;
  if (!dir.empty() && dir[0] == '/') path = "/";
  size_t start = 0;
  while (start <= dir.size()) {
    size_t slash = dir.find('/', start);
    if (slash == std::string::npos) slash = dir.size();
    if (slash > start) {
      path.append(dir, start, slash - start);
      path += '/';
    }
    start = slash + 1;
  }
  return path + name;
}

// The archive header: the tag, the offset of the first entry and the
// archive comment, if any.
bool ReadHeader(std::string_view b, Archive* archive, uint32_t* first, std::string* err) {
  if (b.size() < 34 || Le32(b, 20) != kTag) {
    *err = "not a ZOO archive";
    return false;
  }
  *first = Le32(b, 24);
  if (b.size() >= kHeaderSize && *first != 34 && b[34] == 1) {
    uint32_t at = Le32(b, 35);
    uint16_t len = Le16(b, 39);
    if (at != 0 && len != 0 && at <= b.size() && len <= b.size() - at) archive->comment = b.substr(at, len);
  }
  return true;
}

// What an entry says about itself beyond the member it describes.
struct EntryPlace {
  uint32_t next = 0;       // the next entry; 0 for the null entry at the end
  uint32_t offset = 0;     // the member's data
  uint32_t comment_at = 0;
  uint16_t comment_len = 0;
  bool deleted = false;
  std::string short_name;
};

// The fields every entry has, long or short form.
void ReadFixedFields(std::string_view b, uint32_t pos, Entry* e, EntryPlace* place) {
  e->info.method = static_cast<unsigned char>(b[pos + 5]);
  place->offset = Le32(b, pos + 10);
  e->date = Le16(b, pos + 14);
  e->time = Le16(b, pos + 16);
  e->crc = Le16(b, pos + 18);
  e->info.size = Le32(b, pos + 20);
  e->size_now = Le32(b, pos + 24);
  e->carried.ver_major = static_cast<uint8_t>(b[pos + 28]);
  e->carried.ver_minor = static_cast<uint8_t>(b[pos + 29]);
  place->deleted = b[pos + 30] != 0;
  e->carried.struc = static_cast<uint8_t>(b[pos + 31]);
  place->comment_at = Le32(b, pos + 32);
  place->comment_len = Le16(b, pos + 36);
  place->short_name = CString(b.substr(pos + 38, kNameFieldSize));
}

// The long form's variable part, checked against its checksum: the long
// name, the directory, the system and attributes. The member's name is set
// from them (or from the short name alone when they say nothing).
bool ReadLongForm(std::string_view b, uint32_t pos, const std::string& where, Entry* e,
                  const EntryPlace& place, std::string* err) {
  if (b.size() - pos < kEntryFixed) {
    *err = where + " lies past the end of the archive";
    return false;
  }
  size_t var_len = Le16(b, pos + 51);
  if (b.size() - pos - kEntryFixed < var_len) {
    *err = where + " lies past the end of the archive";
    return false;
  }
  e->carried.tz = static_cast<signed char>(b[pos + 53]);
  std::string whole(b.substr(pos, kEntryFixed + var_len));
  uint16_t stored_crc = Le16(whole, 54);
  SetLe(&whole, 54, 0, 2);
  if (Crc16(whole) != stored_crc) {
    *err = where + " is damaged (entry checksum mismatch)";
    return false;
  }
  std::string_view var = b.substr(pos + kEntryFixed, var_len);
  size_t n = var_len >= 1 ? static_cast<unsigned char>(var[0]) : 0;
  size_t d = var_len >= 2 ? static_cast<unsigned char>(var[1]) : 0;
  if (2 + n + d > var_len && (n || d)) {
    *err = where + " is damaged (names longer than the entry)";
    return false;
  }
  std::string long_name = n ? CString(var.substr(2, n)) : "";
  std::string dir = d ? CString(var.substr(2 + n, d)) : "";
  size_t rest = n + d + 2;
  if (var_len >= rest + 2) e->carried.system_id = Le16(var, rest);
  if (var_len >= rest + 5) e->carried.fattr = Le32(std::string(var.substr(rest + 2, 3)) + '\0', 0);
  int vflag = var_len >= rest + 6 ? static_cast<unsigned char>(var[rest + 5]) : 0;
  // Generation numbers (vflag) are not part of the name we extract to.
  if (!long_name.empty() || !dir.empty() || vflag != 0) {
    e->info.name = StoredPath(dir, long_name.empty() ? place.short_name : long_name);
  }
  return true;
}

// The member's data and comment, which must lie inside the archive.
bool AttachData(std::string_view b, const EntryPlace& place, Entry* e, std::string* err) {
  if (place.offset > b.size() || e->size_now > b.size() - place.offset) {
    *err = "the data of member '" + e->info.name + "' lies past the end of the archive";
    return false;
  }
  e->data = b.substr(place.offset, e->size_now);
  if (place.comment_at != 0 && place.comment_len != 0) {
    if (place.comment_at > b.size() || place.comment_len > b.size() - place.comment_at) {
      *err = "the comment of member '" + e->info.name + "' lies past the end of the archive";
      return false;
    }
    e->comment = b.substr(place.comment_at, place.comment_len);
  }
  return true;
}

// One entry at `pos`: its tag and type, its fields, its name. place->next is
// 0 at the null entry that ends the chain (nothing else is read then).
bool ReadEntry(std::string_view b, uint32_t pos, Entry* e, EntryPlace* place, std::string* err) {
  std::string where = "the entry at offset " + std::to_string(pos);
  if (pos > b.size() || b.size() - pos < kTerminatorRead) {
    *err = where + " lies past the end of the archive";
    return false;
  }
  if (Le32(b, pos) != kTag) {
    *err = where + " is damaged (no entry tag)";
    return false;
  }
  place->next = Le32(b, pos + 6);
  if (place->next == 0) return true;
  if (b.size() - pos < kShortEntry) {
    *err = where + " lies past the end of the archive";
    return false;
  }
  int type = static_cast<unsigned char>(b[pos + 4]);
  if (type != 1 && type != 2) {
    *err = where + " is of unknown type " + std::to_string(type);
    return false;
  }
  ReadFixedFields(b, pos, e, place);
  e->info.name = place->short_name;
  if (type == 2 && !ReadLongForm(b, pos, where, e, *place, err)) return false;
  e->info.mtime = DosTimeToHost(e->date, e->time);
  return true;
}

// The header and the chain of entries up to the null entry; deleted entries
// are skipped, a chain that comes back to an entry is damage.
bool ParseArchive(std::string_view b, Archive* archive, std::string* err) {
  archive->entries.clear();
  archive->comment = {};
  uint32_t pos = 0;
  if (!ReadHeader(b, archive, &pos, err)) return false;
  std::set<uint32_t> seen;
  while (true) {
    Entry e;
    EntryPlace place;
    if (!ReadEntry(b, pos, &e, &place, err)) return false;
    if (place.next == 0) return true;
    if (!seen.insert(pos).second) {
      *err = "the chain of entries loops at offset " + std::to_string(pos);
      return false;
    }
    if (!place.deleted) {
      if (!AttachData(b, place, &e, err)) return false;
      archive->entries.push_back(std::move(e));
    }
    pos = place.next;
  }
}

// Decodes one member and checks it against its size and CRC.
bool Expand(const Entry& e, std::string* data, std::string* err) {
  if (e.info.method == 0) {
    if (e.size_now != e.info.size) {
      *err = "stored size differs from the member's size";
      return false;
    }
    data->assign(e.data);
  } else if (e.info.method == 1) {
    if (!LzwExpand(e.data, e.info.size, data, err)) return false;
  } else {
    *err = "compression method " + std::to_string(e.info.method) + " is not supported";
    return false;
  }
  if (Crc16(*data) != e.crc) {
    *err = "CRC check failed";
    return false;
  }
  return true;
}

// The components of `name` for extraction; false when the name is absolute,
// has no file name, or climbs out with "..". Empty and "." components are
// dropped.
bool SafeComponents(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  if (name.empty() || name[0] == '/' || name.back() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    start = slash + 1;
  }
  return !parts->empty();
}

// Checks a stored name given to the writer: relative, no empty, "." or ".."
// components, each name part short enough for its length byte.
bool CheckStoredName(const std::string& name, std::string* err) {
  auto bad = [&](const char* why) {
    *err = "cannot store '" + name + "': " + why;
    return false;
  };
  if (name.empty()) return bad("the name is empty");
  if (name.find('\0') != std::string::npos) return bad("the name holds a NUL byte");
  if (name[0] == '/') return bad("the name is absolute");
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view part(name.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..") return bad("the name has an empty, \".\" or \"..\" part");
    start = slash + 1;
  }
  size_t file_len = host::LastComponent(name).size();
  size_t dir_len = file_len == name.size() ? 0 : name.size() - file_len - 1;
  if (dir_len > kMaxNamePart || file_len > kMaxNamePart) return bad("a name part is longer than 254 bytes");
  return true;
}

// The 8.3 form of a file name: up to 8 bytes before the first dot, up to 3
// after it.
std::string ShortName(const std::string& name) {
  size_t dot = name.find('.');
  std::string root = name.substr(0, std::min<size_t>(dot, 8));
  std::string result = root;
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    ext = ext.substr(0, std::min<size_t>(ext.find('.'), 3));
    if (!ext.empty()) result += "." + ext;
  }
  if (result.empty()) result = name.substr(0, kNameFieldSize - 1);
  return result;
}

// What a written entry holds besides its data.
struct EntryFields {
  std::string name;  // full stored path
  int method = 0;
  uint16_t date = 0x21, time = 0, crc = 0;
  uint64_t size = 0;
  CarriedFields carried;
};

// Builds an archive in memory in zoo's order.
class Builder {
 public:
  Builder() { out_.assign(reinterpret_cast<const char*>(kHeader), kHeaderSize); }

  bool Add(const EntryFields& f, std::string_view data, std::string_view comment, std::string* err) {
    // Stored names are relative (CheckStoredName): a '/' parts a directory.
    std::string dir = f.name.find('/') == std::string::npos ? "" : host::DirName(f.name);
    std::string file = host::LastComponent(f.name);
    if (dir.size() > kMaxNamePart || file.size() > kMaxNamePart) {
      *err = "cannot store '" + f.name + "': a name part is longer than 254 bytes";
      return false;
    }
    std::string short_name = ShortName(file);
    std::string long_name = file == short_name ? "" : file;
    size_t n = long_name.empty() ? 0 : long_name.size() + 1;
    size_t d = dir.empty() ? 0 : dir.size() + 1;
    size_t var_len = n + d + 10;
    uint64_t pos = out_.size();
    uint64_t offset = pos + kEntryFixed + var_len + sizeof(kMarker);
    uint64_t next = offset + data.size() + comment.size();
    if (next + kEntryFixed + comment_size_ > UINT32_MAX || f.size > UINT32_MAX) {
      *err = "cannot store '" + f.name + "': the archive would pass the format's 4 GiB limit";
      return false;
    }
    std::string e;
    PutLe(&e, kTag, 4);
    Put8(&e, 2);
    Put8(&e, static_cast<unsigned>(f.method));
    PutLe(&e, static_cast<uint32_t>(next), 4);
    PutLe(&e, static_cast<uint32_t>(offset), 4);
    PutLe(&e, f.date, 2);
    PutLe(&e, f.time, 2);
    PutLe(&e, f.crc, 2);
    PutLe(&e, static_cast<uint32_t>(f.size), 4);
    PutLe(&e, static_cast<uint32_t>(data.size()), 4);
    Put8(&e, f.carried.ver_major);
    Put8(&e, f.carried.ver_minor);
    Put8(&e, 0);  // deleted
    Put8(&e, f.carried.struc);
    PutLe(&e, comment.empty() ? 0 : static_cast<uint32_t>(offset + data.size()), 4);
    PutLe(&e, static_cast<unsigned>(comment.size()), 2);
    std::string field = short_name.substr(0, kNameFieldSize - 1);
    field.resize(kNameFieldSize, '\0');
    e += field;
    PutLe(&e, static_cast<unsigned>(var_len), 2);
    Put8(&e, static_cast<unsigned>(f.carried.tz & 0xFF));
    PutLe(&e, 0, 2);  // entry checksum, filled below
    Put8(&e, static_cast<unsigned>(n));
    Put8(&e, static_cast<unsigned>(d));
    if (n) e.append(long_name).push_back('\0');
    if (d) e.append(dir).push_back('\0');
    PutLe(&e, f.carried.system_id, 2);
    PutLe(&e, f.carried.fattr & 0xFFFF, 2);
    Put8(&e, (f.carried.fattr >> 16) & 0xFF);
    Put8(&e, 0);   // generation flags: off
    PutLe(&e, 0, 2);  // generation number
    SetLe(&e, 54, Crc16(e), 2);
    out_ += e;
    out_.append(kMarker, sizeof(kMarker));
    out_ += data;
    out_ += comment;
    return true;
  }

  // A new member from its bytes: LZW unless that does not make it smaller.
  bool AddNew(const std::string& name, std::string_view data, const struct timespec& mtime,
              uint32_t mode, std::string* err) {
    if (data.size() > UINT32_MAX) {
      *err = "cannot store '" + name + "': larger than a ZOO member can be (4 GiB)";
      return false;
    }
    EntryFields f;
    f.name = name;
    f.size = data.size();
    f.crc = Crc16(data);
    ToDos(mtime, &f.date, &f.time, &f.carried.tz);
    f.carried.fattr = (1u << 22) | (mode & 0777);
    std::string packed = LzwCompress(data);
    if (packed.size() < data.size()) {
      f.method = 1;
      return Add(f, packed, {}, err);
    }
    return Add(f, data, {}, err);
  }

  // An entry of an existing archive, its compressed bytes as they are.
  bool Copy(const Entry& e, std::string* err) {
    EntryFields f;
    f.name = e.info.name;
    f.method = e.info.method;
    f.date = e.date;
    f.time = e.time;
    f.crc = e.crc;
    f.size = e.info.size;
    f.carried = e.carried;
    return Add(f, e.data, e.comment, err);
  }

  // The null entry, then the archive comment (as zoo places it) if any.
  std::string Finish(std::string_view archive_comment) {
    std::string null_entry;
    PutLe(&null_entry, kTag, 4);
    Put8(&null_entry, 2);
    null_entry.resize(kEntryFixed, '\0');
    SetLe(&null_entry, 54, Crc16(null_entry), 2);
    out_ += null_entry;
    if (!archive_comment.empty() && out_.size() <= UINT32_MAX && archive_comment.size() <= 0xFFFF) {
      SetLe(&out_, 35, static_cast<uint32_t>(out_.size()), 4);
      SetLe(&out_, 39, static_cast<unsigned>(archive_comment.size()), 2);
      out_ += archive_comment;
    }
    return std::move(out_);
  }

  void ReserveComment(size_t size) { comment_size_ = size; }

 private:
  std::string out_;
  uint64_t comment_size_ = 0;
};

// Opens (making it when missing) the directory `name` within `parent`,
// refusing to follow a symbolic link.
host::UniqueFd OpenSubdir(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return host::UniqueFd();
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return host::UniqueFd(fd);
}

// Writes one member below `root`, with its time stamp.
bool WriteMember(int root, const std::vector<std::string>& parts, std::string_view data,
                 const struct timespec& mtime, std::string* why) {
  host::UniqueFd dir;
  int at = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    dir = OpenSubdir(at, parts[i]);
    if (!dir.valid()) {
      *why = host::ErrnoMessage("make directory", parts[i]);
      return false;
    }
    at = dir.get();
  }
  host::UniqueFd fd(::openat(at, parts.back().c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    *why = host::ErrorText(errno);
    return false;
  }
  struct timespec times[2] = {{0, UTIME_NOW}, mtime};
  if (!host::WriteAll(fd.get(), data) || ::futimens(fd.get(), times) != 0) {
    *why = host::ErrorText(errno);
    return false;
  }
  if (::close(fd.Release()) != 0) {
    *why = host::ErrorText(errno);
    return false;
  }
  return true;
}

// Builds the new archive: kept members (replaced ones in their place), then
// the new names in order; later duplicates of a new name win.
template <typename Member, typename Load>
bool Merge(const Archive& old, const std::vector<Member>& add, Load load, std::string* out,
           std::string* err) {
  std::map<std::string, size_t> last;  // stored name -> index of its last occurrence in `add`
  for (size_t i = 0; i < add.size(); ++i) {
    if (!CheckStoredName(add[i].stored_name, err)) return false;
    last[add[i].stored_name] = i;
  }
  Builder builder;
  builder.ReserveComment(old.comment.size());
  std::set<size_t> done;
  for (const Entry& e : old.entries) {
    auto it = last.find(e.info.name);
    if (it == last.end()) {
      if (!builder.Copy(e, err)) return false;
    } else if (done.insert(it->second).second) {
      if (!load(builder, add[it->second], err)) return false;
    }
  }
  for (size_t i = 0; i < add.size(); ++i) {
    if (last[add[i].stored_name] != i || done.count(i)) continue;
    if (!load(builder, add[i], err)) return false;
  }
  *out = builder.Finish(old.comment);
  return true;
}

// A temporary file beside `target`, made with O_EXCL. Returns its fd.
host::UniqueFd MakeTemp(const std::string& target, std::string* temp_path) {
  std::string dir = host::DirName(target), base = host::LastComponent(target);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned salt = static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 12) ^ ++counter;
    *temp_path = host::JoinPath(dir, "." + base + "." + std::to_string(salt % 1000000) + ".tmp");
    // Private until the archive's own mode is set: nobody may open it
    // wider meanwhile and keep reading.
    int fd = ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return host::UniqueFd(fd);
  }
  errno = EEXIST;
  return host::UniqueFd();
}

}  // namespace

bool ListArchive(const std::string& path, std::vector<MemberInfo>* members, std::string* err) {
  members->clear();
  std::string bytes;
  if (!host::ReadWholeFile(path, &bytes, err)) return false;
  if (!ListArchiveFromMemory(bytes, members, err)) {
    *err = "cannot list '" + path + "': " + *err;
    return false;
  }
  return true;
}

ExtractResult ExtractAll(const std::string& archive_path, const std::string& dir, std::string* err) {
  std::string bytes;
  if (!host::ReadWholeFile(archive_path, &bytes, err)) return ExtractResult::kFailed;
  Archive archive;
  if (!ParseArchive(bytes, &archive, err)) {
    *err = "cannot extract '" + archive_path + "': " + *err;
    return ExtractResult::kFailed;
  }
  std::vector<std::vector<std::string>> paths;
  for (const Entry& e : archive.entries) {
    paths.emplace_back();
    if (!SafeComponents(e.info.name, &paths.back())) {
      *err = "cannot extract '" + e.info.name + "' from '" + archive_path +
             "': the name leads outside the directory";
      return ExtractResult::kFailed;
    }
  }
  for (const Entry& e : archive.entries) {
    if (e.info.method != 0 && e.info.method != 1) {
      *err = "cannot extract '" + e.info.name + "' from '" + archive_path + "': compression method " +
             std::to_string(e.info.method) + " is not supported";
      return ExtractResult::kUnsupportedMethod;
    }
    // A member is decoded in memory; one that claims more is left to an
    // unpacker that writes as it goes.
    if (e.info.size > kLargestMemberInMemory) {
      *err = "cannot extract '" + e.info.name + "' from '" + archive_path + "': " +
             std::to_string(e.info.size) + " bytes are more than this reader holds in memory";
      return ExtractResult::kUnsupportedMethod;
    }
  }
  host::UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!root.valid()) {
    *err = host::ErrnoMessage("open", dir);
    return ExtractResult::kFailed;
  }
  std::string data, why;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry& e = archive.entries[i];
    if (!Expand(e, &data, &why) || !WriteMember(root.get(), paths[i], data, e.info.mtime, &why)) {
      *err = "cannot extract '" + e.info.name + "' from '" + archive_path + "': " + why;
      return ExtractResult::kFailed;
    }
  }
  return ExtractResult::kOk;
}

bool AddFiles(const std::string& archive_path, const std::vector<InputFile>& files, std::string* err) {
  std::string old_bytes;
  struct stat st;
  FileAttributes attributes;
  if (::stat(archive_path.c_str(), &st) == 0) {
    if (!host::ReadWholeFile(archive_path, &old_bytes, err, &st)) return false;
    attributes.mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    *err = host::ErrnoMessage("add to", archive_path);
    return false;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    attributes.mode = 0666 & ~mask;  // as any new file is made
  }
  return AddFilesOver(archive_path, old_bytes, attributes, files, err);
}

bool AddFilesOver(const std::string& archive_path, std::string_view old_bytes,
                  const FileAttributes& attributes, const std::vector<InputFile>& files,
                  std::string* err) {
  Archive old;
  if (!old_bytes.empty() && !ParseArchive(old_bytes, &old, err)) {
    *err = "cannot add to '" + archive_path + "': " + *err;
    return false;
  }
  std::string input;
  auto load = [&input](Builder& builder, const InputFile& file, std::string* e) {
    struct stat in_st;
    if (!host::ReadWholeFile(file.path, &input, e, &in_st)) return false;
    return builder.AddNew(file.stored_name, input, in_st.st_mtim, in_st.st_mode, e);
  };
  std::string out;
  if (!Merge(old, files, load, &out, err)) return false;
  input.clear();

  std::string temp;
  host::UniqueFd fd = MakeTemp(archive_path, &temp);
  if (!fd.valid()) {
    *err = host::ErrnoMessage("create a temporary file beside", archive_path);
    return false;
  }
  if (attributes.set_owner && ::fchown(fd.get(), attributes.uid, attributes.gid) != 0) {
    ::fchown(fd.get(), static_cast<uid_t>(-1), attributes.gid);  // the group alone, if it may
  }
  bool ok = ::fchmod(fd.get(), attributes.mode) == 0 && host::WriteAll(fd.get(), out) &&
            ::fsync(fd.get()) == 0;
  int saved = errno;
  if (::close(fd.Release()) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), archive_path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    *err = host::ErrnoMessage("write", archive_path, saved);
    return false;
  }
  return true;
}

bool ListArchiveFromMemory(std::string_view bytes, std::vector<MemberInfo>* members, std::string* err) {
  members->clear();
  Archive archive;
  if (!ParseArchive(bytes, &archive, err)) return false;
  for (const Entry& e : archive.entries) members->push_back(e.info);
  return true;
}

bool WriteArchiveToMemory(std::string_view old_archive, const std::vector<MemoryMember>& add,
                          std::string* out, std::string* err) {
  Archive old;
  if (!old_archive.empty() && !ParseArchive(old_archive, &old, err)) return false;
  auto load = [](Builder& builder, const MemoryMember& m, std::string* e) {
    return builder.AddNew(m.stored_name, m.data, m.mtime, m.mode, e);
  };
  return Merge(old, add, load, out, err);
}

bool ReadArchiveFromMemory(std::string_view bytes, std::vector<MemberInfo>* members,
                           std::vector<std::string>* contents, std::string* err) {
  members->clear();
  contents->clear();
  Archive archive;
  if (!ParseArchive(bytes, &archive, err)) return false;
  for (const Entry& e : archive.entries) {
    std::string data;
    if (!Expand(e, &data, err)) {
      *err = "member '" + e.info.name + "': " + *err;
      return false;
    }
    members->push_back(e.info);
    contents->push_back(std::move(data));
  }
  return true;
}

}  // namespace packrat::zoo
