// The run's own directories, held by descriptor from their making to their
// removal: the run directory "Convert.Tmp" in the collection (private, 0700)
// and, inside it, the work directory "Convert.Tmp" (with the inner work
// directory "Convert.Tmp" in it), the comment file "RatNotes.Tmp" and the
// run's record. Commands run inside the run directory, so that the names they
// carry ("convert.tmp", "RatNotes.Tmp", "..\RatNotes.Tmp") lead to these and
// never to an entry that someone else put into the collection.
//
// One run per collection: the run holds an exclusive lock on the collection
// directory itself for its whole life (the kernel drops it when the process
// ends, however it ends). The record names the run and the conversion in
// hand, so that a later run clears what a killed one left, by itself.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "converter/driver/workfiles.h"
#include "host/unique_fd.h"

namespace packrat {

inline constexpr char kRunDirName[] = "Convert.Tmp";        ///< in the collection
inline constexpr char kWorkDirName[] = "Convert.Tmp";       ///< in the run directory
inline constexpr char kInnerWorkDirName[] = "Convert.Tmp";  ///< in the work directory
inline constexpr char kCommentFileName[] = "RatNotes.Tmp";  ///< in the run directory
inline constexpr char kRunRecordName[] = ".packrat-run";    ///< in the run directory
inline constexpr char kScratchDirName[] = ".scratch";       ///< in the run directory, for the stand-ins

/// What the record says of a conversion in hand: the old file and the new
/// archive that the pack step is making (or made), which did not exist before.
struct PendingArchive {
  std::string old_entry;     ///< the old file, as the run named it
  FileState old_state;       ///< the old file before the pack step
  std::string archive;       ///< the new archive's name
  struct timespec since = {0, 0};  ///< when the pack step began
  bool made = false;         ///< `made_state` holds what the pack step left
  FileState made_state;
};

/// The record of a run, as it is kept in the run directory.
struct RunRecord {
  long pid = 0;
  struct timespec started = {0, 0};
  bool pending = false;
  PendingArchive archive;
  /// Conversions done and checked whose old files wait, with others, for
  /// their new archives to be forced to the disk before they are erased
  /// (the run keeps them in a log beside its record, read with it).
  std::vector<PendingArchive> deferred;
};

/// The record's text, and back. Names are kept in hexadecimal, so that any
/// byte of them survives. Parse gives false for anything it did not write.
std::string FormatRunRecord(const RunRecord& record);
bool ParseRunRecord(const std::string& text, RunRecord* record);

/// Whether the new archive that `pending` describes is still the one the
/// run made (and so may go): a regular file of ours with one name, either
/// exactly as recorded or, when the pack step's result was not recorded yet,
/// changed no earlier than the pack began; and its old file still there and
/// unchanged, so that nothing is lost when it goes. `archive_state` and
/// `old_now` are lstat snapshots taken now; `archive_ctime` the archive's.
bool MayRemovePendingArchive(const PendingArchive& pending, const FileState& archive_state,
                             const struct timespec& archive_ctime, uid_t archive_owner,
                             nlink_t archive_links, const FileState& old_now, uid_t us);

/// How RunDirectory::Open ended.
enum class OpenResult {
  kReady,    ///< the directories, the record and the lock are the run's
  kLocked,   ///< another run holds the lock: nothing was changed
  kForeign,  ///< the run directory is not the run's own: nothing was changed
  kFailed,   ///< an operation failed: `*err_no`
};

class RunDirectory {
 public:
  RunDirectory() = default;
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  /// Takes the lock on the collection directory `collection_fd` (any
  /// descriptor of it), then makes the run directory, or adopts one that is a
  /// real directory of the running user, writable by nobody else, and empty
  /// (but for empty work directories) or holding a dead run's record, whose
  /// leftovers it clears first (see Abandon). Then the work directories and
  /// the record are made, and the stand-ins' scratch directory. `*note`: on kReady a line for the screen when a dead
  /// run's leftovers were cleared ("" otherwise); on kLocked the line that
  /// says who holds the lock; on kForeign what is wrong; on kFailed the error
  /// line (host::ErrnoMessage; the cause also in `*err_no`).
  OpenResult Open(int collection_fd, std::string* note, int* err_no);

