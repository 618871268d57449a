#include "converter/driver/run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archivers/names.h"
#include "converter/driver/commands.h"
#include "converter/driver/workfiles.h"
#include "converter/finder/search.h"
#include "host/ascii.h"
#include "converter/dos/fatal_stop.h"
#include "converter/dos/interpreter.h"
#include "converter/dos/screen.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

using host::EqualIgnoringCase;

// Fatal stop sites of the run (segment 0002) and of the nested step (0003).
constexpr FatalSite kSiteWorkDirUnusable = {0x0002, 0x0001};
constexpr FatalSite kSiteCommentFile = {0x0002, 0x0002};
constexpr FatalSite kSiteFoundList = {0x0002, 0x0003};
constexpr FatalSite kSiteWorkDirNotEmptied = {0x0002, 0x0004};
constexpr FatalSite kSiteStartDir = {0x0002, 0x0005};
constexpr FatalSite kSiteInnerList = {0x0003, 0x0001};
constexpr FatalSite kSiteEnterWorkDir = {0x0003, 0x0002};
constexpr FatalSite kSiteLeaveWorkDir = {0x0003, 0x0003};
constexpr FatalSite kSiteInnerNotEmptied = {0x0003, 0x0004};

constexpr char kConverting[] = "Converting: ";
constexpr char kConvertingQuiet[] = "Converting.....................: ";
constexpr char kInnerConvertingQuiet[] = "     Converting................: ";

// The extension that a from-kind's own files bear.
std::string_view FromExtension(ArchiveKind kind) {
  switch (kind) {
    case KindPkArc:
    case KindPkPak: return ".arc";
    case KindZoo: return ".zoo";
    case KindPkZip: return ".zip";
    case KindPak: return ".pak";
    case KindAscii: return "";
  }
  return "";
}

// The name under which the pack step makes or updates the new archive.
std::string NewArchiveOf(const std::string& base, ArchiveKind to_kind) {
  std::string existing = FindArchive(base, ArchiveExtension(to_kind));
  return existing.empty() ? NewArchiveName(base, ArchiveExtension(to_kind)) : existing;
}

// Whether the new archive's name is the old file itself: the same name in any
// letter case, or the same file.
bool IsOldFile(const std::string& entry, const FileState& old_state, const std::string& archive,
               const FileState& archive_state) {
  return EqualIgnoringCase(entry, archive) || SameFile(old_state, archive_state);
}

// What the run knows of one conversion when it decides on the erase.
struct StepOutcome {
  int unpack_status = -1;
  int pack_status = -1;
  FileState old_state;      // the old file before the pack step
  FileState before_pack;    // the new archive's name before the pack step
  std::string archive;      // the new archive's name
};

// Why an old file or inner archive is not erased.
enum class Refusal {
  kNone,
  kUnpackFailed,
  kPackFailed,
  kArchiveMissing,
  kArchiveNoFile,
  kArchiveIsOldFile,  // converted into its own name: updated in place
  kArchiveNotWritten,
  kNotUnpacked,       // the unpacker, completing the base name, read another file
  kReadOnly,
  kEraseFailed,
};

std::string ReasonText(Refusal r) {
  switch (r) {
    case Refusal::kNone: return "";
    case Refusal::kUnpackFailed: return "unpack failed";
    case Refusal::kPackFailed: return "pack failed";
    case Refusal::kArchiveMissing: return "new archive missing";
    case Refusal::kArchiveNoFile: return "new archive is no file";
    case Refusal::kArchiveIsOldFile: return "new archive is the old file";
    case Refusal::kArchiveNotWritten: return "new archive not written";
    case Refusal::kNotUnpacked: return "not the archive that was unpacked";
    case Refusal::kReadOnly: return "read-only";
    case Refusal::kEraseFailed: return "cannot be erased";
  }
  return "";
}

// Whether the unpack step read `entry` itself: the unpackers complete the base
// name with their kind's extension (FindArchive), so another extension, or
// another file of the same name in another letter case, was read instead.
bool UnpackerReadsEntry(const std::string& entry, const std::string& base, ArchiveKind from_kind) {
  if (from_kind == KindAscii) return true;  // COPY names the entry whole
  std::string read = FindArchive(base, FromExtension(from_kind));
  return !read.empty() && SameFile(StateOf(read), StateOf(entry));
}

