#include "converter/driver/settings.h"

#include <unistd.h>

#include "converter/driver/kinds.h"
#include "converter/dos/environment.h"

namespace packrat {
namespace {

// Longest value taken from an environment entry before the comment cut.
constexpr size_t kEnvironmentValueMax = 255;

bool IsContinuationByte(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length that a UTF-8 lead byte announces, or 0 for a byte that leads
// nothing (ASCII, a continuation byte, an invalid byte).
size_t Utf8SequenceLength(unsigned char c) {
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

// Cuts `text` to at most `max` bytes. A UTF-8 character that the cut would
// split is dropped whole, so that the comment never ends in half a
// character; bytes that are not UTF-8 are cut where they stand.
void CutKeepingCharacters(std::string* text, size_t max) {
  if (text->size() <= max) return;
  size_t lead = max;
  while (lead > 0 && max - lead < 3 &&
         IsContinuationByte(static_cast<unsigned char>((*text)[lead]))) {
    --lead;
  }
  size_t len = Utf8SequenceLength(static_cast<unsigned char>((*text)[lead]));
  bool whole_sequence = len > 0 && lead + len <= text->size();
  for (size_t i = lead + 1; whole_sequence && i < lead + len; ++i) {
    whole_sequence = IsContinuationByte(static_cast<unsigned char>((*text)[i]));
  }
  text->resize(whole_sequence && lead < max && lead + len > max ? lead : max);
}

}  // namespace

void SetDefaults(RunSettings* settings, char** envp) {
  settings->DeleteOld = false;
  settings->ConvertInner = false;
  settings->Quiet = false;
  settings->ZipDateNewest = false;
  settings->KeepDate = false;
  settings->OnlyGiven = false;
  settings->DryRun = false;
  settings->FromKind = KindPkArc;
  settings->ToKind = KindPkZip;
  settings->LevelAny.clear();
  settings->LevelAscii.clear();
  settings->LevelBinary.clear();
  settings->OnlyPattern.clear();
  // SearchPattern is left alone: the run derives it once it starts.
  settings->Comment = LookupEnvironment(envp, "PACKRAT", kEnvironmentValueMax);
  CutKeepingCharacters(&settings->Comment, kCommentMax);
  std::string jobs = LookupEnvironment(envp, "PACKRAT_JOBS", kEnvironmentValueMax);
  // Empty is unset here, not "every CPU" as a bare -J is.
  int count = jobs.empty() ? 0 : JobsFrom(jobs);
  settings->Jobs = count > 0 ? count : 1;
}

int JobsFrom(std::string_view text) {
  if (text.empty()) {
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    return cpus < 1 ? 1 : (cpus > kJobsMax ? kJobsMax : static_cast<int>(cpus));
  }
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > kJobsMax) n = kJobsMax;  // and it stays there: no overflow
  }
  return static_cast<int>(n);
}

std::string_view KindSearchPattern(ArchiveKind from_kind) {
  const KindForm* form = KindFormOf(from_kind);
  return form != nullptr ? form->search_pattern : "*.*";  // no other value reaches a kind field
}

}  // namespace packrat
