#include "converter/driver/options.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "host/ascii.h"
#include "converter/dos/screen.h"

namespace packrat {
namespace {

// What an exact entry of the option table does.
enum class Effect { kFromKind, kToKind, kDeleteOld, kQuiet, kLevelAny, kLevelAscii,
                    kLevelBinary, kZipDateNewest, kConvertInner, kKeepDate, kDryRun };

struct OptionEntry {
  std::string_view word;  // upper case, compared whole
  Effect effect;
  ArchiveKind kind;  // for kFromKind and kToKind
};

// The fixed option table, in comparison order. The last four entries are the
// type spellings that the usage screen offers ("-fpkzip", "-fzoo", "-tpkzip",
// "-tzoo"), so that a user who follows the screen gets what it promises.
constexpr OptionEntry kOptionTable[] = {
    {"-A", Effect::kFromKind, KindPkPak},
    {"-FPAK", Effect::kFromKind, KindPak},
    {"-FPKARC", Effect::kFromKind, KindPkArc},
    {"-FPKPAK", Effect::kFromKind, KindPkPak},
    {"-FZ", Effect::kFromKind, KindZoo},
    {"-FZIP", Effect::kFromKind, KindPkZip},
    {"-FASC", Effect::kFromKind, KindAscii},
    {"-TPAK", Effect::kToKind, KindPak},
    {"-TPKARC", Effect::kToKind, KindPkArc},
    {"-TPKPAK", Effect::kToKind, KindPkPak},
    {"-TZ", Effect::kToKind, KindZoo},
    {"-TZIP", Effect::kToKind, KindPkZip},
    {"-D", Effect::kDeleteOld, KindPkArc},
    {"-Q", Effect::kQuiet, KindPkArc},
    {"-C1", Effect::kLevelAny, KindPkArc},
    {"-C2", Effect::kLevelAny, KindPkArc},
    {"-C3", Effect::kLevelAny, KindPkArc},
    {"-C4", Effect::kLevelAny, KindPkArc},
    {"-CA1", Effect::kLevelAscii, KindPkArc},
    {"-CA2", Effect::kLevelAscii, KindPkArc},
    {"-CA3", Effect::kLevelAscii, KindPkArc},
    {"-CA4", Effect::kLevelAscii, KindPkArc},
    {"-CB1", Effect::kLevelBinary, KindPkArc},
    {"-CB2", Effect::kLevelBinary, KindPkArc},
    {"-CB3", Effect::kLevelBinary, KindPkArc},
    {"-CB4", Effect::kLevelBinary, KindPkArc},
    {"-O", Effect::kZipDateNewest, KindPkArc},
    {"-ALL", Effect::kConvertInner, KindPkArc},
    {"-SD", Effect::kKeepDate, KindPkArc},
    {"-FPKZIP", Effect::kFromKind, KindPkZip},
    {"-FZOO", Effect::kFromKind, KindZoo},
    {"-TPKZIP", Effect::kToKind, KindPkZip},
    {"-TZOO", Effect::kToKind, KindZoo},
    // The host's dry run, which only shows what the run would do.
    {"-N", Effect::kDryRun, KindPkArc},
};

// Host spellings of table words, taken exactly as typed like --help: the
// table word they stand for.
constexpr std::pair<std::string_view, std::string_view> kLongSpellings[] = {{"--dry-run", "-N"}};

// The prefixes that name an explicit pattern: "-ONLY", and "-FOR" as the
// usage screen spells it. The pattern is the rest of the argument.
constexpr std::string_view kPatternPrefixes[] = {"-ONLY", "-FOR"};

// The host's prefix of the number of files converted at once: "-J4", or
// "-J" alone for every CPU.
constexpr std::string_view kJobsPrefix = "-J";

void Apply(const OptionEntry& entry, const std::string& arg, RunSettings* s) {
  switch (entry.effect) {
    case Effect::kFromKind: s->FromKind = entry.kind; break;
    case Effect::kToKind: s->ToKind = entry.kind; break;
    case Effect::kDeleteOld: s->DeleteOld = true; break;
    case Effect::kQuiet: s->Quiet = true; break;
    // A level is the option's own digit: its last character.
    case Effect::kLevelAny: s->LevelAny = arg.substr(2, 1); break;
    case Effect::kLevelAscii: s->LevelAscii = arg.substr(3, 1); break;
    case Effect::kLevelBinary: s->LevelBinary = arg.substr(3, 1); break;
    case Effect::kZipDateNewest: s->ZipDateNewest = true; break;
    case Effect::kConvertInner: s->ConvertInner = true; break;
    case Effect::kKeepDate: s->KeepDate = true; break;
    case Effect::kDryRun: s->DryRun = true; break;
  }
}

// One piece of the usage screen: a colour change (colour >= 0) or text with
// a line end.
struct UsageRow {
  int colour;  // -1: keep the colour in effect
  std::string_view text;
  bool line_end;
};

// The usage screen, row by row; a colour is set only where it changes.
constexpr UsageRow kUsageRows[] = {
    {-1, "", true},
    {kWhite, "Packrat  ", false},
    {kLightCyan, "Version 5 ", false},
    {kCyan, "            Syntax is:  Packrat [-Options]", true},
    {-1, "", true},
    {-1, "Options are: ", true},
    {-1, "   -ca<type> -> PkZip Compression (for ascii files)  1=fastest,4=slowest", true},
    {-1, "   -cb<type> -> Pkzip Compression (for binary files) 1=largest,4=smallest", true},
    {-1, "   -f<type>  -> from.. types may be \"pkpak\",\"pkarc\",\"pkzip\"", true},
    {-1, "                                    \"pak\", \"asc\", or \"zoo\"", true},
    {-1, "   -t<type>  -> to.... types may be \"pkpak\",\"pkarc\",\"pkzip\"", true},
    {-1, "                                    \"pak\", or \"zoo\"", true},
    {-1, "   -d        -> Delete OLD files when converted", true},
    {-1, "   -all      -> Convert compressed files within archives", true},
    {-1, "   -for<fn>  -> FOR this type file. (Wildcards permitted!", true},
    {-1, "   -q        -> QUIET mode on (Limited output)", true},
    {-1, "   -o        -> PkZip ONLY, Set Zip date to most recent in file", true},
    {-1, "   -sd       -> make NEW file have same date as OLD file", true},
    {-1, "", true},
    {kGreen, "Examples:", true},
    {kLightGreen, " Packrat -c4 -fPKARC -tPKZIP -d       Arc to Zip, HIGH compression (entire dir)", true},
    {-1, " Packrat -fPKPAK -tPKZIP              Pak to Zip, NRML Compression (entire dir)", true},
    {-1, " Packrat -forM*.Arc -fPKARC -tPKZIP   Convert M*.Arc (Arc files) to Zip", true},
    {-1, " Packrat -fASC -tPKZIP -for*.txt      Convert *.Txt ascii files to Zip", true},
    {-1, " Packrat -for:\\download\\thisone.arc   INVALID! Path NOT allowed", true},
    {kRed, "NOTE:  -f is REQUIRED!", true},
    {kLightGrey, "", false},
};

}  // namespace

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    std::string_view arg(argv[i]);
    // As on DOS, where bytes up to 32 only separate arguments: a script's
    // "$OPTS" that holds nothing is no argument.
    bool blank = std::all_of(arg.begin(), arg.end(),
                             [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (!blank) args.emplace_back(arg);
  }
  return args;
}

void ParseOptions(const std::vector<std::string>& args, RunSettings* settings,
                  std::vector<std::string>* unknown) {
  for (const std::string& arg : args) {
    std::string_view typed = arg;
    for (const auto& [spelling, word] : kLongSpellings) {
      if (arg == spelling) typed = word;
    }
    // Only the letters a to z change; every other byte, those of accented
    // letters included, stays as it is.
    std::string upper(typed);
    for (char& c : upper) c = host::AsciiUpper(c);
    bool known = false;
    // Every matching entry applies; the comparisons go on after a match.
    for (const OptionEntry& entry : kOptionTable) {
      if (upper != entry.word) continue;
      Apply(entry, arg, settings);
      known = true;
    }
    if (upper.starts_with(kJobsPrefix)) {
      if (int jobs = JobsFrom(std::string_view(upper).substr(kJobsPrefix.size())); jobs > 0) {
        settings->Jobs = jobs;
        known = true;
      }
    }
    for (std::string_view prefix : kPatternPrefixes) {
      if (!upper.starts_with(prefix)) continue;
      settings->OnlyGiven = true;
      // Whole and as typed: a cut or upper-cased name would name another
      // file on the host.
      settings->OnlyPattern = arg.substr(prefix.size());
      known = true;
    }
    if (!known && unknown != nullptr) unknown->push_back(arg);
  }
}

std::vector<std::string> AcceptedOptionWords() {
  std::vector<std::string> words;
  for (const OptionEntry& entry : kOptionTable) words.emplace_back(entry.word);
  for (std::string_view prefix : kPatternPrefixes) words.emplace_back(prefix);
  words.emplace_back(kJobsPrefix);
  return words;
}

void ShowUsage(Screen& screen) {
  screen.Clear();
  for (const UsageRow& row : kUsageRows) {
    if (row.colour >= 0) screen.SetColour(row.colour);
    screen.Write(row.text);
    if (row.line_end) screen.LineEnd();
  }
}

}  // namespace packrat
