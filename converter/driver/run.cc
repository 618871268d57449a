#include "converter/driver/run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "converter/driver/candidates.h"
#include "converter/driver/commands.h"
#include "converter/driver/workfiles.h"
#include "converter/finder/search.h"
#include "converter/dos/fatal_stop.h"
#include "converter/dos/interpreter.h"
#include "converter/dos/screen.h"
#include "host/errors.h"
#include "host/listing.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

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

// While it lives, memory that cannot be had ends the run with the
// heap-overflow report at its site, as when a found-file list could not be
// allocated; the previous handler comes back at its end. One at a time.
class HeapOverflowStop {
 public:
  HeapOverflowStop(Screen& screen, FatalSite site) {
    screen_ = &screen;
    site_ = site;
    previous_ = std::set_new_handler(&Stop);
  }
  ~HeapOverflowStop() { std::set_new_handler(previous_); }
  HeapOverflowStop(const HeapOverflowStop&) = delete;
  HeapOverflowStop& operator=(const HeapOverflowStop&) = delete;

 private:
  static void Stop() {
    std::set_new_handler(nullptr);  // a second failure while reporting ends the program
    FatalStop(*screen_, kHeapOverflow, site_, "cannot allocate memory for the list of files");
  }
  static inline Screen* screen_ = nullptr;
  static inline FatalSite site_ = {0, 0};
  std::new_handler previous_;
};

class Run {
 public:
  Run(RunSettings& s, Screen& screen, Interpreter& interp, ProgressDisplay progress,
      host::DirListings* listings)
      : s_(s), screen_(screen), interp_(interp), progress_(progress),
        listings_(listings != nullptr ? listings : &own_listings_) {}

  int Go();

 private:
  void Colour(int c) { screen_.SetColour(c); }
  void PrepareWorkFiles();
  void ConvertEntry(Level level, const std::string& entry);
  void ShowConverting(Level level, const std::string& entry);
  void KeepBeforeSteps(Level level, const std::string& entry, const std::string& reason);
  bool UnpackAndPack(Level level, const std::string& entry, const std::string& base, StepOutcome* o);
  void EmptyWorkDirectories(Level level);
  void Settle(Level level, const std::string& entry, const std::string& base, const StepOutcome& o,
              KeepReason reason);
  bool ConvertNested();  // false when some inner archive was not converted
  int RunCommand(const Command& command) { return interp_.Run(command); }
  int UnpackStep(Level level, const std::string& entry, const std::string& base);
  int PackStep(Level level, const std::string& base);
  void NotDeleted(const std::string& entry, const std::string& reason, Level level);
  void NotConverted(const std::string& entry, const std::string& reason);
  void EnsureEmptied(const std::string& dir, const std::string& keep, FatalSite site);

  RunSettings& s_;
  Screen& screen_;
  Interpreter& interp_;
  ProgressDisplay progress_;
  host::DirListings own_listings_;
  host::DirListings* listings_;
  host::UniqueFd start_dir_;
  std::string start_name_;
  bool all_ok_ = true;
  Tally tally_;  // of the old files; inner archives only add NOT lines
  int done_ = 0;  // old files taken so far, the one in hand included
};

