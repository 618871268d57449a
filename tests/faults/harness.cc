/*
 * Builds small archives with known members and checks, after a run over them, that those members
 * can still be read. Snapshot records a directory's archives through ReadArchive before the run;
 * Lost reads the directory afterwards and compares, so Snapshot has to come first. The makers
 * write members to a scratch directory and run arc, zip or zoo there, while TinyZip builds its
 * bytes in memory. ReadArchive calls itself for inner archives and keeps the one shared state, a
 * cache without a lock, so its callers must stay on one thread.
 */
#include "tests/faults/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/process.h"

namespace fs = std::filesystem;

namespace faults {
namespace {

bool EndsWithIgnoringCase(const std::string& s, const std::string& tail) {
  // Without this the index below would wrap round, since sizes are unsigned. For "F01.ARC" and
  // ".arc" the comparison starts at 7 - 4 = 3.
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    // The casts matter for bytes from 0x80 up, as in names that are not UTF-8: tolower is
    // undefined for a negative char.
    if (tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
        tolower(static_cast<unsigned char>(tail[i]))) {
      return false;
    }
  }
  return true;
}

bool IsArchiveName(const std::string& name) {
  for (const char* ext : {".arc", ".zip", ".zoo", ".pak"}) {
    // The length test turns away a name that is nothing but an extension, such as ".arc".
    if (EndsWithIgnoringCase(name, ext) && name.size() > 4) return true;
  }
  return false;
}

// The name less its extension, as the converter forms a base name: from the
// last dot of the last component on (a leading dot starts no extension).
std::string BaseOf(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot before `start` belongs to a directory: in "a.b/T" the dot is at 1 and `start` at 4, so
  // the name stays whole. "T.OLD.ZOO" loses only its last part and gives "T.OLD".
  if (dot == std::string::npos || dot <= start) return name;
  return name.substr(0, dot);
}

// Writes the members into a fresh scratch directory; returns it ("" on failure).
std::string StageMembers(const std::map<std::string, Member>& members) {
  std::string dir = MakeTempDir("stage");
  for (const auto& [name, m] : members) WriteFile(dir + "/" + name, m.data, m.mtime);
  return dir;
}

// The member names go on the command line as relative names, which works because the program runs
// inside the scratch directory. For the same reason the archive path in `argv` must be absolute.
bool MakeWith(std::vector<std::string> argv, const std::map<std::string, Member>& members,
              std::string* err) {
  std::string dir = StageMembers(members);
  for (const auto& [name, m] : members) argv.push_back(name);
  RunResult r = RunProgram(argv, dir);
  RemoveTree(dir);
  if (r.status != 0) {
    *err = argv[0] + ": exit status " + std::to_string(r.status) + ": " + r.output;
    return false;
  }
  return true;
}

// CRC-32 as ZIP uses it, one bit at a time, lowest bit first. 0u - (crc & 1u) is all ones or zero,
// so the polynomial is mixed in only when the bit shifted out was 1. The nine bytes "123456789"
// give 0xCBF43926.
uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first, whatever the host's byte order, as ZIP wants it: Put32 of 0x04034b50 gives 50 4b
// 03 04, "PK" and two bytes more.
void Put16(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

std::string PackratPath() { return std::string(PACKRAT_BIN_DIR) + "/packrat"; }
std::string LstupPath() { return std::string(PACKRAT_BIN_DIR) + "/lstup"; }

void WriteFile(const std::string& path, const std::string& bytes, time_t mtime) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
  // stream still open below could write later and undo the time set there.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (mtime != 0) {
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
  }
}

std::string Noise(size_t n, unsigned seed) {
  std::string s;
  s.reserve(n);
  // A xorshift generator, whose state must not be 0 or it would stay 0. The + 1 sees to that for
  // seed 0: x starts at 1, becomes 0x40822041 after one round, and the first byte is 0x40.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

std::string CopyOfDir(const std::string& from, const std::string& tag) {
  std::string dir = MakeTempDir(tag);
  // Copies one level only: copy_file throws on a subdirectory, so the template has to be flat.
  for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), dir / e.path().filename());
  return dir;
}

