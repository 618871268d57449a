#include "listupdater/update.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/ascii.h"
#include "host/errors.h"
#include "host/fd_io.h"
#include "host/printable.h"
#include "host/process.h"
#include "host/unique_fd.h"
#include "listupdater/batch.h"
#include "listupdater/entry.h"
#include "listupdater/interrupts.h"
#include "listupdater/own_file.h"
#include "listupdater/run_lock.h"
#include "listupdater/text_file.h"

namespace lstup {
namespace {

constexpr char kList[] = "DLINDEX.BBS";
constexpr char kBackup[] = "DLINDEX.BAK";
// The new list until it is whole on the disk, under a name of its own
// (DLINDEX.NEW.XXXXXX); the next run removes the one a killed run left.
constexpr char kNewListPrefix[] = "DLINDEX.NEW.";

void Print(std::string_view text) { fwrite(text.data(), 1, text.size(), stdout); }

// A list line in a log line: its control characters shown, its line feed kept.
std::string Shown(std::string_view piece) {
  bool line_end = !piece.empty() && piece.back() == '\n';
  return host::Printable(piece.substr(0, piece.size() - (line_end ? 1 : 0))) + (line_end ? "\n" : "");
}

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
    if (!host::EqualIgnoringCase(e->d_name, name) || !Exists(e->d_name, follow_links)) continue;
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

// A second descriptor of the open file `fd`, closed on exec like the first
// (a plain dup would hand it to the batch command): -1 on failure.
int SecondDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Forces the directory's entries (a new name, a rename) to the disk.
void SyncDirectory() {
  host::UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

class Update {
 public:
  int Run();

 private:
  // The steps, in their order; each prints why it failed.
  bool FindList();
  bool LockDirectory();
  bool ClearKilledRun();
  bool RemoveOldBackup();
  bool OpenList();
  bool CreateNewList();
  bool MakeBackup();
  bool CopyLines();
  bool ConvertEntry(std::string* piece, const std::string& name, const std::string& zip_name);
  bool CopyAfterCtrlZ();
  bool PutNewListInPlace();

  // Removes what the run made, so that the list stands as before the run.
  void Undo();
  int Stopped();
  int Interrupted();
  // Writes `text` to the new list; on failure reports.
  bool Write(std::string_view text);

  std::string list_name_;  // the name the old list was found under
  host::UniqueFd list_fd_;
  struct stat list_st_ = {};
  RunLock lock_;
  OwnFile backup_;
  OwnFile new_list_;
  std::unique_ptr<TextWriter> writer_;
  std::unique_ptr<TextReader> reader_;
  BatchCommand batch_;
  long line_ = 0;         // lines of the old list begun so far
  bool in_place_ = false;  // the new list has the list's name
};

int Update::Run() {
  // The list is looked for before the lock is taken, so that a directory
  // without one is left as it was, and again under the lock.
  if (!FindList() || !LockDirectory()) return kFailureExit;
  using Step = bool (Update::*)();
  static constexpr Step kSteps[] = {
      &Update::ClearKilledRun,
      &Update::FindList,
      &Update::RemoveOldBackup,
      &Update::OpenList,
      &Update::CreateNewList,
      &Update::MakeBackup,
      &Update::CopyLines,
      &Update::CopyAfterCtrlZ,
      &Update::PutNewListInPlace,
  };
  bool complete = true;
  for (Step step : kSteps) {
    if (PendingInterrupt() != 0 || !(this->*step)()) {
      complete = false;
      break;
    }
  }
  if (PendingInterrupt() != 0) return Interrupted();
  return complete ? 0 : Stopped();
}

bool Update::FindList() {
  if (FindFile(kList, /*follow_links=*/true, &list_name_)) return true;
  Print("Unable to Find '" + std::string(kList) + "'\n");
  return false;
}

bool Update::LockDirectory() {
  pid_t holder = 0;
  std::string err;
  switch (lock_.Acquire(&holder, &err)) {
    case RunLock::Outcome::kHeld:
    case RunLock::Outcome::kNoLockHere:  // the first file the run makes fails
      return true;
    case RunLock::Outcome::kBusy:
      Print("LSTUP: another lstup run" +
            (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
            " is working in this directory\n");
      return false;
    case RunLock::Outcome::kFailed:
      break;
  }
  Print("LSTUP: " + err + "\n");
  return false;
}

bool Update::ClearKilledRun() {
  // A run killed outright left its temporary list; its note in the lock file
  // tells it from anybody else's file.
  std::string left = lock_.LeftBehind(kNewListPrefix);
  if (!left.empty() && ::unlink(left.c_str()) == 0) {
    Print("LSTUP: removed '" + left + "', left by a run that was killed\n");
  }
  return true;
}

bool Update::RemoveOldBackup() {
  // An older backup goes, unless it is read-only. The mode bits decide, as
  // DOS's read-only attribute did; the directory's permissions would let
  // anybody who may write it remove the file.
  std::string backup_name;
  std::string kept_because;
  if (FindFile(kBackup, /*follow_links=*/false, &backup_name)) {
    struct stat st;
    if (::lstat(backup_name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IWUSR) == 0) {
      kept_because = "'" + backup_name + "' is read-only";
    } else if (::unlink(backup_name.c_str()) != 0) {
      kept_because = host::ErrnoMessage("delete", backup_name);
    }
  }
  if (!FindFile(kBackup, /*follow_links=*/false, &backup_name)) return true;
  Print("LSTUP: cannot rename '" + list_name_ + "' to '" + kBackup + "': " +
        (kept_because.empty() ? "'" + backup_name + "' exists" : kept_because) + "\n");
  return false;
}

bool Update::OpenList() {
  // Only a regular file is a list; O_NONBLOCK, so that a FIFO in its place
  // cannot hold the run.
  list_fd_.Reset(::open(list_name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (list_fd_.valid() && ::fstat(list_fd_.get(), &list_st_) == 0 && S_ISREG(list_st_.st_mode)) {
    return true;
  }
  Print("\nUnable to open '" + std::string(kBackup) + "'\n");
  return false;
}

bool Update::CreateNewList() {
  std::string err;
  if (!new_list_.CreateUnique(kNewListPrefix, &err)) {
    Print("\nUnable to open '" + std::string(kList) + "'\n");
    return false;
  }
  new_list_.TakeModeOf(list_st_);
  lock_.NoteOwnFile(new_list_.name(), new_list_.fd());
  writer_ = std::make_unique<TextWriter>(host::UniqueFd(SecondDescriptor(new_list_.fd())), kList);
  return true;
}

bool Update::MakeBackup() {
  // A copy, not a second name of the list: whatever writes the list in place
  // meanwhile (the board, a batch command) cannot touch what the run reads.
  std::string err;
  if (!backup_.Create(kBackup, &err)) {
    Print("\nLSTUP: " + err + "\n");
    return false;
  }
  bool read_failed = false;
  if (!host::CopyAll(list_fd_.get(), backup_.fd(), &read_failed)) {
    Print("\nLSTUP: " +
          (read_failed ? host::ErrnoMessage("read", list_name_) : host::ErrnoMessage("write", kBackup)) +
          "\n");
    return false;
  }
  backup_.TakeModeOf(list_st_);
  if (::fsync(backup_.fd()) != 0) {
    Print("\nLSTUP: " + host::ErrnoMessage("force to the disk", kBackup) + "\n");
    return false;
  }
  SyncDirectory();
  host::UniqueFd in(SecondDescriptor(backup_.fd()));
  if (!in.valid() || ::lseek(in.get(), 0, SEEK_SET) != 0) {
    Print("\nUnable to open '" + std::string(kBackup) + "'\n");
    return false;
  }
  reader_ = std::make_unique<TextReader>(std::move(in), kBackup);
  return true;
}

bool Update::CopyLines() {
  std::string piece, name, zip_name, err;
  while (PendingInterrupt() == 0) {
    TextReader::Result result = reader_->ReadPiece(&piece, &err);
    if (result == TextReader::Result::kEnd) return true;
    if (result == TextReader::Result::kError) {
      Print("\nLSTUP: " + err + "\n");
      return false;
    }
    if (reader_->piece_starts_line()) ++line_;
    // Only the start of a line can be an entry: a continuation piece that
    // looks like one is part of a description.
    bool entry = reader_->piece_starts_line() && IsArcEntry(piece, &name) && ZipNameOf(name, &zip_name);
    if (entry ? !ConvertEntry(&piece, name, zip_name) : !Write(piece)) return false;
  }
  return false;
}

bool Update::ConvertEntry(std::string* piece, const std::string& name, const std::string& zip_name) {
  const std::string as_read = *piece;
  Print("LSTUP: Calling " + std::string(kBatchCommand) + " " + host::Printable(name) + "\n");
  // The batch command writes to the same output: what was printed before it
  // must come before its output in a log file too.
  fflush(stdout);
  batch_.Run(WithoutTrailingBlanks(name));
  if (PendingInterrupt() != 0) return false;

  std::string zip_found;
  if (!FindFile(zip_name, /*follow_links=*/true, &zip_found)) {
    Print("Conversion FAILED\n");
    return Write(*piece);
  }
  int64_t size = 0;
  if (!RegularFileSize(zip_found, &size)) {
    Print("\nUnexpected Error: Unable to open '" + host::Printable(zip_name) + "'\n");
    return false;
  }
  if (!RewriteEntry(piece, zip_name, size)) {
    Print("LSTUP: cannot enter '" + host::Printable(zip_name) + "' in the list: its " + std::to_string(size) +
          " bytes do not fit the size field; the entry stays as it was\n");
    return Write(*piece);
  }
  Print("a|" + Shown(as_read));
  Print("z|" + Shown(*piece));
  return Write(*piece);
}

bool Update::CopyAfterCtrlZ() {
  // The text ends at the first Ctrl-Z; the bytes from it on are no entries,
  // but they are the keeper's, and come over unchanged.
  std::string chunk, err;
  for (;;) {
    TextReader::Result result = reader_->ReadTail(&chunk, &err);
    if (result == TextReader::Result::kEnd) return true;
    if (result == TextReader::Result::kError || !writer_->WriteRaw(chunk, &err)) {
      Print("\nLSTUP: " + err + "\n");
      return false;
    }
  }
}

bool Update::PutNewListInPlace() {
  reader_.reset();
  std::string err;
  if (!writer_->Finish(&err)) {
    Print("\nLSTUP: " + err + "\n");
    return false;
  }
  if (PendingInterrupt() != 0) return false;
  if (!new_list_.RenameOnto(kList, &err)) {
    Print("\nLSTUP: " + err + "\n");
    return false;
  }
  in_place_ = true;
  new_list_.Keep();
  backup_.Keep();
  // The old list found under another letter case is the backup now; only
  // the very file that was read goes.
  if (list_name_ != kList && NameIsFile(list_name_.c_str(), list_fd_.get())) ::unlink(list_name_.c_str());
  SyncDirectory();
  return true;
}

bool Update::Write(std::string_view text) {
  std::string err;
  if (writer_->Write(text, &err)) return true;
  Print("\nLSTUP: " + err + "\n");
  return false;
}

void Update::Undo() {
  if (writer_) writer_->Abandon();
  reader_.reset();
  new_list_.Remove();
  backup_.Remove();
}

int Update::Stopped() {
  Undo();
  return kFailureExit;
}

int Update::Interrupted() {
  int sig = PendingInterrupt();
  if (in_place_) {
    Print("\nLSTUP: stopped by " + SignalName(sig) + " after the new list took the name '" +
          kList + "'\n");
  } else {
    Undo();
    Print("\nLSTUP: stopped by " + SignalName(sig) + " at line " + std::to_string(line_) +
          " of the list; '" + kList + "' is as it was\n");
  }
  return 128 + sig;
}

}  // namespace

int UpdateList() {
  Update update;
  return update.Run();
}

}  // namespace lstup
