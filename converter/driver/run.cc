#include "converter/driver/run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archivers/names.h"
#include "archivers/standin.h"
#include "converter/driver/candidates.h"
#include "converter/driver/commands.h"
#include "converter/driver/job_channel.h"
#include "converter/driver/run_dir.h"
#include "converter/driver/workfiles.h"
#include "converter/finder/search.h"
#include "converter/dos/fatal_stop.h"
#include "converter/dos/interpreter.h"
#include "converter/dos/screen.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/fd_io.h"
#include "host/interrupts.h"
#include "host/listing.h"
#include "host/paths.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

// Fatal stop sites of the run (segment 0002) and of the nested step (0003).
constexpr FatalSite kSiteWorkDirUnusable = {0x0002, 0x0001};
constexpr FatalSite kSiteCommentFile = {0x0002, 0x0002};
constexpr FatalSite kSiteFoundList = {0x0002, 0x0003};
constexpr FatalSite kSiteWorkDirNotEmptied = {0x0002, 0x0004};
constexpr FatalSite kSiteStartDir = {0x0002, 0x0005};
constexpr FatalSite kSiteLocked = {0x0002, 0x0006};
constexpr FatalSite kSiteInnerList = {0x0003, 0x0001};
constexpr FatalSite kSiteEnterWorkDir = {0x0003, 0x0002};
constexpr FatalSite kSiteLeaveWorkDir = {0x0003, 0x0003};
constexpr FatalSite kSiteInnerNotEmptied = {0x0003, 0x0004};

// DOS's "lock violation": another run holds the directory.
constexpr int kLockViolation = 33;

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
      archivers::StandinContext* standins)
      : s_(s), screen_(screen), interp_(interp), progress_(progress),
        standins_(standins != nullptr ? standins : &own_standins_),
        listings_(standins_->listings != nullptr ? standins_->listings : &own_listings_) {}

  int Go();

 private:
  void Colour(int c) { screen_.SetColour(c); }
  void PrepareWorkFiles();
  void ConvertEntry(Level level, const std::string& entry, const std::string& shown);
  void ShowConverting(Level level, const std::string& shown);
  void KeepBeforeSteps(Level level, const std::string& shown, const std::string& reason);
  bool UnpackAndPack(Level level, const std::string& entry, const std::string& base, StepOutcome* o);
  void EmptyWorkDirectories(Level level);
  void Settle(Level level, const std::string& entry, const std::string& shown, const std::string& base,
              const StepOutcome& o, KeepReason reason);
  std::string CommandName(Level level, const std::string& name) const;
  std::string Shown(const std::string& name) const;
  void StopIfAsked();
  bool ConvertNested();  // false when some inner archive was not converted
  // Several files at once (-J): one job process and directory per slot, for
  // the whole run; each file's screen collected and shown whole in the found
  // list's order. A file, from its start to its place on the screen:
  struct Job {
    size_t index = 0;
    std::string key;      // the new archive's name in small letters
    std::string archive;  // ... as the run settled it
    host::UniqueFd screen;   // the job's screen (and its back-ends' output when both share a file)
    host::UniqueFd output;   // the back-ends' output when standard output is another file
    bool ended = false;
    int status = 0;  // 0 with a report, else how the job process ended
    JobReport report;
  };

  // A job process: forked once, it converts the files that the run sends
  // it, one at a time, in its own directory, until the run closes its channel.
  struct Worker {
    pid_t pid = -1;
    host::UniqueFd channel;
    size_t seen = 0;  // the position in log_ up to which it was sent the changes
    bool busy = false;
    size_t file = 0;  // the file in hand while busy
    int status = 0;   // how it ended, once reaped
  };
  void ConvertAtOnce(const FoundList& found);
  void StartWorkers(const FoundList& found, const std::vector<std::unique_ptr<RunDirectory>>& slots);
  [[noreturn]] void ServeFiles(const FoundList& found, RunDirectory* slot, int channel);
  JobReport ConvertForJob(size_t index, const std::string& entry);
  bool SendJob(Job* job, Worker* w);
  void TakeReport(Worker* w);
  void ReapWorker(Worker* w);
  void AwaitReports(const FoundList& found);
  host::UniqueFd TakeCapture();
  void GiveBackCapture(host::UniqueFd fd);
  void ShowJob(Job* job);
  void EndJobs(const std::vector<Job*>& show, int sig);
  int RunCommand(const Command& command) { return interp_.Run(command); }
  int UnpackStep(Level level, const std::string& entry, const std::string& base);
  int PackStep(Level level, const std::string& base);
  void NotDeleted(const std::string& entry, const std::string& reason, Level level);
  bool EraseConverted(const std::string& entry, const std::string& shown, const StepOutcome& o);
  void EraseDeferred();
  void NotConverted(const std::string& entry, const std::string& reason);

  RunSettings& s_;
  Screen& screen_;
  Interpreter& interp_;
  ProgressDisplay progress_;
  archivers::StandinContext own_standins_;
  archivers::StandinContext* standins_;
  host::DirListings own_listings_;
  host::DirListings* listings_;
  host::UniqueFd start_dir_;
  std::string start_name_;   // also for relative names in commands that run elsewhere
  RunDirectory main_rd_;
  RunDirectory* rd_ = &main_rd_;  // a job's own directory in a job process
  std::string converting_;   // the old file in hand, as shown
  std::string inner_via_;        // the work directory through a descriptor, in the nested step
  std::string inner_shown_dir_;  // ... and as the screen shows it
  bool all_ok_ = true;
  bool jobs_stopped_ = false;  // the jobs of -J ended on a stop signal
  // Converted old files waiting for their new archives to reach the disk, a
  // batch at a time, before they are erased (the serial run with -D): one
  // wait for the disk a batch instead of two an archive.
  struct DeferredErase {
    std::string entry, shown, archive;
    FileState old_state;
    host::UniqueFd archive_fd;  // the new archive as the pack step left it
  };
  static constexpr size_t kEraseBatch = 32;
  bool defer_erases_ = false;
  std::vector<DeferredErase> deferred_;
  Tally tally_;  // of the old files; inner archives only add NOT lines
  int done_ = 0;  // old files taken so far, the one in hand included
  // Several files at once: the job processes, the free ones in the order
  // they came free, the files from the next one to show on, the changes to
  // the listings that some job has not been sent yet.
  std::vector<Worker> workers_;
  std::deque<size_t> free_;
  std::map<size_t, Job> jobs_;
  ListingLog log_;
  std::vector<host::UniqueFd> spare_captures_;
  int lost_ = 0;  // a job ended without a report: how
  bool output_is_screen_ = true;
};