bool BackEndsInstalled() {
  for (const char* tool : {"arc", "unar", "zip"}) {
    if (host::FindProgram(tool, {"/usr/bin"}, false).empty()) return false;
  }
  return true;
}

bool MakeArcCollection(const std::string& dir, int count, const std::string& readme_tail, size_t data_base,
                       size_t data_step, std::string* err) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Sixteen bytes hold the name for every int from 0 up: "F2147483647.ARC" is 15 characters and
    // the NUL. The members differ from file to file so that one archive's contents cannot pass for
    // another's in Lost. Times go up by 2 s because DOS times count in steps of two seconds.
    snprintf(name, sizeof name, "F%02d.ARC", i);
    std::map<std::string, Member> members = {
        {"README.TXT", {"Archive " + std::to_string(i) + readme_tail, kY2k}},
        {"DATA.BIN", {Noise(data_base + data_step * i, i), kY2k + 2 * i}},
    };
    if (!MakeArc(dir + "/" + name, members, err)) return false;
  }
  return true;
}

bool MakeArcTemplate(const std::string& tag, int count, const std::string& readme_tail, size_t data_base,
                     size_t data_step, std::string* dir, std::vector<Original>* originals, std::string* err) {
  *dir = MakeTempDir(tag);
  // On failure `*dir` is already set, so the caller can still remove it, and `*originals` is left
  // as it was.
  if (!MakeArcCollection(*dir, count, readme_tail, data_base, data_step, err)) return false;
  *originals = Snapshot(*dir, {".ARC"});
  return true;
}

bool MakeArc(const std::string& archive, const std::map<std::string, Member>& members, std::string* err) {
  return MakeWith({"arc", "a", archive}, members, err);
}

bool MakeZipWithZip(const std::string& archive, const std::map<std::string, Member>& members,
                    std::string* err) {
  // -X leaves out the extra file attributes, so a member's time is held as a DOS time, in steps of
  // two seconds.
  return MakeWith({"zip", "-q", "-X", archive}, members, err);
}

bool MakeZoo(const std::string& archive, const std::map<std::string, Member>& members, std::string* err) {
  std::string dir = StageMembers(members);
  // zoo is given the archive's path less its extension, and the scratch files as one pattern
  // instead of a list of names.
  RunResult r = RunProgram({std::string(PACKRAT_ARCHIVERS_BUILD_DIR) + "/zoo", "-add", BaseOf(archive), dir + "/*.*"}, dir);
  RemoveTree(dir);
  if (r.status != 0) *err = "zoo: exit status " + std::to_string(r.status) + ": " + r.output;
  return r.status == 0;
}