// Whether the conversion demonstrably worked, as far as the archive goes.
Refusal CheckConversion(const StepOutcome& o, const std::string& entry) {
  if (o.unpack_status != 0) return Refusal::kUnpackFailed;
  if (o.pack_status != 0) return Refusal::kPackFailed;
  FileState after = StateOf(o.archive);
  if (!after.exists) return Refusal::kArchiveMissing;
  if (!after.regular) return Refusal::kArchiveNoFile;
  if (IsOldFile(entry, o.old_state, o.archive, after)) return Refusal::kArchiveIsOldFile;
  if (!WrittenSince(o.before_pack, after)) return Refusal::kArchiveNotWritten;
  return Refusal::kNone;
}

class Run {
 public:
  Run(RunSettings& s, Screen& screen, Interpreter& interp) : s_(s), screen_(screen), interp_(interp) {}

  int Go();

 private:
  void Colour(int c) { screen_.SetColour(c); }
  void PrepareWorkFiles();
  void ConvertOne(const std::string& entry);
  bool ConvertNested();  // false when some inner archive was not converted
  void ConvertInnerOne(const std::string& entry);
  int RunCommand(const Command& command) { return interp_.Run(command); }
  int UnpackStep(Level level, const std::string& entry, const std::string& base);
  int PackStep(Level level, const std::string& base);
  bool NewNameTaken(const std::string& entry, const std::string& base, StepOutcome* o);
  void NotDeleted(const std::string& entry, const std::string& reason, bool inner);
  void NotConverted(const std::string& entry, const std::string& reason);
  void EnsureEmptied(const std::string& dir, const std::string& keep, FatalSite site);

  RunSettings& s_;
  Screen& screen_;
  Interpreter& interp_;
  host::UniqueFd start_dir_;
  bool all_ok_ = true;
};

void Run::PrepareWorkFiles() {
  // Nothing foreign may be packed or deleted: the work directories must be
  // ours (missing, or real and empty), and the comment file no link.
  std::string problem = WorkDirectoryProblem(".", kWorkDir, kInnerWorkDirName);
  if (problem.empty()) problem = CommentFileProblem();
  if (problem.empty()) {
    struct stat st;
    if (::lstat(kWorkDir, &st) == 0) problem = WorkDirectoryProblem(kWorkDir, kInnerWorkDirName, "");
  }
  if (!problem.empty()) {
    Colour(kLightRed);
    screen_.WriteLine("cannot convert: " + Printable(problem) +
                      "; it is not this run's own: move it away or remove it, then run again");
    Colour(kLightGrey);
    FatalStop(screen_, DosErrorFromErrno(EEXIST), kSiteWorkDirUnusable);
  }
  // Failures are ignored here as the run always did; a directory that could
  // not be made shows when the first step needs it.
  ::mkdir(kWorkDir, 0777);
  ::mkdir(kInnerWorkDir, 0777);
  int err = 0;
  if (!WriteCommentFile(s_.Comment, &err)) FatalStopErrno(screen_, err, kSiteCommentFile);
}

int Run::UnpackStep(Level level, const std::string& entry, const std::string& base) {
  std::optional<Command> command = UnpackCommand(level, s_.FromKind, entry, base);
  if (!command) return -1;
  if (s_.Quiet) {
    AddQuietSuffix(&*command);
    if (std::optional<Label> label = UnpackLabel(level, s_.FromKind)) ShowLabel(screen_, *label);
  }
  return RunCommand(*command);
}

int Run::PackStep(Level level, const std::string& base) {
  Command command = PackCommand(level, s_, base);
  if (s_.Quiet) {
    AddQuietSuffix(&command);
    if (std::optional<Label> label = PackLabel(level, s_.ToKind)) ShowLabel(screen_, *label);
  }
  int status = RunCommand(command);
  RunCommand(CleanOutCommand());
  return status;
}

void Run::NotDeleted(const std::string& entry, const std::string& reason, bool inner) {
  all_ok_ = false;
  Colour(kLightRed + kBlink);
  std::string text = Printable(entry) + (inner ? " NOT deleted." : " NOT deleted");
  if (!reason.empty()) text += " (" + Printable(reason) + ")";
  if (inner) {
    screen_.Write(text);
  } else {
    screen_.WriteLine(text);
  }
  Colour(kLightGrey);
}

void Run::NotConverted(const std::string& entry, const std::string& reason) {
  all_ok_ = false;
  Colour(kLightRed + kBlink);
  screen_.WriteLine(Printable(entry) + " NOT converted (" + Printable(reason) + ")");
  Colour(kLightGrey);
}