void Run::PrepareWorkFiles() {
  // Nothing foreign may be packed or deleted, and no second run may share
  // the work files: the run directory must be ours, under our lock.
  std::string note;
  int err = 0;
  switch (rd_->Open(start_dir_.get(), &note, &err)) {
    case OpenResult::kReady:
      break;
    case OpenResult::kLocked:
      FatalStop(screen_, kLockViolation, kSiteLocked, note);
    case OpenResult::kForeign:
      FatalStop(screen_, DosErrorFromErrno(EEXIST), kSiteWorkDirUnusable,
                "cannot convert: " + note + kNotTheRunsOwn);
    case OpenResult::kFailed:
      FatalStopErrno(screen_, err, kSiteWorkDirUnusable, note);
  }
  if (!note.empty()) screen_.WriteLine(Printable(note));
  if (!rd_->WriteComment(s_.Comment, &err)) {
    FatalStopErrno(screen_, err, kSiteCommentFile, host::ErrnoMessage("create", kCommentFileName, err));
  }
  // Every command runs inside the run directory, where its fixed names are
  // the run's own objects whatever else the collection holds.
  interp_.SetFixedNames({{"convert.tmp", kWorkDirName}, {"ratnotes.tmp", kCommentFileName}});
  interp_.SetDirectory(rd_->run_fd());
  standins_->scratch = kScratchDirName;
  // The run forces a new archive to the disk before it erases its old file;
  // inner archives need it never: they end up inside the outer one.
  standins_->caller_syncs = true;
}

// A name for a command that runs in the run directory: a relative entry of
// the start directory is made absolute (inner names are the work
// directory's own, where inner commands run).
std::string Run::CommandName(Level level, const std::string& name) const {
  if (level == Level::kInner || name.empty() || name[0] == '/') return name;
  return start_name_ == "." ? "../" + name : start_name_ + "/" + name;
}

// `name` as the screen shows it: an inner name through the work directory's
// descriptor as the search showed the directory.
std::string Run::Shown(const std::string& name) const {
  if (inner_via_.empty() || name.rfind(inner_via_ + "/", 0) != 0) return name;
  return host::JoinPath(inner_shown_dir_, name.substr(inner_via_.size() + 1));
}