  /// For a run that converts several files at once: makes the job directory
  /// `SlotName(slot)` (slot 1 on) inside the run directory `main` (opened),
  /// private as it, holding a work directory, an inner one, the run's
  /// comment file under its own name (the same file, read only) and a record
  /// of its own, so that commands run in it exactly as in the run directory.
  /// The lock stays `main`'s; a later run clears a dead job's leftovers by its
  /// record, as the run's. false with `*err_no` set on failure.
  bool OpenSlot(const RunDirectory& main, int slot, int* err_no);
  /// The name of job directory `slot` (1 on) in the run directory: "Job.1".
  static std::string SlotName(int slot);
  /// Clears what the jobs' records in the run directory describe, as for a
  /// dead run (see Abandon), and returns the removed archives' names
  /// ("a', 'b"), or "". The job directories themselves go with Remove().
  std::string ClearJobs();

  int run_fd() const { return run_.get(); }
  int work_fd() const { return work_.get(); }
  int inner_fd() const { return inner_.get(); }

  /// Creates the comment file (a new file, 0600, no link followed) holding
  /// `comment` and a DOS line end. false with `*err_no` set on failure.
  bool WriteComment(const std::string& comment, int* err_no);

  /// Records, before a pack step, that `old_entry` (as `old_state` shows it)
  /// is being converted into `archive`, a name that did not exist.
  void RecordPack(const std::string& old_entry, const FileState& old_state,
                  const std::string& archive);
  /// Records the new archive as the pack step left it.
  void RecordArchive(const FileState& made);
  /// The conversion in hand is settled (erased, kept, or given up): nothing
  /// is pending any more.
  void RecordSettled();
  /// The conversion in hand (its archive recorded as made) is done, and its
  /// old file waits to be erased with others': it joins the deferred ones.
  void RecordDeferred();
  /// The deferred old files are settled (erased or kept).
  void RecordDeferredSettled();

  /// Empties the work directory but for the inner one, and the inner one,
  /// without following links; true when both are empty and the inner work
  /// directory is still the run's own.
  bool EmptyWork();
  /// Empties the inner work directory; true when it is empty.
  bool EmptyInner();
  /// Whether the work directory holds the run's own empty inner work
  /// directory under its name.
  bool InnerIntact();

  /// The normal end: everything inside the run directory and the run
  /// directory itself go. Failures are of no consequence.
  void Remove();

  /// The end of an interrupted run: the new archive in hand goes when the
  /// record describes it and its old file is still there unchanged, so that
  /// the old file is converted again; then Remove(). Returns the removed
  /// archive's name, or "".
  std::string Abandon();

 private:
  OpenResult Adopt(std::string* note, int* err_no);
  void WriteRecord();
  std::string ClearDeadRun(const RunRecord& dead);

  host::UniqueFd lock_;        // the collection directory, locked
  host::UniqueFd run_;         // the run directory
  host::UniqueFd work_;
  host::UniqueFd inner_;
  host::UniqueFd record_fd_;   // the record, rewritten in place
  size_t record_size_ = 0;     // ... and how long it is on the disk
  RunRecord record_;           // its `deferred` stays empty: they are in the log
  host::UniqueFd deferred_log_;  // the deferred conversions, appended a line each
  std::vector<PendingArchive> deferred_;
};

/// Whether RunDirectory::Open would take the run directory in the collection
/// `collection_fd` as it stands, changing nothing and taking no lock: true
/// when it is missing or would be adopted, false with `*err` saying what is
/// wrong (as Open's note for kForeign) otherwise.
bool CheckRunDirectory(int collection_fd, std::string* err);

/// A path that leads to the directory `dir_fd` through the descriptor itself
/// ("/proc/self/fd/N"), for this process and for children that inherit
/// `dir_fd`, whatever becomes of the directory's names; "" where the host
/// has no such path.
std::string PathThroughDescriptor(int dir_fd);

/// Removes everything inside the directory `dir_fd` but the entry `keep`
/// ("" keeps nothing), never following a link; directories without the
/// owner's rights are opened up first. True when nothing else is left.
bool RemoveContentsAt(int dir_fd, const std::string& keep);

}  // namespace packrat
