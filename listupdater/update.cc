#include "listupdater/update.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "listupdater/entry.h"
#include "listupdater/text_file.h"
#include "host/ascii.h"
#include "host/fd_io.h"
#include "host/process.h"
#include "host/unique_fd.h"

namespace lstup {
namespace {

constexpr char kList[] = "DLINDEX.BBS";
constexpr char kBackup[] = "DLINDEX.BAK";
// The new list until it is whole on the disk; a run cut short leaves it
// behind, and the next run replaces it.
constexpr char kNewList[] = "DLINDEX.NEW";
constexpr char kBatchCommand[] = "LSTUPBAT";

void Print(std::string_view text) { fwrite(text.data(), 1, text.size(), stdout); }

using host::EqualIgnoringCase;

bool Exists(const std::string& name, bool follow_links) {
  struct stat st;
  return (follow_links ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) == 0;
}

// Looks `name` up in the current directory as DOS would have found it: under
// the exact name or, when there is none, under the one name that differs only
// in letter case (several such names are taken as none). Any kind of file
// counts, a directory too. Returns false when there is none.
bool FindFile(const std::string& name, bool follow_links, std::string* found) {
  if (Exists(name, follow_links)) {
    *found = name;
    return true;
  }
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return false;
  int matches = 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (!EqualIgnoringCase(e->d_name, name) || !Exists(e->d_name, follow_links)) continue;
    if (++matches == 1) *found = e->d_name;
  }
  ::closedir(dir);
  return matches == 1;
}

// The length of the regular file `name`; false when it is no regular file or
// cannot be opened (a directory opens on this host, a FIFO would block).
bool RegularFileSize(const std::string& name, int64_t* size) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  host::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

std::string WithoutTrailingBlanks(std::string_view name) {
  size_t end = name.find_last_not_of(' ');
  return std::string(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Copies `from` into a new file `to` (which must not exist) and forces it to
// the disk. false with `*err` set on failure; `*created` tells whether `to`
// was made (and is to be removed again).
bool CopyToDisk(const std::string& from, const char* to, bool* created, std::string* err) {
  host::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) {
    *err = "cannot read '" + from + "': " + strerror(errno);
    return false;
  }
  host::UniqueFd out(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.valid()) {
    *err = "cannot create '" + std::string(to) + "': " + strerror(errno);
    return false;
  }
  *created = true;
  bool read_failed = false;
  if (!host::CopyAll(in.get(), out.get(), &read_failed)) {
    *err = (read_failed ? "cannot read '" + from : "cannot write '" + std::string(to)) + "': " +
           strerror(errno);
    return false;
  }
  if (::fsync(out.get()) != 0 || ::close(out.Release()) != 0) {
    *err = "cannot write '" + std::string(to) + "': " + strerror(errno);
    return false;
  }
  return true;
}

class Update {
 public:
  int Run();

 private:
  // Puts the list back as it stood before the run and gives the exit code.
  int Fail();
  // Runs LSTUPBAT with `argument`; what it does shows only in the ZIP file.
  void RunBatchCommand(const std::string& argument);
  // Writes `text` to the new list; on failure reports and restores.
  bool WriteOrFail(std::string_view text);

  std::string list_name_;          // the name the old list was found under
  bool backup_linked_ = false;     // DLINDEX.BAK is the old list's second name, or a copy
  bool new_list_created_ = false;
  std::unique_ptr<TextWriter> writer_;
  std::unique_ptr<TextReader> reader_;
  std::string batch_path_;
};

int Update::Fail() {
  if (writer_) writer_->Abandon();
  reader_.reset();
  if (new_list_created_) ::unlink(kNewList);
  if (backup_linked_) ::unlink(kBackup);
  return kFailureExit;
}

bool Update::WriteOrFail(std::string_view text) {
  std::string err;
  if (writer_->Write(text, &err)) return true;
  Print("\nLSTUP: " + err + "\n");
  return false;
}

void Update::RunBatchCommand(const std::string& argument) {
  // Looked up once it is there: the directories along PATH only, never the
  // current directory, where anybody's uploads land.
  if (batch_path_.empty()) {
    batch_path_ = host::FindProgram(kBatchCommand, host::AbsolutePathDirs(::getenv("PATH")),
                                    /*ignore_case=*/true);
  }
  if (batch_path_.empty()) return;
  host::SpawnSpec spec;
  spec.path = batch_path_;
  spec.argv = {batch_path_, argument};
  spec.sh_fallback_for_scripts = true;
  std::string err;
  host::RunAndWait(spec, &err);
}

int Update::Run() {
  // Step 1: the list must be there.
  if (!FindFile(kList, /*follow_links=*/true, &list_name_)) {
    Print("Unable to Find '" + std::string(kList) + "'\n");
    return kFailureExit;
  }

  // Step 2: an older backup goes, unless it is read-only. The mode bits
  // decide, as DOS's read-only attribute did; the directory's permissions
  // would let anybody who may write it remove the file.
  std::string backup_name;
  std::string kept_because;
  if (FindFile(kBackup, /*follow_links=*/false, &backup_name)) {
    struct stat st;
    if (::lstat(backup_name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IWUSR) == 0) {
      kept_because = "'" + backup_name + "' is read-only";
    } else if (::unlink(backup_name.c_str()) != 0) {
      kept_because = "cannot delete '" + backup_name + "': " + strerror(errno);
    }
  }

  // Step 3: the old list becomes the backup. It keeps its own name too until
  // the new list replaces it, so that DLINDEX.BBS is never missing.
  const std::string rename_failed =
      "LSTUP: cannot rename '" + list_name_ + "' to '" + std::string(kBackup) + "': ";
  if (FindFile(kBackup, /*follow_links=*/false, &backup_name)) {
    Print(rename_failed + (kept_because.empty() ? "'" + backup_name + "' exists" : kept_because) +
          "\n");
    return kFailureExit;
  }
  if (::link(list_name_.c_str(), kBackup) == 0) {
    backup_linked_ = true;
  } else if (errno == EEXIST) {
    Print(rename_failed + strerror(EEXIST) + "\n");
    return kFailureExit;
  } else {
    // A file system without hard links, or a list of another owner under
    // protected hard links: the backup is a copy, forced to the disk, so that
    // the end of the run is still one rename.
    std::string copy_err;
    bool created = false;
    if (CopyToDisk(list_name_, kBackup, &created, &copy_err)) {
      backup_linked_ = true;
    } else if (created) {
      ::unlink(kBackup);
      Print(rename_failed + copy_err + "\n");
      return kFailureExit;
    }
    // A directory that cannot be written: the new list cannot be created
    // either, and step 4 says so.
  }

  // Step 4: the new list, under its temporary name.
  ::unlink(kNewList);
  host::UniqueFd out(::open(kNewList, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.valid()) {
    Print("\nUnable to open '" + std::string(kList) + "'\n");
    return Fail();
  }
  new_list_created_ = true;
  writer_ = std::make_unique<TextWriter>(std::move(out), kList);

  // Step 5: the backup, for reading; only a regular file is a list.
  host::UniqueFd in(::open(kBackup, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(in.get(), F_SETFL, 0) != 0) {
    Print("\nUnable to open '" + std::string(kBackup) + "'\n");
    return Fail();
  }
  reader_ = std::make_unique<TextReader>(std::move(in), kBackup);

  // Step 6: line by line.
  std::string piece, name, zip_name, zip_found, as_read, err;
  for (;;) {
    TextReader::Result result = reader_->ReadPiece(&piece, &err);
    if (result == TextReader::Result::kEnd) break;
    if (result == TextReader::Result::kError) {
      Print("\nLSTUP: " + err + "\n");
      return Fail();
    }
    // Only the start of a line can be an entry: a continuation piece that
    // looks like one is part of a description.
    if (!reader_->piece_starts_line() || !IsArcEntry(piece, &name) ||
        !ZipNameOf(name, &zip_name)) {
      if (!WriteOrFail(piece)) return Fail();
      continue;
    }
    as_read = piece;
    Print("LSTUP: Calling " + std::string(kBatchCommand) + " " + name + "\n");
    // The batch command writes to the same output: what was printed before it
    // must come before its output in a log file too.
    fflush(stdout);
    RunBatchCommand(WithoutTrailingBlanks(name));

    if (!FindFile(zip_name, /*follow_links=*/true, &zip_found)) {
      Print("Conversion FAILED\n");
      if (!WriteOrFail(piece)) return Fail();
      continue;
    }
    int64_t size = 0;
    if (!RegularFileSize(zip_found, &size)) {
      Print("\nUnexpected Error: Unable to open '" + zip_name + "'\n");
      return Fail();
    }
    if (!RewriteEntry(&piece, zip_name, size)) {
      Print("LSTUP: cannot enter '" + zip_name + "' in the list: its " + std::to_string(size) +
            " bytes do not fit the size field; the entry stays as it was\n");
      if (!WriteOrFail(piece)) return Fail();
      continue;
    }
    Print("a|" + as_read);
    Print("z|" + piece);
    if (!WriteOrFail(piece)) return Fail();
  }

  // Step 7: the new list must be whole on the disk before it takes the name.
  reader_.reset();
  if (!writer_->Finish(&err)) {
    Print("\nLSTUP: " + err + "\n");
    return Fail();
  }
  if (::rename(kNewList, kList) != 0) {
    Print("\nLSTUP: cannot rename '" + std::string(kNewList) + "' to '" + kList + "': " +
          strerror(errno) + "\n");
    return Fail();
  }
  // The old list found under another letter case is the backup now.
  if (list_name_ != kList) ::unlink(list_name_.c_str());
  host::UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return 0;
}

}  // namespace

int UpdateList() {
  Update update;
  return update.Run();
}

int RunProgram() {
  // Under a file-size limit a write must fail with EFBIG, so that the list is
  // put back, rather than end the program unannounced.
  ::signal(SIGXFSZ, SIG_IGN);
  Print("LSTUP: Reads DLINDEX.BBS, Converts ARC to ZIP, and Updates DLINDEX.\n");
  Print("LSTUP: Beginning...\n");
  int code = UpdateList();
  fflush(stdout);
  return code;
}

std::string VersionLine() { return "lstup " LSTUP_VERSION; }

int ProgramMain(const std::vector<std::string>& args) {
  // The host's conventions, so that asking for help in a board's directory
  // does not start an update of its list. Any other argument is ignored.
  for (const std::string& arg : args) {
    if (arg == "--version") {
      Print(VersionLine() + "\n");
    } else if (arg == "--help") {
      Print(
          "Usage: lstup\n"
          "       lstup --help | --version\n"
          "\n"
          "Run in the directory that holds DLINDEX.BBS: keeps the list as DLINDEX.BAK,\n"
          "runs LSTUPBAT NAME.ARC (found along PATH) for every ARC entry, and enters\n"
          "NAME.ZIP and its size where that file exists afterwards.\n"
          "Exit status: 0 after a complete run, 255 when the run stopped.\n");
    } else {
      continue;
    }
    return fflush(stdout) == 0 ? 0 : kFailureExit;
  }
  return RunProgram();
}

}  // namespace lstup
