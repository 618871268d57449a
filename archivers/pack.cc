#include "archivers/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "archivers/backends.h"
#include "archivers/dostime.h"
#include "archivers/headers.h"
#include "archivers/held_file.h"
#include "archivers/members.h"
#include "archivers/names.h"
#include "archivers/standin.h"
#include "archivers/tree.h"
#include "archivers/zoo_glue.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/listing.h"
#include "host/fd_io.h"
#include "host/paths.h"
#include "host/unique_fd.h"
#include "host/whole_file.h"

namespace packrat::archivers {
namespace {

// The number of files handed to one back-end call, well below any argv limit.
constexpr size_t kFilesPerCall = 200;

// What a pack starts from: the files to add and the archive to add them to.
struct PackJob {
  std::string archive;      // the final name
  bool exists = false;      // an archive is there already
  HeldFile existing;        // it, opened once: its status and bytes
  mode_t mode = 0;          // the new archive's permission bits
  bool set_owner = false;   // give it the old file's owner and group
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::string> files;
  std::string comment;
};

// Runs `head` followed by the files, a slice at a time, in `dir`.
bool RunOverFiles(const std::vector<std::string>& head, const std::vector<std::string>& files,
                  const std::string& dir, int out_fd, std::string* why) {
  for (size_t at = 0; at < files.size(); at += kFilesPerCall) {
    std::vector<std::string> argv = head;
    for (size_t i = at; i < files.size() && i < at + kFilesPerCall; ++i) {
      argv.push_back("./" + files[i]);  // never taken for an option
    }
    uint64_t bound = kOutputBoundBase + kOutputBoundPerFile * (argv.size() - head.size());
    if (!RunBackend(argv, dir, bound, out_fd, why)) {
      *why = head[0] + " failed (" + *why + ")";
      return false;
    }
  }
  return true;
}

// Whether the file's first 64 KB hold no control byte but TAB, LF, FF, CR,
// ^Z and ESC: PKZIP's text members.
bool IsText(const std::string& path) {
  host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[65536];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  for (ssize_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A && c != 0x1B) {
      return false;
    }
  }
  return n >= 0;
}

bool AddWithArc(const Request& req, const std::string& temp, const std::vector<std::string>& files,
                int out_fd, std::string* err) {
  return RunOverFiles({"arc", "a", temp}, files, req.dir, out_fd, err);
}

// zip cannot give text and binary members different levels in one call, so
// when PKZIP's -ea and -eb differ the two kinds go in by separate calls.
bool AddWithZip(const Request& req, const std::string& temp, const std::vector<std::string>& files,
                int out_fd, std::string* err) {
  auto head = [&](int level) {
    std::vector<std::string> h = {"zip", "-X", "-D", "-nw"};
    // Appended, not prepended: a literal put in front of a temporary string
    // gives GCC 12 a false -Wrestrict at -O3.
    if (level > 0) h.push_back(std::string("-").append(std::to_string(level)));
    h.push_back(temp);
    return h;
  };
  if (req.level_text == req.level_binary) {
    return RunOverFiles(head(req.level_text), files, req.dir, out_fd, err);
  }
  std::vector<std::string> text, binary;
  for (const std::string& f : files) (IsText(host::JoinPath(req.dir, f)) ? text : binary).push_back(f);
  return RunOverFiles(head(req.level_text), text, req.dir, out_fd, err) &&
         RunOverFiles(head(req.level_binary), binary, req.dir, out_fd, err);
}

// How the archive of a format grows: a Debian archiver on a copy of it in the
// scratch directory, or (ZOO) our own writer, which writes it in place.
struct Packer {
  Format format;
  std::string_view program;    // "" for our own writer
  std::string_view temp_name;  // the copy's name in the scratch directory
  std::string (*empty)();      // an archive without members
  bool (*add)(const Request&, const std::string& temp, const std::vector<std::string>& files,
              int out_fd, std::string* err);
  bool (*list)(std::string_view data, std::vector<Member>* members, std::string* err);
};

const Packer kPackers[] = {
    {Format::kArc, "arc", "pack.arc", EmptyArc, AddWithArc, ListArc},
    {Format::kZip, "zip", "pack.zip", EmptyZip, AddWithZip, ListZip},
    {Format::kZoo, "", "", nullptr, nullptr, nullptr},
};

const Packer& PackerFor(Format format) {
  for (const Packer& p : kPackers) {
    if (p.format == format) return p;
  }
  return kPackers[0];  // not reached: every format has a row
}

// The files below DIR, refused where the format cannot hold them.
bool CollectFiles(const Request& req, std::vector<std::string>* files, std::string* err) {
  struct stat st;
  if (::stat(req.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = "cannot pack '" + req.dir + "': not a directory";
    return false;
  }
  if (!ListFiles(req.dir, files, err)) return false;
  if (req.spec->format != Format::kArc) return true;
  for (const std::string& f : *files) {
    if (f.find('/') != std::string::npos) {
      *err = "cannot pack '" + f + "': ARC archives hold no directories";
      return false;
    }
    if (!FitsArcName(f)) {
      *err = "cannot pack '" + f + "': the name does not fit ARC's 8.3 name field";
      return false;
    }
  }
  return true;
}

// The existing archive: a regular file, not a link, that reads as its
// format; opened once, and what it held is the start of the new one.
bool LoadExisting(const Request& req, PackJob* job, std::string* err) {
  if (!OpenHeld(job->archive, true, &job->existing, err)) return false;
  std::vector<Member> members;
  if (!ListMembers(req.spec->format, job->existing.bytes, &members, err)) {
    *err += "; not changed";
    return false;
  }
  return true;
}

// Whether `name` (an entry beside the base name) is the base name itself or
// the base name with an extension, letter case ignored: the old file is one.
bool NamesAnOldFile(std::string_view name, std::string_view leaf) {
  return name.size() >= leaf.size() && host::EqualIgnoringCase(name.substr(0, leaf.size()), leaf) &&
         (name.size() == leaf.size() || name[leaf.size()] == '.');
}

// The entries of `dir` that begin with `leaf` in any letter case: from the
// caller's listing when there is one (the old file was there when it was
// read), else from a read of the directory.
bool NamesBeside(const Request& req, const std::string& dir, const std::string& leaf,
                 std::vector<std::string>* names) {
  if (req.listings != nullptr) {
    *names = req.listings->StartingWithIgnoringCase(dir, leaf);
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    if (NamesAnOldFile(e->d_name, leaf)) names->push_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

// The new archive is never more readable than the old file it is made from.
// The stand-in is told only the base name, so it takes the permission bits
// that every regular file named BASE or BASE.anything beside it shares (the
// old file among them), and the owner and group of that file when it is the
// only one. Updating an archive keeps its own bits within that bound; a new
// one starts from what the umask leaves.
void SettleModeAndOwner(const Request& req, PackJob* job) {
  if (job->exists) {
    job->mode = job->existing.st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    job->mode = 0666 & ~mask;
  }
  std::string dir = host::DirName(req.base), leaf = host::LastComponent(req.base);
  std::string archive_leaf = host::LastComponent(job->archive);
  std::vector<std::string> names;
  if (!NamesBeside(req, dir, leaf, &names)) return;
  int found = 0;
  struct stat only = {};
  for (const std::string& name : names) {
    if (name == archive_leaf || !NamesAnOldFile(name, leaf)) continue;
    struct stat st;
    if (::stat(host::JoinPath(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    job->mode &= st.st_mode & 07777;
    only = st;
    ++found;
  }
  if (found == 1) {
    job->set_owner = true;
    job->uid = only.st_uid;
    job->gid = only.st_gid;
  }
}

// Reads the grown archive back: every file must be listed. Its members go
// to *members for -o.
bool CheckListed(const Packer& packer, const PackJob& job, const std::string& temp,
                 std::string* data, std::vector<Member>* members, std::string* err) {
  if (!host::ReadWholeFile(temp, data, err)) return false;
  if (!packer.list(*data, members, err)) {
    *err = "the new archive does not read back: " + *err;
    return false;
  }
  std::set<std::string> present;
  for (const Member& m : *members) present.insert(m.name);
  for (const std::string& f : job.files) {
    if (!present.count(f)) {
      *err = "'" + f + "' did not go into the archive";
      return false;
    }
  }
  return true;
}

// PKZIP's -o: the archive file takes the time of its newest member.
bool DateNewest(const std::vector<Member>& members, const std::string& temp, std::string* err) {
  if (members.empty()) return true;
  time_t newest = 0;
  for (const Member& m : members) newest = std::max(newest, DosTimeToHost(m.dos_date, m.dos_time).tv_sec);
  struct timespec times[2] = {{newest, 0}, {newest, 0}};
  if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0) {
    *err = host::ErrnoMessage("set the time of", temp);
    return false;
  }
  return true;
}

// arc makes its output file private: the settled mode is set afterwards.
// The owner and group follow where the run may set them (root, or a group
// the user is in); where it may not, the archive stays the user's.
bool SetModeAndOwner(const PackJob& job, const std::string& temp, std::string* err) {
  if (job.set_owner && ::chown(temp.c_str(), job.uid, job.gid) != 0) {
    ::chown(temp.c_str(), static_cast<uid_t>(-1), job.gid);
  }
  if (::chmod(temp.c_str(), job.mode) != 0) {
    *err = host::ErrnoMessage("set the mode of", temp);
    return false;
  }
  return true;
}

// The archive is on the disk before it takes the name: the converter may
// erase the old file right after, and an archive updated in place is the
// only copy of what it held. A caller that syncs the new archives it relies
// on itself (a batch at a time) is spared the two waits for those.
bool Install(const Request& req, const PackJob& job, const std::string& temp, std::string* err) {
  bool sync = job.exists || !req.caller_syncs;
  if (sync && !SyncFile(temp, err)) return false;
  if (::rename(temp.c_str(), job.archive.c_str()) != 0) {
    *err = host::ErrnoMessage("rename into place", job.archive);
    return false;
  }
  if (sync) SyncDirectoryOf(job.archive);
  return true;
}

// `path` as seen from the directory `dir`, both relative to where the
// stand-in stands: "../" for each component of `dir`. "" when `dir` is not
// a plain relative path (empty, absolute, or with "." or ".." in it).
std::string SeenFrom(const std::string& dir, const std::string& path) {
  if (dir.empty() || dir[0] == '/' || path.empty() || path[0] == '/') return "";
  std::string up;
  size_t at = 0;
  while (at <= dir.size()) {
    size_t end = std::min(dir.find('/', at), dir.size());
    std::string_view part(dir.data() + at, end - at);
    if (part == "." || part == "..") return "";
    if (!part.empty()) up += "../";
    at = end + 1;
  }
  return up + path;
}

// Where the archive grows, on the archive's file system (the rename into
// place stays one step): the caller's scratch directory; else a scratch
// directory made inside DIR, which the converter keeps private; else one
// beside the archive. In a directory that others may write, a scratch
// directory beside the archive could be renamed away and a link put in its
// place. *for_backend gets the directory as the back-end, which runs in DIR,
// sees it.
// DIR is taken as given, relative to where the stand-in stands (the
// converter's own directory, entered by descriptor): made absolute, its name
// would run through the collection, where a co-user may swap it.
bool MakePackScratch(const Request& req, const std::string& archive, ScratchDir* scratch,
                     std::string* for_backend, std::string* err) {
  std::string beside = host::DirName(AbsolutePath(archive));
  struct stat a, d;
  bool dir_beside = ::stat(req.dir.c_str(), &d) == 0 && ::stat(beside.c_str(), &a) == 0 && d.st_dev == a.st_dev;
  if (!req.scratch.empty() && dir_beside) {
    std::string own = host::JoinPath(req.scratch, "pack");
    *for_backend = SeenFrom(req.dir, own);
    std::string ignored;
    struct stat s;
    if (!for_backend->empty() && MakeOrTakeDir(own, &ignored) && ::stat(own.c_str(), &s) == 0 &&
        s.st_dev == a.st_dev && scratch->Reuse(own, &ignored)) {
      return true;
    }
  }
  if (!scratch->Make(dir_beside ? req.dir : beside, err)) return false;
  // Short, from DIR (arc refuses long names); absolute only beside the archive.
  *for_backend = dir_beside ? std::string(host::LastComponent(scratch->path())) : scratch->path();
  return true;
}

// ARC and ZIP: the archive grows under a scratch name and is renamed into
// place only when complete.
bool GrowBeside(const Request& req, const Packer& packer, PackJob* job, int out_fd,
                std::string* err) {
  ScratchDir scratch;
  std::string backend_dir;
  if (!MakePackScratch(req, job->archive, &scratch, &backend_dir, err)) return false;
  std::string temp = host::JoinPath(scratch.path(), packer.temp_name);
  std::string temp_for_backend = host::JoinPath(backend_dir, packer.temp_name);
  // A new archive is made by the back-end itself: one it grows from an empty
  // file is the same, and costs a forced write-back when its own temporary
  // file is renamed over that one.
  if (job->exists || job->files.empty()) {
    std::string start = job->exists ? job->existing.bytes : packer.empty();
    if (!host::WriteWholeFile(temp, start, 0600, err)) return false;
  }
  if (!job->files.empty()) {
    if (FindBackend(std::string(packer.program)).empty()) {
      *err = std::string(packer.program) + " is not installed; install the Debian package " +
             PackageOf(packer.program);
      return false;
    }
    if (!packer.add(req, temp_for_backend, job->files, out_fd, err)) return false;
  }
  std::string data;
  std::vector<Member> members;
  if (!CheckListed(packer, *job, temp, &data, &members, err)) return false;
  if (req.read_comment && (!ReplaceZipComment(&data, job->comment, err) ||
                           !host::WriteWholeFile(temp, data, 0600, err))) {
    return false;
  }
  if (req.date_newest && !DateNewest(members, temp, err)) return false;
  return SetModeAndOwner(*job, temp, err) && Install(req, *job, temp, err);
}

}  // namespace

int Pack(const Request& req, const Reporter& report) {
  const StandinSpec& spec = *req.spec;
  PackJob job;
  std::string existing = FindArchive(req.base, spec.extension, req.listings);
  job.exists = !existing.empty();
  job.archive = job.exists ? existing : NewArchiveName(req.base, spec.extension);
  if ((req.read_comment || req.drop_comment) && !host::ReadAll(report.in_fd(), &job.comment)) {
    return report.Fail(job.archive, "cannot read the comment from standard input");
  }
  if (req.drop_comment) job.comment.clear();  // ARC archives have no comment
  std::string err;
  if (!CollectFiles(req, &job.files, &err)) return report.Fail(job.archive, err);
  if (job.files.empty() && !job.exists) {
    // As the DOS archivers did, nothing makes no archive: an empty one
    // beside an old file that failed to unpack would pass for its
    // conversion.
    report.Progress("Nothing to pack into " + job.archive);
    return kStandinOk;
  }
  if (job.exists && !LoadExisting(req, &job, &err)) return report.Fail(job.archive, err);
  SettleModeAndOwner(req, &job);
  report.Progress("Packing " + req.dir + " into " + job.archive);
  const Packer& packer = PackerFor(spec.format);
  zoo::FileAttributes attributes = {job.mode, job.set_owner, job.uid, job.gid};
  bool ok = packer.add == nullptr
                ? AddToZoo(job.archive, job.existing.bytes, attributes, req.dir, job.files, &err)
                : GrowBeside(req, packer, &job, report.out_fd(), &err);
  if (ok && !job.exists && req.listings != nullptr) req.listings->Added(job.archive);
  return ok ? kStandinOk : report.Fail(job.archive, err);
}

}  // namespace packrat::archivers