void Run::EnsureEmptied(const std::string& dir, const std::string& keep, FatalSite site) {
  // The clean-out command deletes the files; members that an unpack step put
  // into subdirectories go too, so that nothing slips into the next archive.
  if (!EmptyDirectory(dir, keep)) {
    Colour(kLightRed);
    screen_.WriteLine("cannot empty the work directory '" + Printable(dir) + "'");
    Colour(kLightGrey);
    FatalStopErrno(screen_, ENOTEMPTY, site);
  }
}

// Looks up the new archive's name; true when a file of that name exists that
// is not the old file itself. The packer would add to that unrelated archive
// and replace its members of the same name.
bool Run::NewNameTaken(const std::string& entry, const std::string& base, StepOutcome* o) {
  o->old_state = StateOf(entry);
  o->archive = NewArchiveOf(base, s_.ToKind);
  o->before_pack = StateOf(o->archive);
  return o->before_pack.exists && !IsOldFile(entry, o->old_state, o->archive, o->before_pack);
}

void Run::ConvertOne(const std::string& entry) {
  std::string base = BaseNameOf(entry);
  Colour(kLightCyan);
  if (s_.Quiet) {
    screen_.Write(kConvertingQuiet + Printable(entry));
  } else {
    if (!s_.Comment.empty()) screen_.LineEnd();
    screen_.WriteLine(kConverting + Printable(entry));
  }

  // The date is read without opening the file, so that a read-only old file
  // gives its date too, and kept to the host's full precision.
  struct stat old_stat;
  bool have_stamp = s_.KeepDate && ::stat(entry.c_str(), &old_stat) == 0;
  Colour(kLightGrey);

  StepOutcome o;
  if (NewNameTaken(entry, base, &o)) {
    // In Quiet mode the "Converting" line is still open: end it first.
    if (s_.Quiet) screen_.LineEnd();
    NotConverted(entry, "'" + o.archive + "' exists already");
    return;
  }

  o.unpack_status = UnpackStep(Level::kOuter, entry, base);
  bool inner_ok = true;
  if (s_.ConvertInner && s_.FromKind != KindAscii) inner_ok = ConvertNested();
  o.old_state = StateOf(entry);
  o.before_pack = StateOf(o.archive);
  o.pack_status = PackStep(Level::kOuter, base);
  // The inner work directory is emptied too: an archive may hold members
  // under that very name.
  EnsureEmptied(kWorkDir, kInnerWorkDirName, kSiteWorkDirNotEmptied);
  EnsureEmptied(kInnerWorkDir, "", kSiteWorkDirNotEmptied);

  // Converting an archive into its own name updates it in place: it is the
  // new archive, so there is nothing to erase and nothing failed.
  Refusal refusal = CheckConversion(o, entry);
  bool in_place = refusal == Refusal::kArchiveIsOldFile;
  bool converted = refusal == Refusal::kNone || in_place;
  if (!inner_ok) all_ok_ = false;

  if (have_stamp) {
    // The new archive's name was settled before the pack step; when the
    // pack made none, no date is set and nothing is shown.
    struct timespec times[2] = {old_stat.st_atim, old_stat.st_mtim};
    ::utimensat(AT_FDCWD, o.archive.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  if (!s_.DeleteOld || in_place) {
    if (!converted) NotConverted(entry, ReasonText(refusal));
    return;
  }
  if (refusal == Refusal::kNone && !UnpackerReadsEntry(entry, base, s_.FromKind)) {
    refusal = Refusal::kNotUnpacked;
  }
  // DOS refused to erase a read-only file; POSIX would not.
  if (refusal == Refusal::kNone && (o.old_state.mode & S_IWUSR) == 0) refusal = Refusal::kReadOnly;
  if (refusal == Refusal::kNone && ::unlink(entry.c_str()) != 0) refusal = Refusal::kEraseFailed;
  if (refusal != Refusal::kNone) NotDeleted(entry, ReasonText(refusal), false);
}

bool Run::ConvertNested() {
  FoundList inner;
  bool ok = true;
  if (::chdir(kWorkDir) != 0) FatalStopErrno(screen_, errno, kSiteEnterWorkDir);
  // A member spelt like the inner work directory would take the place of ours
  // in the inner commands: convert no inner archive of this file then.
  std::string problem = WorkDirectoryProblem(".", kInnerWorkDirName, "");
  int count = -1;
  if (!problem.empty()) {
    ok = false;
    Colour(kLightRed);
    screen_.WriteLine("inner archives not converted: " + Printable(problem));
    Colour(kLightGrey);
  } else {
    try {
      count = SearchFiles(KindSearchPattern(s_.FromKind), &inner);
    } catch (const std::bad_alloc&) {
      FatalStop(screen_, kHeapOverflow, kSiteInnerList);
    }
  }
  if (count > 0) {
    if (!s_.Quiet) screen_.WriteLine("Found " + std::to_string(count) + " more files to convert.");
    Colour(kLightRed);
    screen_.WriteLine("\rConverting files WITHIN file...:");
    Colour(kLightGrey);
    bool before = all_ok_;
    all_ok_ = true;
    for (const std::string& entry : inner) ConvertInnerOne(entry);
    ok = ok && all_ok_;
    all_ok_ = before;
  }
  // Back to the start directory that the run saved, not to "..".
  if (::fchdir(start_dir_.get()) != 0) FatalStopErrno(screen_, errno, kSiteLeaveWorkDir);
  return ok;
}

void Run::ConvertInnerOne(const std::string& entry) {
  std::string base = BaseNameOf(entry);
  Colour(kCyan);
  if (s_.Quiet) {
    screen_.Write(kInnerConvertingQuiet + Printable(entry));
  } else {
    screen_.WriteLine(kConverting + Printable(entry));
  }
  Colour(kLightGrey);

  StepOutcome o;
  if (NewNameTaken(entry, base, &o)) {
    NotDeleted(entry, "'" + o.archive + "' exists already", true);
    return;
  }
  o.unpack_status = UnpackStep(Level::kInner, entry, base);
  o.before_pack = StateOf(o.archive);
  o.pack_status = PackStep(Level::kInner, base);
  EnsureEmptied(kInnerWorkDirName, "", kSiteInnerNotEmptied);

  Refusal refusal = CheckConversion(o, entry);
  if (refusal == Refusal::kArchiveIsOldFile) return;  // repacked in place: nothing to erase
  if (refusal == Refusal::kNone && !UnpackerReadsEntry(entry, base, s_.FromKind)) {
    refusal = Refusal::kNotUnpacked;
  }
  if (refusal == Refusal::kNone && ::unlink(entry.c_str()) != 0) refusal = Refusal::kEraseFailed;
  if (refusal != Refusal::kNone) NotDeleted(entry, ReasonText(refusal), true);
}

int Run::Go() {
  s_.SearchPattern = s_.OnlyGiven ? s_.OnlyPattern : std::string(KindSearchPattern(s_.FromKind));
#ifdef O_PATH
  // Coming back needs no right to read the directory.
  start_dir_.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
  start_dir_.Reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
  if (!start_dir_.valid()) FatalStopErrno(screen_, errno, kSiteStartDir);

  PrepareWorkFiles();
  Colour(kLightRed);
  screen_.WriteLine("Comment: " + Printable(s_.Comment));
  Colour(kLightGrey);

  FoundList found;
  int count = -1;
  try {
    count = SearchFiles(s_.SearchPattern, &found);
  } catch (const std::bad_alloc&) {
    FatalStop(screen_, kHeapOverflow, kSiteFoundList);
  }
  // The run never converts its own comment file, under whatever name it is
  // reached (directories are never listed).
  FileState comment_file = StateOf(kCommentFile);
  auto is_comment_file = [&](const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && st.st_dev == comment_file.dev &&
           st.st_ino == comment_file.ino;
  };
  if (count > 0) {
    std::erase_if(found, is_comment_file);
    count = found.empty() ? -1 : static_cast<int>(found.size());
  }
  if (count < 0 && s_.OnlyGiven) {
    // The explicit name stands in for a search that found nothing only when
    // it names a file (a path that the one-directory search cannot list).
    struct stat st;
    if (::stat(s_.OnlyPattern.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !is_comment_file(s_.OnlyPattern)) {
      found.assign(1, s_.OnlyPattern);
      count = 1;
    }
  }
  if (count < 0) {
    screen_.WriteLine("No such File!");
  } else {
    Colour(kYellow);
    screen_.WriteLine("Found " + std::to_string(count) + " files to convert.");
    Colour(kLightGrey);
    for (const std::string& entry : found) ConvertOne(entry);
  }

  // Failures here are of no consequence and reported nowhere.
  ::rmdir(kInnerWorkDir);
  ::rmdir(kWorkDir);
  ::unlink(kCommentFile);
  Colour(kLightGrey);
  return all_ok_ ? 0 : kExitSomeFailed;
}

}  // namespace

int ConvertRun(RunSettings& settings, Screen& screen, Interpreter& interpreter) {
  Run run(settings, screen, interpreter);
  return run.Go();
}

}  // namespace packrat
