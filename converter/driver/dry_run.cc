#include "converter/driver/dry_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archivers/headers.h"
#include "archivers/names.h"
#include "archivers/zoo.h"
#include "converter/driver/candidates.h"
#include "converter/driver/commands.h"
#include "converter/driver/run.h"
#include "converter/dos/fatal_stop.h"
#include "converter/dos/screen.h"
#include "converter/finder/wildcard.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/listing.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

// The stop that foreign work files cause in the run, at the same site.
constexpr FatalSite kSiteWorkDirUnusable = {0x0002, 0x0001};

// Archives larger than this are not read whole just to list them.
constexpr off_t kListLimit = 64 << 20;

constexpr char kInnerIndent[] = "     ";

// One member of an archive, as far as the nested step cares.
struct Listed {
  std::string name;
  bool plain_file;  // no directory, no link
};

// Reads the member list of `path`, an archive of `kind`, from its own
// directory. false with `*err` when it cannot be had without unpacking.
bool ListMembers(const std::string& path, ArchiveKind kind, std::vector<Listed>* out, std::string* err) {
  if (kind == KindZoo) {
    std::vector<zoo::MemberInfo> members;
    if (!zoo::ListArchive(path, &members, err)) return false;
    for (const zoo::MemberInfo& m : members) out->push_back({m.name, true});
    return true;
  }
  host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    *err = host::ErrnoMessage("open", path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = "no regular file";
    return false;
  }
  // Read up to the limit only: the file may grow after the check.
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = host::ErrnoMessage("read", path);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > static_cast<size_t>(kListLimit)) {
      *err = "too large to list without unpacking";
      return false;
    }
  }
  std::vector<archivers::Member> members;
  bool ok = kind == KindPkZip ? archivers::ListZip(data, &members, err)
                              : archivers::ListArc(data, &members, err);
  if (!ok) return false;
  for (const archivers::Member& m : members) out->push_back({m.name, !m.is_dir && !m.is_symlink});
  return true;
}

class DryRunner {
 public:
  DryRunner(const RunSettings& s, Screen& screen) : s_(s), screen_(screen) {}

  void Entry(const std::string& entry);
  const Tally& tally() const { return tally_; }

 private:
  void Line(int colour, const std::string& text) {
    screen_.SetColour(colour);
    screen_.WriteLine(text);
    screen_.SetColour(kLightGrey);
  }
  void Kept(const std::string& entry, const char* what, const std::string& reason) {
    tally_.any_not_line = true;
    Line(kLightRed + kBlink, Printable(entry) + what + " (" + Printable(reason) + ")");
  }
  void InnerArchives(const std::string& entry);

  const RunSettings& s_;
  Screen& screen_;
  Tally tally_;
  host::DirListings listings_;  // the collection read once, not once a file
};

void DryRunner::Entry(const std::string& entry) {
  std::string base = WithoutExtension(entry);
  if (LinkToOthersFile(entry)) {
    ++tally_.kept;
    Kept(entry, " NOT converted", "a link to another user's file");
    return;
  }
  StepOutcome o;
  KeepReason before = CheckBeforeSteps(entry, base, s_, &o, &listings_);
  if (before != KeepReason::kNone) {
    ++tally_.kept;
    Kept(entry, " NOT converted", ReasonText(before, o.archive));
    return;
  }
  // A new name that exists already and was not refused is the old file.
  bool in_place = o.before_pack.exists;
  KeepReason erase = KeepReason::kNone;
  bool erases = s_.DeleteOld && !in_place;
  if (erases) erase = CheckErase(Level::kOuter, entry, base, s_.FromKind, o.old_state, &listings_);
  ++tally_.converted;
  std::string line = "Would convert: " + Printable(entry) + " into " + Printable(o.archive);
  if (in_place) line += " (updated in place)";
  if (erases && erase == KeepReason::kNone) line += ", then erase it";
  Line(kLightCyan, line);
  if (erases) ++(erase == KeepReason::kNone ? tally_.erased : tally_.kept);
  if (erase != KeepReason::kNone) Kept(entry, " NOT deleted", ReasonText(erase, o.archive));
  if (s_.ConvertInner && s_.FromKind != KindAscii) InnerArchives(entry);
}

void DryRunner::InnerArchives(const std::string& entry) {
  std::vector<Listed> members;
  std::string err;
  if (!ListMembers(entry, s_.FromKind, &members, &err)) {
    Line(kCyan, kInnerIndent + std::string("inner archives not listed: ") + Printable(err));
    return;
  }
  // As the nested step finds them: files of the work directory itself that
  // match the old kind's pattern.
  std::string_view pattern = KindSearchPattern(s_.FromKind);
  for (const Listed& inner : members) {
    if (!inner.plain_file || inner.name.find_first_of("/\\") != std::string::npos) continue;
    if (!DosMatch(pattern, inner.name)) continue;
    std::string target = NewArchiveName(WithoutExtension(inner.name), ArchiveExtension(s_.ToKind));
    bool in_place = host::EqualIgnoringCase(target, inner.name);
    bool taken = false;
    for (const Listed& other : members) {
      if (&other != &inner && host::EqualIgnoringCase(other.name, target)) taken = true;
    }
    if (taken && !in_place) {
      Kept(kInnerIndent + inner.name, " NOT converted", "'" + target + "' exists already");
      continue;
    }
    Line(kCyan, kInnerIndent + std::string("Would convert within: ") + Printable(inner.name) + " into " +
                    Printable(target) + (in_place ? " (updated in place)" : ""));
  }
}

}  // namespace

int DryRun(RunSettings& settings, Screen& screen) {
  DeriveSearchPattern(&settings);
  std::string problem;
  if (!CheckWorkFiles(&problem)) {
    FatalStop(screen, DosErrorFromErrno(EEXIST), kSiteWorkDirUnusable,
              "cannot convert: " + problem + kNotTheRunsOwn);
  }
  screen.SetColour(kLightRed);
  screen.WriteLine("Comment: " + Printable(settings.Comment));
  screen.SetColour(kLightGrey);

  FoundList found;
  int count = FindOldFiles(settings, &found);
  if (count < 0) {
    screen.WriteLine("No such File!");
    return 0;
  }
  screen.SetColour(kYellow);
  screen.WriteLine("Found " + std::to_string(count) + " files to convert.");
  screen.SetColour(kLightGrey);
  DryRunner runner(settings, screen);
  for (const std::string& entry : found) runner.Entry(entry);
  Tally tally = runner.tally();
  tally.found = count;
  screen.WriteLine(SummaryLine(tally, true));
  return tally.any_not_line ? kExitSomeFailed : 0;
}

}  // namespace packrat