// Local headers and data go straight to `out` while the directory entries gather in `central`,
// which is appended at the end. One member "A" of 3 bytes takes 30 + 1 + 3 = 34 bytes, its entry
// 46 + 1 = 47 and the end record 22, 103 in all. Names are written as given, with no check.
std::string TinyZip(const std::vector<std::pair<std::string, Member>>& members) {
  std::string out, central;
  for (const auto& [name, m] : members) {
    struct tm tm;
    gmtime_r(&m.mtime, &tm);
    // DOS packs hours, minutes and half seconds into 16 bits, and years since 1980, month and day
    // into another 16. kY2k gives time 0 and date (20 << 9) | (1 << 5) | 1 = 0x2821. Times before
    // 1980 have no such form.
    unsigned dos_time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
    unsigned dos_date = ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
    uint32_t crc = Crc32(m.data);
    // Taken before the local header is written, since the directory entry must point at the
    // header's first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(&out, 0x04034b50);
    Put16(&out, 10);  // version needed
    Put16(&out, 0);   // flags
    Put16(&out, 0);   // stored
    Put16(&out, dos_time);
    Put16(&out, dos_date);
    Put32(&out, crc);
    // The size stands twice, as compressed and as plain size, which are equal for a stored member.
    Put32(&out, static_cast<uint32_t>(m.data.size()));
    Put32(&out, static_cast<uint32_t>(m.data.size()));
    Put16(&out, static_cast<unsigned>(name.size()));
    Put16(&out, 0);
    out += name;
    out += m.data;
    Put32(&central, 0x02014b50);
    Put16(&central, 20);  // made by: MS-DOS
    Put16(&central, 10);
    Put16(&central, 0);
    Put16(&central, 0);
    Put16(&central, dos_time);
    Put16(&central, dos_date);
    Put32(&central, crc);
    Put32(&central, static_cast<uint32_t>(m.data.size()));
    Put32(&central, static_cast<uint32_t>(m.data.size()));
    Put16(&central, static_cast<unsigned>(name.size()));
    Put16(&central, 0);  // extra
    Put16(&central, 0);  // comment
    Put16(&central, 0);  // disk
    Put16(&central, 0);  // internal attributes
    Put32(&central, 0);  // external attributes
    Put32(&central, offset);
    central += name;
  }
  // Must be read before `central` is appended: it is where the directory starts.
  uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<unsigned>(members.size()));
  Put16(&out, static_cast<unsigned>(members.size()));
  Put32(&out, static_cast<uint32_t>(central.size()));
  Put32(&out, central_offset);
  Put16(&out, 0);
  return out;
}

bool ReadArchive(const std::string& archive, Members* members, std::string* err) {
  members->clear();
  // The same bytes read the same: the kill runs check the same new archives
  // again and again, and unar is slow to start.
  static std::map<std::string, Members> cache;
  // The whole content is the cache key, so a copy under another name is a hit and a changed file
  // is not.
  std::string bytes = Slurp(archive);
  if (auto hit = cache.find(bytes); hit != cache.end()) {
    *members = hit->second;
    return true;
  }
  std::string dir = MakeTempDir("readback");
  // unar takes its arguments for text and fails on a name that is not
  // UTF-8: it reads the bytes under a plain name of ours.
  std::string in_dir = MakeTempDir("readback-in");
  std::string plain = in_dir + "/archive";
  std::ofstream(plain, std::ios::binary) << bytes;
  // unar 1.10.1 crashes now and then depending on its heap (the stand-ins
  // fill it for the same reason); as the test's own reader it gets a few
  // tries before an archive counts as unreadable.
  RunResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      // A failed try may have left some members behind, so the next one starts in an empty
      // directory.
      RemoveTree(dir);
      dir = MakeTempDir("readback");
    }
    // -D keeps unar from adding a directory of its own, so paths below `dir` are the members' own
    // paths.
    r = RunProgram({"unar", "-q", "-f", "-D", "-o", dir, "--", plain}, dir,
                   Options({}, {"MALLOC_PERTURB_=255"}));
    if (r.status == 0) break;
  }
  RemoveTree(in_dir);
  // A failure is not cached, so a later call with the same bytes tries unar again.
  if (r.status != 0) {
    if (err) *err = "unar: exit status " + std::to_string(r.status) + ": " + r.output;
    RemoveTree(dir);
    return false;
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, hence the second test. Directories are skipped too, so an
    // empty one leaves no trace in the result.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    std::string rel = it->path().lexically_relative(dir).string();
    Members inner;
    // INNER.ARC holding X.TXT becomes "INNER/X.TXT". An inner archive that cannot be read does not
    // fail the outer one: it falls through and counts as a plain member with its own bytes.
    if (IsArchiveName(rel) && ReadArchive(it->path().string(), &inner, nullptr)) {
      for (auto& [name, m] : inner) (*members)[BaseOf(rel) + "/" + name] = std::move(m);
      continue;
    }
    struct stat st;
    stat(it->path().c_str(), &st);
    (*members)[rel] = {Slurp(it->path().string()), st.st_mtime};
  }
  RemoveTree(dir);
  // Only archives below 1 MiB are kept, and at 10000 entries no more are added; the others are
  // simply read again each time.
  if (bytes.size() < (1u << 20) && cache.size() < 10000) cache[bytes] = *members;
  return true;
}

