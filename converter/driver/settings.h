// The run settings: everything the user chooses for one run of the converter,
// and the archive kinds. One instance per run, filled by SetDefaults and then
// ParseOptions (options.h), only read afterwards (but for SearchPattern,
// which the run derives once).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace packrat {

/// The kind of an input or output file. 1 and 2 are both ARC archives,
/// handled by different families of outside programs.
enum ArchiveKind : uint8_t {
  KindPkArc = 1,
  KindPkPak = 2,
  KindZoo = 3,
  KindPkZip = 4,
  KindPak = 5,
  KindAscii = 6,  ///< plain files; never a to-kind
};

/// What one run does: the switches, the two kinds, the levels, the patterns
/// and the comment.
struct RunSettings {
  bool DeleteOld = false;
  bool ConvertInner = false;
  ArchiveKind FromKind = KindPkArc;
  ArchiveKind ToKind = KindPkZip;
  bool Quiet = false;
  bool ZipDateNewest = false;
  bool KeepDate = false;
  std::string LevelAny;     ///< "" or one digit "1".."4"
  std::string LevelAscii;   ///< "" or one digit "1".."4"
  std::string LevelBinary;  ///< "" or one digit "1".."4"
  std::string SearchPattern;  ///< derived by the run, not an option
  bool OnlyGiven = false;
  std::string OnlyPattern;  ///< the explicit pattern, whole, as typed
  std::string Comment;      ///< at most 45 characters
  bool DryRun = false;      ///< -N: show what the run would do, and do nothing
  int Jobs = 1;             ///< files converted at once: -J<n>, PACKRAT_JOBS
};

/// The most files a run converts at once, whatever -J or PACKRAT_JOBS ask.
inline constexpr int kJobsMax = 256;

/// The number of files that the text behind -J (or PACKRAT_JOBS) asks to
/// convert at once: the number of online CPUs for "", the value of a string
/// of digits (at most kJobsMax), 0 for anything else (not a count: "0",
/// "x", "-2", "4 ").
int JobsFrom(std::string_view text);

/// Longest comment kept from PACKRAT.
inline constexpr size_t kCommentMax = 45;

/// Gives every field its default and takes Comment from the PACKRAT entry
/// of `envp` (cut to 45 characters; "" when unset), and Jobs from its
/// PACKRAT_JOBS entry when that is a count (JobsFrom; unset or empty: 1).
void SetDefaults(RunSettings* settings, char** envp);

/// The search pattern of a from-kind: "*.arc" for 1 and 2, "*.zoo", "*.zip",
/// "*.pak", and "*.*" for plain files (the kind table, kinds.h, has them).
std::string_view KindSearchPattern(ArchiveKind from_kind);

}  // namespace packrat
