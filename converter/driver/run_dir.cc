#include "converter/driver/run_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "host/errors.h"
#include "host/fd_io.h"

namespace packrat {
namespace {

constexpr char kRecordHead[] = "packrat run";
constexpr char kRecordScratch[] = ".packrat-run.new";
// The conversions whose old files wait for a batch erase, a line each.
constexpr char kDeferredLogName[] = ".packrat-deferred";
constexpr off_t kRecordLimit = 65536;
constexpr off_t kDeferredLogLimit = 16 << 20;
// The names of what the stand-ins make beside a new archive while packing.
constexpr char kPackScratchPrefix[] = ".packrat-";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kSlotPrefix[] = "Job.";

// File times on the disk come from a coarse clock that may lag the one the
// run reads; a change is taken as the pack step's when it is at most this
// much older than the recorded start of the step.
constexpr time_t kClockSlackSeconds = 2;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

bool Unhex(const std::string& hex, std::string* bytes) {
  bytes->clear();
  if (hex == "-") return true;
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = hex[j];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    *bytes += static_cast<char>(v);
  }
  return true;
}

void PutState(std::ostringstream& out, const FileState& s) {
  out << ' ' << s.dev << ' ' << s.ino << ' ' << s.size << ' ' << s.mtime.tv_sec << ' '
      << s.mtime.tv_nsec;
}

bool GetState(std::istringstream& in, FileState* s) {
  s->exists = true;
  s->regular = true;
  return static_cast<bool>(in >> s->dev >> s->ino >> s->size >> s->mtime.tv_sec >> s->mtime.tv_nsec);
}

// The same file with the same contents, as far as its state tells.
bool SameContentState(const FileState& a, const FileState& b) {
  return a.exists && b.exists && !WrittenSince(a, b);
}

// FNV-1a over the record's lines before its end line, in hexadecimal.
std::string Checksum(std::string_view text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  char buf[9];
  snprintf(buf, sizeof buf, "%08x", h);
  return buf;
}

bool NotBefore(const struct timespec& t, const struct timespec& since) {
  return t.tv_sec >= since.tv_sec - kClockSlackSeconds;
}

struct timespec Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// The names in `dir_fd` (a fresh read of the directory; "." and ".." left out).
bool ListNames(int dir_fd, std::vector<std::string>* names) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  while (struct dirent* e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

// Opens the real directory `name` in `dir_fd` for reading, giving it the
// owner's rights first when it lacks them; never through a link. The mode is
// changed through the opened directory itself, so that no name is followed
// between the look and the change.
int OpenSubdirectory(int dir_fd, const std::string& name) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // Entries go only from a directory that the owner may write.
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
      ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }
    return fd;
  }
  if (errno != EACCES) return -1;