// At a safe point: when a stop signal came, the run ends here, its work
// files and an unverified new archive removed, no old file erased.
void Run::StopIfAsked() {
  int sig = host::PendingStopSignal();
  if (sig == 0) return;
  ::fchdir(start_dir_.get());  // the record names things from the start directory
  screen_.LineEnd();
  EraseDeferred();  // those conversions are done: their old files go as they would have
  std::string removed = rd_->Abandon();
  char buf[16];
  std::string line = std::string("packrat: stopped by ") + host::StopSignalName(sig, buf);
  if (jobs_stopped_) {
    line += " after the files above";  // each job said where it stopped
  } else {
    line += converting_.empty() ? " before converting anything else"
                                : " while converting '" + Printable(converting_) + "'; it is kept";
  }
  if (!removed.empty()) line += ", and its unfinished '" + Printable(removed) + "' removed";
  Colour(kLightRed);
  screen_.WriteLine(line);
  Colour(kLightGrey);
  ::exit(128 + sig);
}

int Run::UnpackStep(Level level, const std::string& entry, const std::string& base) {
  std::optional<Command> command =
      UnpackCommand(level, s_.FromKind, CommandName(level, entry), CommandName(level, base));
  if (!command) return -1;
  if (s_.Quiet) {
    AddQuietSuffix(&*command);
    if (std::optional<Label> label = UnpackLabel(level, s_.FromKind)) ShowLabel(screen_, *label);
  }
  int status = RunCommand(*command);
  StopIfAsked();
  return status;
}

