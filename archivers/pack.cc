#include "archivers/pack.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "archivers/backends.h"
#include "archivers/dostime.h"
#include "archivers/headers.h"
#include "archivers/members.h"
#include "archivers/names.h"
#include "archivers/standin.h"
#include "archivers/tree.h"
#include "archivers/zoo_glue.h"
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
  mode_t mode = 0;          // the existing archive's mode
  std::string old_bytes;    // its bytes (ARC and ZIP: the start of the new one)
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
    if (!RunBackend(argv, dir, out_fd, why)) {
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

// The existing archive: a regular file that reads as its format. Its mode is
// kept for the new one.
bool LoadExisting(const Request& req, PackJob* job, std::string* err) {
  struct stat st;
  if (::stat(job->archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "not a regular file";
    return false;
  }
  job->mode = st.st_mode & 07777;
  std::vector<Member> members;
  if (!ListMembers(req.spec->format, job->archive, &members, err)) {
    *err += "; not changed";
    return false;
  }
  return req.spec->format == Format::kZoo || host::ReadWholeFile(job->archive, &job->old_bytes, err);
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

// arc makes its output file private; a new archive is made as any new file
// is (the umask applies), an updated one keeps its mode.
bool SetMode(const PackJob& job, const std::string& temp, std::string* err) {
  mode_t mode = job.mode;
  if (!job.exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::chmod(temp.c_str(), mode) != 0) {
    *err = host::ErrnoMessage("set the mode of", temp);
    return false;
  }
  return true;
}

// The archive is on the disk before it takes the name: the converter may
// erase the old file right after.
bool Install(const std::string& temp, const std::string& archive, std::string* err) {
  if (!SyncFile(temp, err)) return false;
  if (::rename(temp.c_str(), archive.c_str()) != 0) {
    *err = host::ErrnoMessage("rename into place", archive);
    return false;
  }
  SyncDirectoryOf(archive);
  return true;
}

// ARC and ZIP: the archive grows under a scratch name beside the final one
// and is renamed into place only when complete.
bool GrowBeside(const Request& req, const Packer& packer, PackJob* job, int out_fd,
                std::string* err) {
  ScratchDir scratch;
  if (!scratch.Make(host::DirName(AbsolutePath(job->archive)), err)) return false;
  std::string temp = host::JoinPath(scratch.path(), packer.temp_name);
  if (!job->exists) job->old_bytes = packer.empty();
  if (!host::WriteWholeFile(temp, job->old_bytes, 0666, err)) return false;
  if (!job->files.empty()) {
    if (FindBackend(std::string(packer.program)).empty()) {
      *err = std::string(packer.program) + " is not installed; install the Debian package " +
             PackageOf(packer.program);
      return false;
    }
    if (!packer.add(req, temp, job->files, out_fd, err)) return false;
  }
  std::string data;
  std::vector<Member> members;
  if (!CheckListed(packer, *job, temp, &data, &members, err)) return false;
  if (req.read_comment && (!ReplaceZipComment(&data, job->comment, err) ||
                           !host::WriteWholeFile(temp, data, 0600, err))) {
    return false;
  }
  if (req.date_newest && !DateNewest(members, temp, err)) return false;
  return SetMode(*job, temp, err) && Install(temp, job->archive, err);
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
  report.Progress("Packing " + req.dir + " into " + job.archive);
  const Packer& packer = PackerFor(spec.format);
  bool ok = packer.add == nullptr ? AddToZoo(job.archive, req.dir, job.files, &err)
                                  : GrowBeside(req, packer, &job, report.out_fd(), &err);
  if (ok && !job.exists && req.listings != nullptr) req.listings->Added(job.archive);
  return ok ? kStandinOk : report.Fail(job.archive, err);
}

}  // namespace packrat::archivers
