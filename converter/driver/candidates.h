// Which files a run takes, and what it may do with each: the search for the
// old files (never the run's own comment file; the explicit name when the
// search finds nothing), and the safety rules decided on file facts alone:
// the new archive's name and whether another file bears it, whether the
// unpacker reads the entry itself, whether a conversion demonstrably worked,
// and whether a converted file may be erased. The run and the dry run
// decide alike.
#pragma once

#include <string>

#include "converter/driver/commands.h"
#include "converter/driver/settings.h"
#include "converter/driver/workfiles.h"
#include "converter/finder/search.h"

namespace host {
class DirListings;
}

namespace packrat {

/// Sets settings->SearchPattern once, as the run derives it: the from-kind's
/// pattern, or the explicit pattern, whole, when one was given.
void DeriveSearchPattern(RunSettings* settings);

/// The name under which the pack step makes or updates the new archive of
/// kind `to_kind` for the base name `base`: an existing archive of that name
/// in any letter case (looked up in `listings` when given), else a new name.
std::string NewArchiveOf(const std::string& base, ArchiveKind to_kind,
                         host::DirListings* listings = nullptr);

/// What the stop for foreign work files adds behind the problem.
inline constexpr char kNotTheRunsOwn[] =
    "; it is not this run's own: move it away or remove it, then run again";

/// Fills `found` with the old files: SearchFiles over settings.SearchPattern
/// in the current directory, less the run's own files in the run directory
/// `run_dir_fd` (-1: none) under whatever name the search reached them; when
/// that leaves nothing and an explicit pattern was given, the pattern itself
/// if it names a regular file. Returns the number of entries, or -1 when
/// there is none.
int FindOldFiles(const RunSettings& settings, FoundList* found, int run_dir_fd = -1);

/// Checks, changing nothing, that a run could take the run directory in the
/// current directory (see RunDirectory::Open in run_dir.h): false with
/// `*err` saying what is wrong otherwise.
bool CheckWorkFiles(std::string* err);

/// Why an old file or inner archive is not converted, or not erased.
enum class KeepReason {
  kNone,
  kNameTaken,      ///< another file bears the new archive's name
  kIsNewArchive,   ///< a plain file that bears its own new archive's name
  kUnpackFailed,
  kPackFailed,
  kArchiveMissing,
  kArchiveNoFile,
  kArchiveIsOldFile,  ///< converted into its own name: updated in place
  kArchiveNotWritten,
  kNotUnpacked,  ///< the unpacker, completing the base name, read another file
  kReadOnly,
  kEraseFailed,
};

/// The words the screen gives `reason` in brackets; `archive` is the new
/// archive's name ("'/dl/FOO.ZIP' exists already").
std::string ReasonText(KeepReason reason, const std::string& archive);

/// What the run knows of one conversion when it decides on the erase.
struct StepOutcome {
  int unpack_status = -1;
  int pack_status = -1;
  FileState old_state;    ///< the old file before the pack step
  FileState before_pack;  ///< the new archive's name before the pack step
  std::string archive;    ///< the new archive's name
  FileState made;         ///< the new archive as the pack step left it
};

/// Whether `entry` is a symbolic link to a file that is not the running
/// user's (or leads nowhere): converting it would hand that user's file to
/// whoever reads the new archive, so it is kept.
bool LinkToOthersFile(const std::string& entry);

/// Settles the new archive's name for `entry` (whose base name is `base`)
/// into `o`, with the snapshots of both files, and says what stands in the
/// way before any step runs: kNameTaken (the packer would add to an
/// unrelated archive and replace its members of the same names),
/// kIsNewArchive (a plain file would be packed into itself), or kNone.
/// With `listings`, other letter cases of the name are looked up in the
/// directory's listing rather than in a read of the whole directory (as the
/// stand-ins do with the same listings).
KeepReason CheckBeforeSteps(const std::string& entry, const std::string& base,
                            const RunSettings& settings, StepOutcome* o,
                            host::DirListings* listings = nullptr);

/// Whether the steps demonstrably converted `entry`: kNone, kArchiveIsOldFile
/// (the archive was updated in its own name: nothing to erase, nothing
/// failed), or what went wrong.
KeepReason CheckConversion(const StepOutcome& o, const std::string& entry);

/// Why `entry`, converted, may still not be erased at `level`: kNotUnpacked
/// when the unpacker read another file than the entry, kReadOnly (outer
/// level only) for a file without write permission, else kNone. `listings`
/// as for CheckBeforeSteps.
KeepReason CheckErase(Level level, const std::string& entry, const std::string& base,
                      ArchiveKind from_kind, const FileState& old_state,
                      host::DirListings* listings = nullptr);

/// What a run did, or a dry run would do, with the old files it found.
struct Tally {
  int found = 0;
  int converted = 0;
  int erased = 0;
  int kept = 0;                ///< not converted, or with -D not erased
  bool any_not_line = false;   ///< some NOT line was shown (inner archives too)
};

/// The run's closing line: "packrat: 4 found, 3 converted, 2 erased, 1 kept",
/// then ": see the NOT lines above" when some NOT line was shown; a dry run's
/// says "packrat: dry run, nothing changed: 4 found, 3 to convert, 2 to
/// erase, 1 to keep".
std::string SummaryLine(const Tally& tally, bool dry_run);

}  // namespace packrat