void Run::PrepareWorkFiles() {
  // Nothing foreign may be packed or deleted: the work directories must be
  // ours (missing, or real and empty), and the comment file no link.
  std::string problem;
  if (!CheckWorkFiles(&problem)) {
    FatalStop(screen_, DosErrorFromErrno(EEXIST), kSiteWorkDirUnusable,
              "cannot convert: " + problem + kNotTheRunsOwn);
  }
  // A directory that cannot be made is no failure yet: the check above has
  // seen to it that nothing foreign stands there, and the first step that
  // needs the directory shows what became of it.
  ::mkdir(kWorkDir, 0777);
  ::mkdir(kInnerWorkDir, 0777);
  std::string err;
  if (!WriteCommentFile(s_.Comment, &err)) FatalStopErrno(screen_, errno, kSiteCommentFile, err);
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

void Run::NotDeleted(const std::string& entry, const std::string& reason, Level level) {
  all_ok_ = false;
  tally_.any_not_line = true;
  bool inner = level == Level::kInner;
  Colour(kLightRed + kBlink);
  std::string text = Printable(entry) + (inner ? " NOT deleted." : " NOT deleted");
  if (!reason.empty()) text += " (" + Printable(reason) + ")";
  // An inner archive's line stays open: the next inner text follows on it.
  if (inner) {
    screen_.Write(text);
  } else {
    screen_.WriteLine(text);
  }
  Colour(kLightGrey);
}

void Run::NotConverted(const std::string& entry, const std::string& reason) {
  all_ok_ = false;
  tally_.any_not_line = true;
  Colour(kLightRed + kBlink);
  screen_.WriteLine(Printable(entry) + " NOT converted (" + Printable(reason) + ")");
  Colour(kLightGrey);
}

void Run::EnsureEmptied(const std::string& dir, const std::string& keep, FatalSite site) {
  std::string err;
  if (!EmptyDirectory(dir, keep, &err)) {
    FatalStopErrno(screen_, ENOTEMPTY, site, "cannot empty the work directory '" + dir + "': " + err);
  }
}

// One old file of the start directory (outer) or one archive found inside
// the work directory (inner): shown, its new name checked, unpacked, its own
// inner archives converted (outer, -ALL), packed, dated (outer, -SD), and
// erased when erasing is asked for (-D outer, always inner) and the
// conversion demonstrably worked.
void Run::ConvertEntry(Level level, const std::string& entry) {
  std::string base = WithoutExtension(entry);
  // The date is read without opening the file, so that a read-only old file
  // gives its date too, and kept to the host's full precision.
  struct stat old_stat;
  bool have_stamp = level == Level::kOuter && s_.KeepDate && ::stat(entry.c_str(), &old_stat) == 0;
  ShowConverting(level, entry);

  StepOutcome o;
  if (KeepReason before = CheckBeforeSteps(entry, base, s_, &o, listings_); before != KeepReason::kNone) {
    if (level == Level::kOuter) ++tally_.kept;
    KeepBeforeSteps(level, entry, ReasonText(before, o.archive));
    return;
  }
  bool inner_ok = UnpackAndPack(level, entry, base, &o);
  KeepReason reason = CheckConversion(o, entry);
  if (!inner_ok) all_ok_ = false;
  if (have_stamp) {
    // The new archive's name was settled before the pack step; when the
    // pack made none, no date is set and nothing is shown.
    struct timespec times[2] = {old_stat.st_atim, old_stat.st_mtim};
    ::utimensat(AT_FDCWD, o.archive.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  Settle(level, entry, base, o, reason);
}

void Run::ShowConverting(Level level, const std::string& entry) {
  bool outer = level == Level::kOuter;
  Colour(outer ? kLightCyan : kCyan);
  if (s_.Quiet) {
    // The labels overwrite this line up to its colon.
    screen_.Write((outer ? kConvertingQuiet : kInnerConvertingQuiet) + Printable(entry));
  } else {
    // With a comment an empty line sets each old file apart.
    if (outer && !s_.Comment.empty()) screen_.LineEnd();
    std::string line = kConverting + Printable(entry);
    screen_.Write(line);
    if (outer) screen_.Write(ProgressText(progress_, line.size(), done_, tally_.found));
    screen_.LineEnd();
  }
  Colour(kLightGrey);
}

void Run::KeepBeforeSteps(Level level, const std::string& entry, const std::string& reason) {
  if (level == Level::kInner) {
    NotDeleted(entry, reason, level);
    return;
  }
  // In Quiet mode the "Converting" line is still open: end it first.
  if (s_.Quiet) screen_.LineEnd();
  NotConverted(entry, reason);
}

// The unpack step, the nested step (outer level, -ALL), the pack step and the
// emptying of the work directory; `o` gets what the decision on the erase
// needs. Returns false when some inner archive was not converted.
bool Run::UnpackAndPack(Level level, const std::string& entry, const std::string& base,
                        StepOutcome* o) {
  o->unpack_status = UnpackStep(level, entry, base);
  bool inner_ok = true;
  if (level == Level::kOuter && s_.ConvertInner && s_.FromKind != KindAscii) {
    inner_ok = ConvertNested();
  }
  o->old_state = StateOf(entry);
  o->before_pack = StateOf(o->archive);
  o->pack_status = PackStep(level, base);
  // Whoever packed (an in-process stand-in or a program), the name settled
  // before the step is now taken for every later file of the run.
  if (StateOf(o->archive).exists) listings_->Added(o->archive);
  EmptyWorkDirectories(level);
  return inner_ok;
}

void Run::EmptyWorkDirectories(Level level) {
  // The clean-out command deletes the files; members that an unpack step put
  // into subdirectories go too, so that nothing slips into the next archive.
  if (level == Level::kInner) {
    EnsureEmptied(kInnerWorkDirName, "", kSiteInnerNotEmptied);
    return;
  }
  // The inner work directory is emptied too: an archive may hold members
  // under that very name.
  EnsureEmptied(kWorkDir, kInnerWorkDirName, kSiteWorkDirNotEmptied);
  EnsureEmptied(kInnerWorkDir, "", kSiteWorkDirNotEmptied);
}

void Run::Settle(Level level, const std::string& entry, const std::string& base,
                 const StepOutcome& o, KeepReason reason) {
  bool outer = level == Level::kOuter;
  // Converting an archive into its own name updates it in place: it is the
  // new archive, so there is nothing to erase and nothing failed.
  if (reason == KeepReason::kArchiveIsOldFile) {
    if (outer) ++tally_.converted;
    return;
  }
  if (outer) ++(reason == KeepReason::kNone ? tally_.converted : tally_.kept);
  // An inner archive always goes: its repacked form takes its place.
  bool erase = level == Level::kInner || s_.DeleteOld;
  if (!erase) {
    if (reason != KeepReason::kNone) NotConverted(entry, ReasonText(reason, o.archive));
    return;
  }
  bool converted = reason == KeepReason::kNone;
  if (converted) reason = CheckErase(level, entry, base, s_.FromKind, o.old_state, listings_);
  if (reason == KeepReason::kNone) {
    if (::unlink(entry.c_str()) == 0) {
      listings_->Removed(entry);
    } else {
      reason = KeepReason::kEraseFailed;
    }
  }
  if (outer && converted) ++(reason == KeepReason::kNone ? tally_.erased : tally_.kept);
  if (reason != KeepReason::kNone) NotDeleted(entry, ReasonText(reason, o.archive), level);
}

bool Run::ConvertNested() {
  FoundList inner;
  bool ok = true;
  if (::chdir(kWorkDir) != 0) {
    FatalStopErrno(screen_, errno, kSiteEnterWorkDir, host::ErrnoMessage("enter", kWorkDir));
  }
  // A member spelt like the inner work directory would take the place of ours
  // in the inner commands: convert no inner archive of this file then.
  std::string problem;
  int count = -1;
  if (!CheckWorkDirectory("", kInnerWorkDirName, "", &problem)) {
    ok = false;
    Colour(kLightRed);
    screen_.WriteLine("inner archives not converted: " + Printable(problem));
    Colour(kLightGrey);
  } else {
    HeapOverflowStop no_memory(screen_, kSiteInnerList);
    count = SearchFiles(KindSearchPattern(s_.FromKind), &inner);
  }
  if (count > 0) {
    if (!s_.Quiet) screen_.WriteLine("Found " + std::to_string(count) + " more files to convert.");
    Colour(kLightRed);
    screen_.WriteLine("\rConverting files WITHIN file...:");
    Colour(kLightGrey);
    bool before = all_ok_;
    all_ok_ = true;
    for (const std::string& entry : inner) ConvertEntry(Level::kInner, entry);
    ok = ok && all_ok_;
    all_ok_ = before;
  }
  // The work directory is emptied after each file: its listing goes.
  listings_->Forget("");
  // Back to the start directory that the run saved, not to "..".
  if (::fchdir(start_dir_.get()) != 0) {
    FatalStopErrno(screen_, errno, kSiteLeaveWorkDir,
                   host::ErrnoMessage("return to the start directory", start_name_));
  }
  return ok;
}

int Run::Go() {
  DeriveSearchPattern(&s_);
#ifdef O_PATH
  // Coming back needs no right to read the directory.
  start_dir_.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
  start_dir_.Reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
  if (!start_dir_.valid()) {
    FatalStopErrno(screen_, errno, kSiteStartDir, host::ErrnoMessage("open the start directory", "."));
  }
  // For messages only: the way back is the descriptor.
  char cwd[PATH_MAX];
  start_name_ = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";

  PrepareWorkFiles();
  Colour(kLightRed);
  screen_.WriteLine("Comment: " + Printable(s_.Comment));
  Colour(kLightGrey);

  FoundList found;
  int count = -1;
  {
    HeapOverflowStop no_memory(screen_, kSiteFoundList);
    count = FindOldFiles(s_, &found);
  }
  if (count < 0) {
    screen_.WriteLine("No such File!");
  } else {
    Colour(kYellow);
    screen_.WriteLine("Found " + std::to_string(count) + " files to convert.");
    Colour(kLightGrey);
    tally_.found = count;
    // Progress is shown only where a person watches and the labels do not
    // overwrite the line.
    if (s_.Quiet) progress_ = {};
    for (const std::string& entry : found) {
      ++done_;
      ConvertEntry(Level::kOuter, entry);
    }
    screen_.WriteLine(SummaryLine(tally_, false));
  }

  // Failures here are of no consequence and reported nowhere.
  ::rmdir(kInnerWorkDir);
  ::rmdir(kWorkDir);
  ::unlink(kCommentFile);
  Colour(kLightGrey);
  return all_ok_ ? 0 : kExitSomeFailed;
}

}  // namespace

int ConvertRun(RunSettings& settings, Screen& screen, Interpreter& interpreter,
               ProgressDisplay progress, host::DirListings* listings) {
  Run run(settings, screen, interpreter, progress, listings);
  return run.Go();
}

}  // namespace packrat
