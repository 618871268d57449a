#include "converter/driver/candidates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "archivers/names.h"
#include "converter/driver/kinds.h"
#include "converter/driver/run_dir.h"
#include "host/ascii.h"

namespace packrat {
namespace {

// The extension that a from-kind's own files bear ("" for plain files).
std::string_view FromExtension(ArchiveKind kind) {
  const KindForm* form = KindFormOf(kind);
  return form != nullptr ? form->extension : "";
}

// Whether the new archive's name is the old file itself: the same name in any
// letter case, or the same file.
bool IsOldFile(const std::string& entry, const FileState& old_state, const std::string& archive,
               const FileState& archive_state) {
  return host::EqualIgnoringCase(entry, archive) || SameFile(old_state, archive_state);
}

// Whether the unpack step reads `entry` itself: the unpackers complete the
// base name with their kind's extension (FindArchive), so another extension,
// or another file of the same name in another letter case, is read instead.
bool UnpackerReadsEntry(const std::string& entry, const std::string& base, ArchiveKind from_kind,
                        host::DirListings* listings) {
  if (from_kind == KindAscii) return true;  // COPY names the entry whole
  std::string read = FindArchive(base, FromExtension(from_kind), listings);
  return !read.empty() && SameFile(StateOf(read), StateOf(entry));
}

}  // namespace

std::string NewArchiveOf(const std::string& base, ArchiveKind to_kind, host::DirListings* listings) {
  std::string existing = FindArchive(base, ArchiveExtension(to_kind), listings);
  return existing.empty() ? NewArchiveName(base, ArchiveExtension(to_kind)) : existing;
}

void DeriveSearchPattern(RunSettings* s) {
  s->SearchPattern = s->OnlyGiven ? s->OnlyPattern : std::string(KindSearchPattern(s->FromKind));
}

int FindOldFiles(const RunSettings& settings, FoundList* found, int run_dir_fd) {
  int count = SearchFiles(settings.SearchPattern, found);
  // The run never converts its own files, under whatever name they are
  // reached (directories are never listed).
  // The run's own files are looked at once, not once for every name found.
  std::vector<struct stat> own;
  for (const char* file : {kCommentFileName, kRunRecordName}) {
    struct stat st;
    if (run_dir_fd >= 0 && ::fstatat(run_dir_fd, file, &st, AT_SYMLINK_NOFOLLOW) == 0) own.push_back(st);
  }
  auto is_run_file = [&](const std::string& name) {
    struct stat st;
    if (own.empty() || ::stat(name.c_str(), &st) != 0) return false;
    for (const struct stat& o : own) {
      if (o.st_dev == st.st_dev && o.st_ino == st.st_ino) return true;
    }
    return false;
  };
  if (count > 0) {
    std::erase_if(*found, is_run_file);
    count = found->empty() ? -1 : static_cast<int>(found->size());
  }
  if (count < 0 && settings.OnlyGiven) {
    // The explicit name stands in for a search that found nothing only when
    // it names a file (a path that the one-directory search cannot list).
    struct stat st;
    if (::stat(settings.OnlyPattern.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !is_run_file(settings.OnlyPattern)) {
      found->assign(1, settings.OnlyPattern);
      count = 1;
    }
  }
  return count;
}

bool CheckWorkFiles(std::string* err) { return CheckRunDirectory(AT_FDCWD, err); }

std::string ReasonText(KeepReason reason, const std::string& archive) {
  switch (reason) {
    case KeepReason::kNone: return "";
    case KeepReason::kNameTaken: return "'" + archive + "' exists already";
    case KeepReason::kIsNewArchive: return "it is the new archive itself";
    case KeepReason::kUnpackFailed: return "unpack failed";
    case KeepReason::kPackFailed: return "pack failed";
    case KeepReason::kArchiveMissing: return "new archive missing";
    case KeepReason::kArchiveNoFile: return "new archive is no file";
    case KeepReason::kArchiveIsOldFile: return "new archive is the old file";
    case KeepReason::kArchiveNotWritten: return "new archive not written";
    case KeepReason::kNotUnpacked: return "not the archive that was unpacked";
    case KeepReason::kReadOnly: return "read-only";
    case KeepReason::kEraseFailed: return "cannot be erased";
  }
  return "";
}

bool LinkToOthersFile(const std::string& entry) {
  struct stat link_st, target_st;
  if (::lstat(entry.c_str(), &link_st) != 0 || !S_ISLNK(link_st.st_mode)) return false;
  return ::stat(entry.c_str(), &target_st) != 0 || target_st.st_uid != ::geteuid();
}

KeepReason CheckBeforeSteps(const std::string& entry, const std::string& base,
                            const RunSettings& settings, StepOutcome* o,
                            host::DirListings* listings) {
  o->old_state = StateOf(entry);
  o->archive = NewArchiveOf(base, settings.ToKind, listings);
  o->before_pack = StateOf(o->archive);
  if (!o->before_pack.exists) return KeepReason::kNone;
  if (!IsOldFile(entry, o->old_state, o->archive, o->before_pack)) return KeepReason::kNameTaken;
  // An archive converted into its own name is repacked in place; a plain
  // file of that name would be copied into the work directory and packed
  // into itself.
  return settings.FromKind == KindAscii ? KeepReason::kIsNewArchive : KeepReason::kNone;
}

KeepReason CheckConversion(const StepOutcome& o, const std::string& entry) {
  if (o.unpack_status != 0) return KeepReason::kUnpackFailed;
  if (o.pack_status != 0) return KeepReason::kPackFailed;
  FileState after = StateOf(o.archive);
  if (!after.exists) return KeepReason::kArchiveMissing;
  if (!after.regular) return KeepReason::kArchiveNoFile;
  if (IsOldFile(entry, o.old_state, o.archive, after)) return KeepReason::kArchiveIsOldFile;
  if (!WrittenSince(o.before_pack, after)) return KeepReason::kArchiveNotWritten;
  return KeepReason::kNone;
}

KeepReason CheckErase(Level level, const std::string& entry, const std::string& base,
                      ArchiveKind from_kind, const FileState& old_state,
                      host::DirListings* listings) {
  if (!UnpackerReadsEntry(entry, base, from_kind, listings)) return KeepReason::kNotUnpacked;
  // DOS refused to erase a read-only file; POSIX would not. Inner archives
  // lie in the run's own work directory.
  if (level == Level::kOuter && (old_state.mode & S_IWUSR) == 0) return KeepReason::kReadOnly;
  return KeepReason::kNone;
}

std::string SummaryLine(const Tally& t, bool dry_run) {
  auto n = [](int count) { return std::to_string(count); };
  std::string line = dry_run ? "packrat: dry run, nothing changed: " : "packrat: ";
  line += n(t.found) + " found, ";
  if (dry_run) {
    line += n(t.converted) + " to convert, " + n(t.erased) + " to erase, " + n(t.kept) + " to keep";
  } else {
    line += n(t.converted) + " converted, " + n(t.erased) + " erased, " + n(t.kept) + " kept";
  }
  if (t.any_not_line) line += ": see the NOT lines above";
  return line;
}

}  // namespace packrat