#ifdef O_PATH
  host::UniqueFd path(::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!path.valid() || ::fstat(path.get(), &st) != 0) return -1;
  std::string proc = "/proc/self/fd/" + std::to_string(path.get());
  if (::chmod(proc.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return -1;
  return ::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
  return -1;
#endif
}

// Whether `dir_fd` holds nothing but empty directories named `name`, each
// inside the one before, at most `depth` deep: what a run leaves when it
// ends without removing its empty work directories.
bool OnlyEmptyNested(int dir_fd, const char* name, int depth) {
  std::vector<std::string> names;
  if (!ListNames(dir_fd, &names)) return false;
  if (names.empty()) return true;
  if (depth == 0 || names.size() != 1 || names[0] != name) return false;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  host::UniqueFd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return sub.valid() && OnlyEmptyNested(sub.get(), name, depth - 1);
}

// Whether the run directory `run_fd` holds a run's record, or the record's
// scratch copy that a kill between write and rename leaves: a run's leftovers.
bool HoldsRunRecord(int run_fd) {
  return ::faccessat(run_fd, kRunRecordName, F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
         ::faccessat(run_fd, kRecordScratch, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ReadSmallFileAt(int dir_fd, const char* name, std::string* text, off_t limit) {
  host::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return false;
  return host::ReadAll(fd.get(), text);
}

// The lock holder's pid from its record, or 0 when it cannot be read (a run
// of another user, or one that has not written its record yet).
long HolderPid(int collection_fd) {
  host::UniqueFd run(::openat(collection_fd, kRunDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run.valid()) return 0;
  std::string text;
  RunRecord record;
  if (!ReadSmallFileAt(run.get(), kRunRecordName, &text, kRecordLimit) || !ParseRunRecord(text, &record)) return 0;
  return record.pid;
}

// Snapshot of `name` (relative to the current directory, or absolute),
// with the facts that MayRemovePendingArchive needs.
struct Seen {
  FileState state;
  struct timespec ctime = {0, 0};
  uid_t owner = 0;
  nlink_t links = 0;
};

Seen Look(const std::string& name) {
  Seen seen;
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return seen;
  // One lstat for all the facts: a second look by name could see another file.
  seen.state = StateFrom(st);
  seen.ctime = st.st_ctim;
  seen.owner = st.st_uid;
  seen.links = st.st_nlink;
  return seen;
}

// Removes the new archive `p` describes when it is still the run's own and
// its old file is there unchanged; returns its name when it went.
std::string UndoArchive(const PendingArchive& p) {
  Seen archive = Look(p.archive);
  FileState old_now = StateOf(p.old_entry);
  if (!MayRemovePendingArchive(p, archive.state, archive.ctime, archive.owner, archive.links, old_now,
                               ::geteuid())) {
    return "";
  }
  return ::unlink(p.archive.c_str()) == 0 ? p.archive : "";
}

// Appends `name` to the list of names `*all` ("a', 'b").
void AddName(std::string* all, const std::string& name) {
  if (name.empty()) return;
  if (!all->empty()) *all += "', '";
  *all += name;
}

// Undoes the conversion in hand and the deferred ones whose old files were
// not erased yet, so that those files convert again; returns the removed
// archives' names ("a', 'b"), or "".
std::string UndoPending(const RunRecord& record) {
  std::string removed;
  if (record.pending) AddName(&removed, UndoArchive(record.archive));
  for (const PendingArchive& d : record.deferred) AddName(&removed, UndoArchive(d));
  return removed;
}

// The directory part of `path` ("." when none) and its last component.
void SplitPath(const std::string& path, std::string* dir, std::string* last) {
  size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *last = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes what the stand-ins of a dead run left beside its new archive: the
// scratch directories ".packrat-XXXXXX" that hold only files (a half-made
// archive and the packer's temporary ones),
// and ".<archive>.<digits>.tmp" files, when they are ours and were made while
// the dead run held the lock.
void ClearPackScratch(const RunRecord& dead) {
  if (!dead.pending) return;
  std::string dir, last;
  SplitPath(dead.archive.archive, &dir, &last);
  host::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  if (!dir_fd.valid() || !ListNames(dir_fd.get(), &names)) return;
  std::string temp_prefix = "." + last + ".";
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid != ::geteuid() || !NotBefore(st.st_ctim, dead.started)) continue;
    bool scratch_dir = S_ISDIR(st.st_mode) && name.size() == strlen(kPackScratchPrefix) + 6 &&
                       name.rfind(kPackScratchPrefix, 0) == 0 && (st.st_mode & 077) == 0;
    bool temp_file = S_ISREG(st.st_mode) && st.st_nlink == 1 && name.rfind(temp_prefix, 0) == 0 &&
                     name.ends_with(kTempSuffix) &&
                     IsDigits(std::string_view(name).substr(
                         temp_prefix.size(), name.size() - temp_prefix.size() - strlen(kTempSuffix)));
    if (temp_file) {
      ::unlinkat(dir_fd.get(), name.c_str(), 0);
      continue;
    }
    if (!scratch_dir) continue;
    host::UniqueFd sub(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> inside;
    if (!sub.valid() || !ListNames(sub.get(), &inside)) continue;
    bool only_archive = true;
    for (const std::string& n : inside) {
      struct stat in_st;
      // The half-made archive and the packer's own temporary files.
      only_archive = only_archive && ::fstatat(sub.get(), n.c_str(), &in_st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(in_st.st_mode);
    }
    if (!only_archive) continue;
    for (const std::string& n : inside) ::unlinkat(sub.get(), n.c_str(), 0);
    ::unlinkat(dir_fd.get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

namespace {

// A deferred conversion as one line, in the record and in its log.
std::string DeferredLine(const PendingArchive& d) {
  std::ostringstream out;
  out << "deferred " << Hex(d.old_entry);
  PutState(out, d.old_state);
  out << ' ' << Hex(d.archive);
  PutState(out, d.made_state);
  out << '\n';
  return out.str();
}

// The rest of a deferred line after its key.
bool GetDeferred(std::istringstream& in, PendingArchive* d) {
  std::string old_hex, new_hex;
  d->made = true;
  return (in >> old_hex) && Unhex(old_hex, &d->old_entry) && GetState(in, &d->old_state) && (in >> new_hex) &&
         Unhex(new_hex, &d->archive) && GetState(in, &d->made_state) && !d->old_entry.empty() &&
         !d->archive.empty();
}

// The deferred conversions of a log: its whole lines only. Appends end with
// the line's end, so a kill in one cuts at most the last line, whose
// conversion the record itself still names as in hand.
void ParseDeferredLog(const std::string& log, std::vector<PendingArchive>* deferred) {
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::istringstream in(log.substr(at, end - at));
    std::string key;
    PendingArchive d;
    if ((in >> key) && key == "deferred" && GetDeferred(in, &d)) deferred->push_back(std::move(d));
  }
}

// The record of the run directory `dir_fd`, with the deferred conversions of
// its log; false when there is no record that reads.
bool ReadRunRecordAt(int dir_fd, RunRecord* r) {
  std::string text, log;
  if (!ReadSmallFileAt(dir_fd, kRunRecordName, &text, kRecordLimit) || !ParseRunRecord(text, r)) return false;
  if (ReadSmallFileAt(dir_fd, kDeferredLogName, &log, kDeferredLogLimit)) ParseDeferredLog(log, &r->deferred);
  return true;
}

}  // namespace

std::string FormatRunRecord(const RunRecord& r) {
  std::ostringstream out;
  out << kRecordHead << "\npid " << r.pid << "\nstarted " << r.started.tv_sec << ' ' << r.started.tv_nsec
      << '\n';
  if (r.pending) {
    const PendingArchive& p = r.archive;
    out << "pending " << Hex(p.old_entry);
    PutState(out, p.old_state);
    out << ' ' << Hex(p.archive) << ' ' << p.since.tv_sec << ' ' << p.since.tv_nsec << '\n';
    if (p.made) {
      out << "made";
      PutState(out, p.made_state);
      out << '\n';
    }
  }
  for (const PendingArchive& d : r.deferred) out << DeferredLine(d);
  std::string text = out.str();
  return text + "end " + Checksum(text) + "\n";
}

bool ParseRunRecord(const std::string& text, RunRecord* r) {
  *r = RunRecord();
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kRecordHead) return false;
  bool ended = false;
  for (std::streamoff at = lines.tellg(); std::getline(lines, line); at = lines.tellg()) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "pid") {
      if (!(in >> r->pid)) return false;
    } else if (key == "started") {
      if (!(in >> r->started.tv_sec >> r->started.tv_nsec)) return false;
    } else if (key == "pending") {
      std::string old_hex, new_hex;
      PendingArchive& p = r->archive;
      if (!(in >> old_hex) || !Unhex(old_hex, &p.old_entry) || !GetState(in, &p.old_state)) return false;
      if (!(in >> new_hex) || !Unhex(new_hex, &p.archive) || !(in >> p.since.tv_sec >> p.since.tv_nsec)) {
        return false;
      }
      r->pending = !p.old_entry.empty() && !p.archive.empty();
    } else if (key == "deferred") {
      PendingArchive d;
      if (!GetDeferred(in, &d)) return false;
      r->deferred.push_back(std::move(d));
    } else if (key == "made") {
      if (!r->pending || !GetState(in, &r->archive.made_state)) return false;
      r->archive.made = true;
    } else if (key == "end") {
      // The record is rewritten in place: what follows the end line is an
      // older record's tail. A checksum (absent in older runs' records)
      // tells a whole record from one that a kill cut in its write.
      std::string sum;
      ended = !(in >> sum) || sum == Checksum(text.substr(0, static_cast<size_t>(at)));
      break;
    } else {
      return false;
    }
  }
  return ended && r->pid > 0;
}

bool MayRemovePendingArchive(const PendingArchive& p, const FileState& archive_state,
                             const struct timespec& archive_ctime, uid_t archive_owner,
                             nlink_t archive_links, const FileState& old_now, uid_t us) {
  // Nothing may be lost: the old file must be there as it was.
  if (!SameContentState(p.old_state, old_now)) return false;
  if (!archive_state.exists || !archive_state.regular || archive_owner != us || archive_links != 1) {
    return false;
  }
  if (SameFile(archive_state, old_now)) return false;
  if (p.made) return SameContentState(p.made_state, archive_state);
  return archive_state.dev == old_now.dev && NotBefore(archive_ctime, p.since) &&
         NotBefore(archive_state.mtime, p.since);
}

std::string PathThroughDescriptor(int dir_fd) {
  std::string path = "/proc/self/fd/" + std::to_string(dir_fd);
  struct stat via, held;
  if (::stat(path.c_str(), &via) != 0 || ::fstat(dir_fd, &held) != 0 || via.st_dev != held.st_dev ||
      via.st_ino != held.st_ino) {
    return "";
  }
  return path;
}

bool RemoveContentsAt(int dir_fd, const std::string& keep) {
  std::vector<std::string> names;
  if (!ListNames(dir_fd, &names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    if (!keep.empty() && name == keep) continue;
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = ok && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      host::UniqueFd sub(OpenSubdirectory(dir_fd, name));
      if (!sub.valid() || !RemoveContentsAt(sub.get(), "")) ok = false;
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

bool CheckRunDirectory(int collection_fd, std::string* err) {
  const std::string quoted = std::string("'") + kRunDirName + "'";
  struct stat st;
  if (::fstatat(collection_fd, kRunDirName, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (S_ISLNK(st.st_mode)) {
    *err = quoted + " is a symbolic link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *err = quoted + " is no directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *err = "work directory " + quoted + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *err = "work directory " + quoted + " may be written by other users";
    return false;
  }
  host::UniqueFd run(::openat(collection_fd, kRunDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run.valid()) {
    *err = quoted + " cannot be read";
    return false;
  }
  if (!HoldsRunRecord(run.get()) && !OnlyEmptyNested(run.get(), kWorkDirName, 2)) {
    *err = "work directory " + quoted + " is not empty";
    return false;
  }
  return true;
}

OpenResult RunDirectory::Open(int collection_fd, std::string* note, int* err_no) {
  note->clear();
  *err_no = 0;
  // The lock is on the collection directory itself: nothing to plant, nothing
  // to leave behind. It needs a descriptor that may be read.
  lock_.Reset(::openat(collection_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock_.valid()) {
    *err_no = errno;
    *note = host::ErrnoMessage("open the directory to lock it", ".", *err_no);
    return OpenResult::kFailed;
  }
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      *err_no = errno;
      *note = host::ErrnoMessage("lock the directory", ".", *err_no);
      return OpenResult::kFailed;
    }
    long pid = HolderPid(lock_.get());
    *note = pid > 0 ? "another packrat run (pid " + std::to_string(pid) + ") is working in this directory"
                    : "another packrat run is working in this directory";
    lock_.Reset();
    return OpenResult::kLocked;
  }
  OpenResult result = Adopt(note, err_no);
  if (result != OpenResult::kReady) {
    run_.Reset();
    lock_.Reset();
  }
  return result;
}

OpenResult RunDirectory::Adopt(std::string* note, int* err_no) {
  const int coll = lock_.get();
  const std::string quoted = std::string("'") + kRunDirName + "'";
  auto fail = [&](const char* what) {
    *err_no = errno;
    *note = host::ErrnoMessage(what, kRunDirName, *err_no);
    return OpenResult::kFailed;
  };
  struct stat st;
  bool made = false;
  if (::fstatat(coll, kRunDirName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail("look at the run directory");
    if (::mkdirat(coll, kRunDirName, 0700) != 0) return fail("make the run directory");
    made = true;
  } else if (S_ISLNK(st.st_mode)) {
    *note = quoted + " is a symbolic link";
    return OpenResult::kForeign;
  } else if (!S_ISDIR(st.st_mode)) {
    *note = quoted + " is no directory";
    return OpenResult::kForeign;
  }
  run_.Reset(::openat(coll, kRunDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run_.valid()) {
    if (errno == ELOOP) {
      *note = quoted + " is a symbolic link";
      return OpenResult::kForeign;
    }
    if (errno == ENOTDIR) {
      *note = quoted + " is no directory";
      return OpenResult::kForeign;
    }
    if (errno == ENOENT) {  // someone else took it away between our look and our open
      *note = quoted + " changed while it was being opened";
      return OpenResult::kForeign;
    }
    return fail("open the run directory");
  }
  if (::fstat(run_.get(), &st) != 0) return fail("look at the run directory");
  if (st.st_uid != ::geteuid()) {
    *note = "work directory " + quoted + " belongs to another user";
    return OpenResult::kForeign;
  }
  if (!made && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *note = "work directory " + quoted + " may be written by other users";
    return OpenResult::kForeign;
  }
  // Private from here on: nobody else may enter it.
  if (::fchmod(run_.get(), 0700) != 0) return fail("make the run directory private");

  bool marked = HoldsRunRecord(run_.get());
  if (marked) {
    RunRecord dead;
    bool parsed = ReadRunRecordAt(run_.get(), &dead);
    std::string removed = parsed ? ClearDeadRun(dead) : "";
    if (!RemoveContentsAt(run_.get(), "")) return fail("clear what an earlier run left");
    *note = "packrat: cleared what an earlier run";
    if (parsed) *note += " (pid " + std::to_string(dead.pid) + ")";
    *note += " left behind";
    if (!removed.empty()) *note += "; its unfinished '" + removed + "' is removed and converted again";
  } else if (!OnlyEmptyNested(run_.get(), kWorkDirName, 2)) {
    *note = "work directory " + quoted + " is not empty";
    return OpenResult::kForeign;
  } else if (!RemoveContentsAt(run_.get(), "")) {
    return fail("clear the run directory");
  }

  // The record first: whatever is made after it, a kill leaves a directory
  // that the next run takes for a run's own and clears.
  record_ = RunRecord();
  record_.pid = ::getpid();
  record_.started = Now();
  WriteRecord();
  if (::mkdirat(run_.get(), kScratchDirName, 0700) != 0) return fail("make the scratch directory");
  if (::mkdirat(run_.get(), kWorkDirName, 0700) != 0) return fail("make the work directory");
  work_.Reset(::openat(run_.get(), kWorkDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work_.valid()) return fail("open the work directory");
  if (::mkdirat(work_.get(), kInnerWorkDirName, 0700) != 0) return fail("make the inner work directory");
  inner_.Reset(::openat(work_.get(), kInnerWorkDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner_.valid()) return fail("open the inner work directory");
  return OpenResult::kReady;
}

std::string RunDirectory::ClearDeadRun(const RunRecord& dead) {
  ClearPackScratch(dead);
  std::string removed = UndoPending(dead);
  std::string jobs = ClearJobs();
  AddName(&removed, jobs);
  return removed;
}

std::string RunDirectory::ClearJobs() {
  std::string removed;
  std::vector<std::string> names;
  if (!run_.valid() || !ListNames(run_.get(), &names)) return removed;
  for (const std::string& name : names) {
    if (name.rfind(kSlotPrefix, 0) != 0 || !IsDigits(std::string_view(name).substr(strlen(kSlotPrefix)))) {
      continue;
    }
    host::UniqueFd slot(::openat(run_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    RunRecord job;
    if (!slot.valid() || !ReadRunRecordAt(slot.get(), &job)) continue;
    ClearPackScratch(job);
    AddName(&removed, UndoPending(job));
  }
  return removed;
}

std::string RunDirectory::SlotName(int slot) { return kSlotPrefix + std::to_string(slot); }

bool RunDirectory::OpenSlot(const RunDirectory& main, int slot, int* err_no) {
  std::string name = SlotName(slot);
  auto fail = [&]() {
    *err_no = errno;
    return false;
  };
  if (::mkdirat(main.run_.get(), name.c_str(), 0700) != 0) return fail();
  run_.Reset(::openat(main.run_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run_.valid()) return fail();
  if (::linkat(main.run_.get(), kCommentFileName, run_.get(), kCommentFileName, 0) != 0) return fail();
  if (::mkdirat(run_.get(), kScratchDirName, 0700) != 0) return fail();
  if (::mkdirat(run_.get(), kWorkDirName, 0700) != 0) return fail();
  work_.Reset(::openat(run_.get(), kWorkDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work_.valid()) return fail();
  if (::mkdirat(work_.get(), kInnerWorkDirName, 0700) != 0) return fail();
  inner_.Reset(::openat(work_.get(), kInnerWorkDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner_.valid()) return fail();
  record_ = main.record_;
  record_.pending = false;
  WriteRecord();
  return true;
}

void RunDirectory::WriteRecord() {
  // A record of one page at most is rewritten in place through its
  // descriptor: one write at the start of a file, within a page, is made
  // whole or not at all whatever kill comes, and a new file renamed over
  // the old one would cost a forced write-back on every rename. What
  // follows the end line (a longer record's tail, when a kill came before
  // the truncation) is ignored. A longer record (very long names) is
  // written whole under another name and renamed over the record.
  if (!run_.valid()) return;
  std::string text = FormatRunRecord(record_);
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (record_fd_.valid() && text.size() <= page) {
    if (!host::PwriteAll(record_fd_.get(), text, 0)) {
      record_size_ = std::max(record_size_, text.size());
      return;
    }
    if (text.size() < record_size_ && ::ftruncate(record_fd_.get(), static_cast<off_t>(text.size())) != 0) {
      return;
    }
    record_size_ = text.size();
    return;
  }
  // Opened for reading too: once renamed, it is the record that later
  // rewrites go to, without opening the record again by its name.
  host::UniqueFd fd(::openat(run_.get(), kRecordScratch, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                             0600));
  if (!fd.valid() || !host::WriteAll(fd.get(), text) ||
      ::renameat(run_.get(), kRecordScratch, run_.get(), kRunRecordName) != 0) {
    return;
  }
  record_fd_ = std::move(fd);
  record_size_ = text.size();
}

bool RunDirectory::WriteComment(const std::string& comment, int* err_no) {
  host::UniqueFd fd(::openat(run_.get(), kCommentFileName,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    *err_no = errno;
    return false;
  }
  // One line as DOS text files have it.
  if (!host::WriteAll(fd.get(), comment + "\r\n")) {
    *err_no = errno;
    return false;
  }
  if (::close(fd.Release()) != 0) {
    *err_no = errno;
    return false;
  }
  return true;
}

void RunDirectory::RecordPack(const std::string& old_entry, const FileState& old_state,
                              const std::string& archive) {
  record_.pending = true;
  record_.archive = PendingArchive();
  record_.archive.old_entry = old_entry;
  record_.archive.old_state = old_state;
  record_.archive.archive = archive;
  record_.archive.since = Now();
  WriteRecord();
}

void RunDirectory::RecordArchive(const FileState& made) {
  if (!record_.pending || !made.exists || !made.regular) return;
  record_.archive.made = true;
  record_.archive.made_state = made;
  WriteRecord();
}

void RunDirectory::RecordSettled() {
  if (!record_.pending) return;
  record_.pending = false;
  record_.archive = PendingArchive();
  WriteRecord();
}

void RunDirectory::RecordDeferred() {
  if (!record_.pending || !record_.archive.made || !run_.valid()) return;
  // Appended to the log before the record lets go of it: a kill between
  // the two leaves it named twice, which undoes it once.
  if (!deferred_log_.valid()) {
    deferred_log_.Reset(::openat(run_.get(), kDeferredLogName,
                                 O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!deferred_log_.valid() || !host::WriteAll(deferred_log_.get(), DeferredLine(record_.archive))) return;
  deferred_.push_back(record_.archive);
  RecordSettled();
}

void RunDirectory::RecordDeferredSettled() {
  if (deferred_.empty()) return;
  if (::ftruncate(deferred_log_.get(), 0) == 0) deferred_.clear();
}

bool RunDirectory::InnerIntact() {
  struct stat named, held;
  if (::fstatat(work_.get(), kInnerWorkDirName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(inner_.get(), &held) != 0) {
    return false;
  }
  std::vector<std::string> names;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino && ListNames(inner_.get(), &names) &&
         names.empty();
}

bool RunDirectory::EmptyWork() {
  bool ok = RemoveContentsAt(work_.get(), kInnerWorkDirName);
  ok = EmptyInner() && ok;
  return ok && InnerIntact();
}

bool RunDirectory::EmptyInner() { return RemoveContentsAt(inner_.get(), ""); }

void RunDirectory::Remove() {
  if (!run_.valid()) return;
  // The record goes last: whatever a kill leaves, the next run finds it
  // marked as a run's and clears it.
  RemoveContentsAt(run_.get(), kRunRecordName);
  ::unlinkat(run_.get(), kRunRecordName, 0);
  record_fd_.Reset();
  deferred_log_.Reset();
  inner_.Reset();
  work_.Reset();
  // The name goes only while it is still this directory.
  struct stat named, held;
  if (::fstatat(lock_.get(), kRunDirName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstat(run_.get(), &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    ::unlinkat(lock_.get(), kRunDirName, AT_REMOVEDIR);
  }
  run_.Reset();
}

std::string RunDirectory::Abandon() {
  RunRecord all = record_;
  all.deferred = deferred_;
  std::string removed = UndoPending(all);
  ClearPackScratch(record_);
  record_.pending = false;
  deferred_.clear();
  Remove();
  return removed;
}

}  // namespace packrat