int Run::PackStep(Level level, const std::string& base) {
  Command command = PackCommand(level, s_, CommandName(level, base));
  if (s_.Quiet) {
    AddQuietSuffix(&command);
    if (std::optional<Label> label = PackLabel(level, s_.ToKind)) ShowLabel(screen_, *label);
  }
  int status = RunCommand(command);
  StopIfAsked();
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

// One old file of the start directory (outer) or one archive found inside
// the work directory (inner): shown, its new name checked, unpacked, its own
// inner archives converted (outer, -ALL), packed, dated (outer, -SD), and
// erased when erasing is asked for (-D outer, always inner) and the
// conversion demonstrably worked.
void Run::ConvertEntry(Level level, const std::string& entry, const std::string& shown) {
  std::string base = WithoutExtension(entry);
  if (level == Level::kOuter) converting_ = shown;
  // The date is read without opening the file, so that a read-only old file
  // gives its date too, and kept to the host's full precision.
  struct stat old_stat;
  bool have_stamp = level == Level::kOuter && s_.KeepDate && ::stat(entry.c_str(), &old_stat) == 0;
  ShowConverting(level, shown);
  if (level == Level::kOuter && LinkToOthersFile(entry)) {
    ++tally_.kept;
    KeepBeforeSteps(level, shown, "a link to another user's file");
    return;
  }

  StepOutcome o;
  if (KeepReason before = CheckBeforeSteps(entry, base, s_, &o, listings_); before != KeepReason::kNone) {
    if (level == Level::kOuter) ++tally_.kept;
    KeepBeforeSteps(level, shown, ReasonText(before, Shown(o.archive)));
    return;
  }
  bool inner_ok = UnpackAndPack(level, entry, base, &o);
  StopIfAsked();
  KeepReason reason = CheckConversion(o, entry);
  if (!inner_ok) all_ok_ = false;
  if (have_stamp) {
    // The new archive's name was settled before the pack step; when the
    // pack made none, no date is set and nothing is shown.
    struct timespec times[2] = {old_stat.st_atim, old_stat.st_mtim};
    if (::utimensat(AT_FDCWD, o.archive.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && o.made.exists) {
      // The record describes the archive as it is, so that an interrupt
      // from here on still lets the next run tell it for the run's own.
      o.made = StateOf(o.archive);
      rd_->RecordArchive(o.made);
    }
  }
  Settle(level, entry, shown, base, o, reason);
  if (level == Level::kOuter) rd_->RecordSettled();
}

void Run::ShowConverting(Level level, const std::string& shown) {
  bool outer = level == Level::kOuter;
  Colour(outer ? kLightCyan : kCyan);
  if (s_.Quiet) {
    // The labels overwrite this line up to its colon.
    screen_.Write((outer ? kConvertingQuiet : kInnerConvertingQuiet) + Printable(shown));
  } else {
    // With a comment an empty line sets each old file apart.
    if (outer && !s_.Comment.empty()) screen_.LineEnd();
    std::string line = kConverting + Printable(shown);
    screen_.Write(line);
    if (outer) screen_.Write(ProgressText(progress_, line.size(), done_, tally_.found));
    screen_.LineEnd();
  }
  Colour(kLightGrey);
}

void Run::KeepBeforeSteps(Level level, const std::string& shown, const std::string& reason) {
  if (level == Level::kInner) {
    NotDeleted(shown, reason, level);
    return;
  }
  // In Quiet mode the "Converting" line is still open: end it first.
  if (s_.Quiet) screen_.LineEnd();
  NotConverted(shown, reason);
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
  // The record names the archive about to be made, so that an interrupt or
  // a kill from here on leaves nothing that the next run must take for a
  // finished conversion. An archive converted into its own name is the old
  // file itself and never recorded.
  bool recorded = level == Level::kOuter && !o->before_pack.exists;
  if (recorded) rd_->RecordPack(entry, o->old_state, o->archive);
  o->pack_status = PackStep(level, base);
  // Whoever packed (an in-process stand-in or a program), the name settled
  // before the step is now taken for every later file of the run.
  o->made = StateOf(o->archive);
  if (o->made.exists) listings_->Added(o->archive);
  if (recorded) rd_->RecordArchive(o->made);
  EmptyWorkDirectories(level);
  return inner_ok;
}

void Run::EmptyWorkDirectories(Level level) {
  // The clean-out command deletes the files; members that an unpack step put
  // into subdirectories go too, so that nothing slips into the next archive.
  // The inner work directory is emptied at the outer level too: an archive
  // may hold members under that very name.
  bool emptied = level == Level::kInner ? rd_->EmptyInner() : rd_->EmptyWork();
  if (emptied) return;
  FatalStopErrno(screen_, ENOTEMPTY, level == Level::kInner ? kSiteInnerNotEmptied : kSiteWorkDirNotEmptied,
                 std::string("cannot empty the work directory '") +
                     (level == Level::kInner ? kInnerWorkDirName : kWorkDirName) + "'");
}

void Run::Settle(Level level, const std::string& entry, const std::string& shown, const std::string& base,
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
    if (reason != KeepReason::kNone) NotConverted(shown, ReasonText(reason, Shown(o.archive)));
    return;
  }
  bool converted = reason == KeepReason::kNone;
  if (converted) reason = CheckErase(level, entry, base, s_.FromKind, o.old_state, listings_);
  // The name must still be the file that was converted: in a shared
  // directory someone may have put another in its place.
  if (reason == KeepReason::kNone && !SameFile(StateOf(entry), o.old_state)) reason = KeepReason::kNotUnpacked;
  if (reason == KeepReason::kNone && outer) {
    if (EraseConverted(entry, shown, o)) return;  // deferred: counted and shown when erased
    reason = KeepReason::kArchiveMissing;
  } else if (reason == KeepReason::kNone) {
    if (::unlink(entry.c_str()) == 0) {
      listings_->Removed(entry);
    } else {
      reason = KeepReason::kEraseFailed;
    }
  }
  if (outer && converted) ++(reason == KeepReason::kNone ? tally_.erased : tally_.kept);
  if (reason != KeepReason::kNone) NotDeleted(shown, ReasonText(reason, Shown(o.archive)), level);
}

namespace {

// Forces the entries of the directories that hold `archives` to the disk,
// each directory once; failures are not reported (the data is safe already).
void SyncDirectoriesOf(const std::vector<std::string>& archives) {
  std::vector<std::string> done;
  for (const std::string& archive : archives) {
    std::string dir = host::DirName(archive);
    if (std::find(done.begin(), done.end(), dir) != done.end()) continue;
    done.push_back(dir);
    host::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
  }
}

// Whether `name` still leads to the file `fd` holds.
bool StillNamed(const std::string& name, int fd) {
  struct stat named, held;
  return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

// The erase of a converted old file of the start directory: its new archive,
// opened as the pack step left it, goes to the disk first. In the serial run
// the erase waits for a batch; otherwise it happens here, and its outcome is
// counted and shown as the caller does. False when the new archive is not
// the file the pack step made (nothing erased).
bool Run::EraseConverted(const std::string& entry, const std::string& shown, const StepOutcome& o) {
  DeferredErase d{entry, shown, o.archive, o.old_state,
                  host::UniqueFd(::open(o.archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))};
  struct stat held;
  if (!d.archive_fd.valid() || ::fstat(d.archive_fd.get(), &held) != 0 || !SameFile(StateFrom(held), o.made)) {
    return false;
  }
  deferred_.push_back(std::move(d));
  rd_->RecordDeferred();
  if (!defer_erases_ || deferred_.size() >= kEraseBatch) EraseDeferred();
  return true;
}

// Forces the deferred files' new archives to the disk, all at once, then
// erases each old file that is still the file converted; a NOT line for
// each one kept.
void Run::EraseDeferred() {
  if (deferred_.empty()) return;
  // Every write-back is started before the first wait (the hint does that
  // where it does anything), so that the waits overlap: about a third of
  // the time of syncing each archive in turn.
  for (const DeferredErase& d : deferred_) ::posix_fadvise(d.archive_fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  std::vector<std::string> archives;
  std::vector<bool> synced;
  for (const DeferredErase& d : deferred_) {
    archives.push_back(d.archive);
    synced.push_back(::fsync(d.archive_fd.get()) == 0);
  }
  SyncDirectoriesOf(archives);
  for (size_t i = 0; i < deferred_.size(); ++i) {
    const DeferredErase& d = deferred_[i];
    KeepReason reason = KeepReason::kNone;
    if (!synced[i]) {
      reason = KeepReason::kArchiveNotWritten;
    } else if (!StillNamed(d.archive, d.archive_fd.get())) {
      reason = KeepReason::kArchiveMissing;
    } else if (!SameFile(StateOf(d.entry), d.old_state)) {
      reason = KeepReason::kNotUnpacked;
    } else if (::unlink(d.entry.c_str()) == 0) {
      listings_->Removed(d.entry);
    } else {
      reason = KeepReason::kEraseFailed;
    }
    ++(reason == KeepReason::kNone ? tally_.erased : tally_.kept);
    if (reason != KeepReason::kNone) NotDeleted(d.shown, ReasonText(reason, d.archive), Level::kOuter);
  }
  deferred_.clear();
  rd_->RecordDeferredSettled();
}

bool Run::ConvertNested() {
  FoundList inner;
  bool ok = true;
  if (::fchdir(rd_->work_fd()) != 0) {
    FatalStopErrno(screen_, errno, kSiteEnterWorkDir, host::ErrnoMessage("enter", kWorkDirName));
  }
  // Members that took the inner work directory's place or filled it would
  // be packed into the inner archives: convert none of this file's then.
  int count = -1;
  if (!rd_->InnerIntact()) {
    ok = false;
    Colour(kLightRed);
    screen_.WriteLine(std::string("inner archives not converted: the work directory holds members in '") +
                      kInnerWorkDirName + "'");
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
    // Inner commands run in the work directory. The stand-ins make an inner
    // archive's name absolute for back-ends that run elsewhere; by the
    // collection's name of the run directory, which a co-user may swap,
    // that could lead anywhere. So the inner archives are named through a
    // descriptor of the work directory, which this step's children inherit
    // (relative names where the host has no such path); the screen shows
    // where they are.
    interp_.SetDirectory(rd_->work_fd());
    // The run directory's scratch directory, from inside the work directory.
    standins_->scratch = std::string("../") + kScratchDirName;
    host::UniqueFd shared(::fcntl(rd_->work_fd(), F_DUPFD, 3));
    inner_via_ = shared.valid() ? PathThroughDescriptor(shared.get()) : "";
    for (const std::string& shown : inner) {
      inner_shown_dir_ = host::DirName(shown);
      std::string name(host::LastComponent(shown));
      ConvertEntry(Level::kInner, inner_via_.empty() ? name : inner_via_ + "/" + name, shown);
    }
    inner_via_.clear();
    interp_.SetDirectory(rd_->run_fd());
    standins_->scratch = kScratchDirName;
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

namespace {

// A private file for what one job shows, gone from the directory at once so
// that no interrupt or kill can leave it.
int OpenCapture(int dir_fd) {
#ifdef O_TMPFILE
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  for (int i = 0; i < 100; ++i) {
    std::string name = ".capture." + std::to_string(::getpid()) + "." + std::to_string(i);
    int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlinkat(dir_fd, name.c_str(), 0);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Copies all of `from` to `to` in pieces of a bounded size; what cannot be
// written is dropped, as the screen drops it.
void CopyCapture(int from, int to) {
  if (from < 0 || ::lseek(from, 0, SEEK_SET) != 0) return;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(from, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    host::WriteAll(to, std::string_view(buf, static_cast<size_t>(n)));
  }
}

// Whether standard output and the screen are one file (a terminal, 2>&1):
// then one capture keeps the order of the two.
bool OutputIsScreen() {
  struct stat out, err;
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

}  // namespace

// Forks the job process of each slot. A job holds its own end of its
// channel only, so that the run's closing its end (or dying) is the job's
// end of input.
void Run::StartWorkers(const FoundList& found, const std::vector<std::unique_ptr<RunDirectory>>& slots) {
  workers_.resize(slots.size());
  for (size_t k = 0; k < slots.size(); ++k) {
    host::UniqueFd job_end;
    pid_t pid = -1;
    if (MakeJobChannel(&workers_[k].channel, &job_end)) pid = ::fork();
    if (pid < 0) {
      FatalStopErrno(screen_, errno, kSiteWorkDirUnusable,
                     host::ErrnoMessage("start the job", RunDirectory::SlotName(static_cast<int>(k) + 1)));
    }
    if (pid == 0) {
      for (Worker& w : workers_) w.channel.Reset();
      ServeFiles(found, slots[k].get(), job_end.get());
    }
    workers_[k].pid = pid;
    free_.push_back(k);
  }
}

// In a job process, for the whole run: each file the run sends is converted
// as the serial run converts it, in the job's own directory, its screen and
// its back-ends' output into the file's captures, its counts back to the run.
void Run::ServeFiles(const FoundList& found, RunDirectory* slot, int channel) {
#ifdef PR_SET_PDEATHSIG
  // A job whose run died stops at its next safe point, cleaning up after it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  rd_ = slot;
  interp_.SetDirectory(rd_->run_fd());
  host::UniqueFd screen(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  host::UniqueFd output(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  for (;;) {
    JobRequest request;
    std::string err;
    if (!ReceiveJobRequest(channel, &request, &err)) ::_exit(err.empty() ? 0 : 255);
    // A job told to stop takes no new file; the run says where it stopped.
    if (int sig = host::PendingStopSignal(); sig != 0) ::_exit(128 + sig);
    if (request.index >= found.size()) ::_exit(255);
    ApplyListingChanges(request.changes, listings_);
    ::dup2(request.screen.get(), STDERR_FILENO);
    ::dup2(request.output.valid() ? request.output.get() : request.screen.get(), STDOUT_FILENO);
    JobReport report = ConvertForJob(request.index, found[request.index]);
    ::dup2(screen.get(), STDERR_FILENO);
    ::dup2(output.get(), STDOUT_FILENO);
    request = JobRequest();
    if (!SendJobReport(channel, report)) ::_exit(255);
  }
}

JobReport Run::ConvertForJob(size_t index, const std::string& entry) {
  Tally before = tally_;
  tally_.any_not_line = false;
  all_ok_ = true;
  done_ = static_cast<int>(index) + 1;
  ConvertEntry(Level::kOuter, entry, entry);
  converting_.clear();
  JobReport r;
  r.converted = tally_.converted - before.converted;
  r.erased = tally_.erased - before.erased;
  r.kept = tally_.kept - before.kept;
  r.any_not_line = tally_.any_not_line;
  r.all_ok = all_ok_;
  return r;
}

// Sends `job` to the free job process `w`, with the captures made for it and
// the changes `w` has not seen. false when no capture could be made; a job
// that is gone ends the file as a job that died on it.
bool Run::SendJob(Job* job, Worker* w) {
  job->screen = TakeCapture();
  if (!job->screen.valid()) return false;
  if (!output_is_screen_) {
    job->output = TakeCapture();
    if (!job->output.valid()) return false;
  }
  w->busy = true;
  w->file = job->index;
  if (!SendJobRequest(w->channel.get(), job->index, job->screen.get(), job->output.get(), log_.Since(w->seen))) {
    w->channel.Reset();  // a job still there takes that for its end
    TakeReport(w);
    return true;
  }
  w->seen = log_.end();
  // Changes that every job has been sent go.
  size_t oldest = log_.end();
  for (const Worker& other : workers_) {
    if (other.channel.valid()) oldest = std::min(oldest, other.seen);
  }
  log_.TrimBefore(oldest);
  return true;
}

// Takes the report of the file in `w`'s hand, or learns that the job ended:
// then no file is sent any more, and the run ends at the file it had (or,
// idle, after the files in hand).
void Run::TakeReport(Worker* w) {
  JobReport report;
  bool reported = w->busy && w->channel.valid() && ReceiveJobReport(w->channel.get(), &report);
  if (!reported) {
    ReapWorker(w);
    lost_ = w->status != 0 ? w->status : 255;
  }
  if (!w->busy) return;
  w->busy = false;
  Job& job = jobs_[w->file];
  job.ended = true;
  job.status = reported ? 0 : lost_;
  job.report = report;
  if (reported) free_.push_back(static_cast<size_t>(w - workers_.data()));
}

void Run::ReapWorker(Worker* w) {
  w->channel.Reset();
  if (w->pid <= 0) return;
  int status = 0;
  while (::waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
  }
  w->pid = -1;
  w->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for some job to report (or to end), and enters what the ended files
// made and erased into the listings, for the files sent from now on.
void Run::AwaitReports(const FoundList& found) {
  std::vector<struct pollfd> fds;
  std::vector<Worker*> polled;
  for (Worker& w : workers_) {
    if (!w.channel.valid()) continue;
    fds.push_back({w.channel.get(), POLLIN, 0});
    polled.push_back(&w);
  }
  if (fds.empty() || ::poll(fds.data(), fds.size(), -1) <= 0) return;
  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    Worker* w = polled[k];
    bool busy = w->busy;
    size_t i = w->file;
    TakeReport(w);
    if (!busy) continue;
    const Job& job = jobs_[i];
    if (StateOf(job.archive).exists) {
      listings_->Added(job.archive);
      log_.Added(job.archive);
    }
    if (!StateOf(found[i]).exists) {
      listings_->Removed(found[i]);
      log_.Removed(found[i]);
    }
  }
}

// A capture for the next file: one that an earlier file's showing emptied,
// or a new one. Making a file costs far more than emptying one, and the run
// makes one or two for every file it sends.
host::UniqueFd Run::TakeCapture() {
  if (spare_captures_.empty()) return host::UniqueFd(OpenCapture(rd_->run_fd()));
  host::UniqueFd fd = std::move(spare_captures_.back());
  spare_captures_.pop_back();
  return fd;
}

// Empties a shown file's capture for a later file; its job closed its own
// copy before it reported.
void Run::GiveBackCapture(host::UniqueFd fd) {
  if (fd.valid() && ::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0) {
    spare_captures_.push_back(std::move(fd));
  }
}

// Shows an ended file's screen whole and takes its counts into the run's.
void Run::ShowJob(Job* job) {
  CopyCapture(job->screen.get(), STDERR_FILENO);
  if (job->output.valid()) CopyCapture(job->output.get(), STDOUT_FILENO);
  GiveBackCapture(std::move(job->screen));
  GiveBackCapture(std::move(job->output));
  if (job->status != 0) return;
  const JobReport& r = job->report;
  tally_.converted += r.converted;
  tally_.erased += r.erased;
  tally_.kept += r.kept;
  tally_.any_not_line = tally_.any_not_line || r.any_not_line;
  all_ok_ = all_ok_ && r.all_ok;
}

// Ends the job processes: those with a file in hand get `sig` (none when 0)
// and are waited for, idle ones are told to end. Then what the files `show`
// showed is shown, in order.
void Run::EndJobs(const std::vector<Job*>& show, int sig) {
  for (Worker& w : workers_) {
    if (w.busy && sig != 0) ::kill(w.pid, sig);
  }
  for (Worker& w : workers_) {
    if (w.busy) TakeReport(&w);
    ReapWorker(&w);
  }
  for (Job* job : show) {
    if (job->screen.valid()) ShowJob(job);
  }
}

void Run::ConvertAtOnce(const FoundList& found) {
  int width = s_.Jobs < static_cast<int>(found.size()) ? s_.Jobs : static_cast<int>(found.size());
  // Each job has a directory of its own in the run directory, which stays
  // the run's alone: a job that stops clears its own, never the run's.
  std::vector<std::unique_ptr<RunDirectory>> slots(width);
  for (int k = 0; k < width; ++k) {
    int err = 0;
    slots[k] = std::make_unique<RunDirectory>();
    if (!slots[k]->OpenSlot(main_rd_, k + 1, &err)) {
      FatalStopErrno(screen_, err, kSiteWorkDirUnusable,
                     host::ErrnoMessage("make the job directory", RunDirectory::SlotName(k + 1), err));
    }
  }
  output_is_screen_ = OutputIsScreen();
  // The collection is read once, before the jobs take their copies of its
  // listing; from then on each job is sent what the others changed.
  NewArchiveOf(WithoutExtension(found[0]), s_.ToKind, listings_);
  StartWorkers(found, slots);
  // Files ahead of the one shown next wait at most this far, collected; each
  // holds up to two descriptors until it is shown, so the window stays well
  // inside the usual limit of 1,024.
  const size_t window = std::min<size_t>(static_cast<size_t>(width) * 4 + 16,
                                         std::max<size_t>(static_cast<size_t>(width), 256));
  size_t next = 0, shown = 0;
  int fatal = 0;
  auto running_key = [&](const std::string& key) {
    for (const auto& [i, job] : jobs_) {
      if (!job.ended && job.key == key) return true;
    }
    return false;
  };
  auto stop_if_asked = [&]() {
    int sig = host::PendingStopSignal();
    if (sig == 0) return;
    // Every job stops at its own next safe point, as the serial run does;
    // what they showed is shown, in order.
    std::vector<Job*> left;
    for (auto& [i, job] : jobs_) left.push_back(&job);
    EndJobs(left, sig);
    main_rd_.ClearJobs();
    jobs_stopped_ = true;
    StopIfAsked();
  };
  while (shown < found.size() && fatal == 0) {
    stop_if_asked();
    // Send what may start: in the found list's order, never two files whose
    // new archives share a name in any letter case (the second one waits,
    // and then meets the first one's archive as the serial run would).
    while (lost_ == 0 && next < found.size() && next < shown + window && !free_.empty()) {
      std::string archive = NewArchiveOf(WithoutExtension(found[next]), s_.ToKind, listings_);
      std::string key = host::AsciiLowerCase(archive);
      if (running_key(key)) break;
      Job& job = jobs_[next];
      job.index = next;
      job.key = key;
      job.archive = archive;
      Worker* w = &workers_[free_.front()];
      free_.pop_front();
      if (!SendJob(&job, w)) {
        FatalStopErrno(screen_, errno, kSiteWorkDirUnusable, host::ErrnoMessage("start a job for", found[next]));
      }
      ++next;
    }
    // Show the ended ones that are next in order.
    for (auto it = jobs_.find(shown); it != jobs_.end() && it->second.ended; it = jobs_.find(shown)) {
      ShowJob(&it->second);
      if (it->second.status != 0) {
        fatal = it->second.status;
        break;
      }
      jobs_.erase(it);
      ++shown;
    }
    if (shown >= found.size() || fatal != 0) break;
    // A job that ended while idle ends the run after the files in hand.
    if (lost_ != 0 && shown == next) {
      fatal = lost_;
      break;
    }
    AwaitReports(found);
  }
  if (fatal != 0) {
    // The others go as after an interrupt, none of them shown (files a
    // serial run had not reached); the run ends as the job did.
    EndJobs({}, SIGTERM);
    main_rd_.ClearJobs();
    ::exit(fatal);
  }
  EndJobs({}, 0);
  StopIfAsked();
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
    count = FindOldFiles(s_, &found, rd_->run_fd());
  }
  StopIfAsked();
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
    if (s_.Jobs > 1 && count > 1) {
      ConvertAtOnce(found);
    } else {
      defer_erases_ = true;
      for (const std::string& entry : found) {
        StopIfAsked();
        ++done_;
        ConvertEntry(Level::kOuter, entry, entry);
      }
      EraseDeferred();
      defer_erases_ = false;
    }
    converting_.clear();
    screen_.WriteLine(SummaryLine(tally_, false));
  }

  // Failures here are of no consequence and reported nowhere.
  rd_->Remove();
  Colour(kLightGrey);
  return all_ok_ ? 0 : kExitSomeFailed;
}

}  // namespace

int ConvertRun(RunSettings& settings, Screen& screen, Interpreter& interpreter,
               ProgressDisplay progress, archivers::StandinContext* standins) {
  Run run(settings, screen, interpreter, progress, standins);
  return run.Go();
}

}  // namespace packrat