std::vector<Original> Snapshot(const std::string& dir, const std::vector<std::string>& exts) {
  std::vector<Original> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string name = e.path().filename().string();
    bool wanted = false;
    for (const std::string& ext : exts) wanted = wanted || EndsWithIgnoringCase(name, ext);
    if (!wanted) continue;
    Original o;
    o.name = name;
    o.bytes = Slurp(e.path().string());
    // The result is not checked: a damaged archive is recorded with no members, and Lost then
    // accepts nothing but its unchanged bytes.
    ReadArchive(e.path().string(), &o.members, nullptr);
    found.push_back(std::move(o));
  }
  return found;
}

std::vector<std::string> Lost(const std::string& dir, const std::vector<Original>& originals,
                              const std::vector<std::string>& new_exts, std::string* why) {
  std::vector<std::string> lost;
  for (const Original& o : originals) {
    std::string path = dir + "/" + o.name;
    struct stat st;
    // lstat, so that a link to the old bytes does not count as the old file.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && Slurp(path) == o.bytes) continue;
    bool found = false;
    std::string base = BaseOf(o.name);
    std::string notes;
    if (!o.members.empty()) {
      for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
        bool ext_ok = false;
        // The length test asks for exactly base and extension: for base "F01" and ".ZIP",
        // "F01.ZIP" passes and "F01.OLD.ZIP" does not.
        for (const std::string& ext : new_exts) ext_ok = ext_ok || (name.size() == base.size() + ext.size() && EndsWithIgnoringCase(name, ext));
        if (!ext_ok) continue;
        Members now;
        std::string err;
        if (!ReadArchive(e.path().string(), &now, &err)) {
          notes += " '" + name + "' unreadable (" + err + ")";
        } else if (now != o.members) {
          notes += " '" + name + "' holds other members";
        } else {
          found = true;
        }
      }
    }
    if (!found) {
      lost.push_back(o.name);
      if (why) *why += "lost '" + o.name + "':" + (notes.empty() ? " no new archive" : notes) + "\n";
    }
  }
  return lost;
}

std::map<std::string, std::string> TreeState(const std::string& root) {
  std::map<std::string, std::string> state;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string rel = it->path().lexically_relative(root).string();
    if (S_ISDIR(st.st_mode)) rel += "/";
    // Mode, size and time in nanoseconds: a 0644 file of 18 bytes from kY2k gives "33188 18
    // 946684800000000000". Directories get 0 for size and time, as both may change when a file
    // inside is made and removed again.
    state[rel] = std::to_string(st.st_mode) + " " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size) + " " +
                 std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec);
  }
  return state;
}

// No total is kept: every call appends its own line, so a key may stand there many times and its
// lines have to be summed. If the file cannot be opened the count is dropped and the test goes on.
void Count(const std::string& key, long n) {
  const char* file = getenv("PACKRAT_RELIABILITY_REPORT");
  if (file == nullptr || *file == '\0') return;
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = key + " " + std::to_string(n) + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());  // one small append: atomic
  (void)ignored;
  close(fd);
}

// lchown changes a link itself and not its target. The first failure ends the walk, with the
// entries not yet reached left as they were.
void GiveToNobody(const std::string& path) {
  if (lchown(path.c_str(), kNobody, kNobody) != 0) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (lchown(it->path().c_str(), kNobody, kNobody) != 0) return;
  }
}

std::vector<std::string> AsUser(uid_t uid) {
  std::string id = std::to_string(uid);
  // The closing "--" ends setpriv's own options, so the program and its arguments can be appended
  // directly.
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

}  // namespace faults
