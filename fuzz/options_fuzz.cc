// Fuzzes the converter's start-up settings: SetDefaults with an arbitrary
// PACKRAT value, then ParseOptions over an arbitrary argument vector.
//
// Input: NUL-separated pieces; the first is the PACKRAT value, the others
// are the arguments. Checked after every argument: the kinds stay in their
// ranges (from 1-6, to 1-5), each level is empty or one digit 1-4, a switch
// once set is never cleared, an argument that does not begin with '-'
// changes nothing, the comment is never touched, an argument named unknown
// changes nothing; and the whole vector at once gives what the arguments one
// by one gave, and names the same unknown arguments. The comment is a prefix of
// the value, at most 45 bytes, the whole value when that fits, and whole
// UTF-8 when the value is.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "converter/driver/options.h"
#include "converter/driver/settings.h"
#include "fuzz/support.h"

namespace {

using packrat::RunSettings;

using fuzz_support::Check;

bool SameSettings(const RunSettings& a, const RunSettings& b) {
  return a.DeleteOld == b.DeleteOld && a.ConvertInner == b.ConvertInner &&
         a.FromKind == b.FromKind && a.ToKind == b.ToKind && a.Quiet == b.Quiet &&
         a.ZipDateNewest == b.ZipDateNewest && a.KeepDate == b.KeepDate &&
         a.LevelAny == b.LevelAny && a.LevelAscii == b.LevelAscii &&
         a.LevelBinary == b.LevelBinary && a.SearchPattern == b.SearchPattern &&
         a.OnlyGiven == b.OnlyGiven && a.OnlyPattern == b.OnlyPattern && a.Comment == b.Comment;
}

bool LevelOk(const std::string& level) {
  return level.empty() || (level.size() == 1 && level[0] >= '1' && level[0] <= '4');
}

// Whether `s` is well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF).
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2, min = 0x80, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, min = 0x800, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

void CheckInvariants(const RunSettings& s) {
  Check(s.FromKind >= packrat::KindPkArc && s.FromKind <= packrat::KindAscii, "from-kind in 1..6");
  Check(s.ToKind >= packrat::KindPkArc && s.ToKind <= packrat::KindPak, "to-kind in 1..5");
  Check(LevelOk(s.LevelAny) && LevelOk(s.LevelAscii) && LevelOk(s.LevelBinary),
        "levels empty or one digit 1..4");
}

// Each switch that `before` had set is still set in `after`.
void CheckSwitchesKept(const RunSettings& before, const RunSettings& after) {
  Check(!before.DeleteOld || after.DeleteOld, "-D stays set");
  Check(!before.ConvertInner || after.ConvertInner, "-ALL stays set");
  Check(!before.Quiet || after.Quiet, "-Q stays set");
  Check(!before.ZipDateNewest || after.ZipDateNewest, "-O stays set");
  Check(!before.KeepDate || after.KeepDate, "-SD stays set");
  Check(!before.OnlyGiven || after.OnlyGiven, "-ONLY stays given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t nul = input.find('\0', start);
    pieces.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  std::string value = pieces[0];
  std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  std::string entry = "PACKRAT=" + value;
  std::string other = "PACKRATX=ignored";
  char* envp[] = {other.data(), entry.data(), nullptr};
  RunSettings settings;
  packrat::SetDefaults(&settings, envp);
  const std::string& c = settings.Comment;
  Check(c.size() <= packrat::kCommentMax, "comment at most 45 bytes");
  Check(std::string_view(value).starts_with(c), "comment is a prefix of PACKRAT");
  if (value.size() <= packrat::kCommentMax) Check(c == value, "a short PACKRAT is kept whole");
  if (ValidUtf8(value)) {
    Check(ValidUtf8(c), "a UTF-8 comment is cut between characters");
    if (value.size() > packrat::kCommentMax) {
      Check(c.size() + 3 >= packrat::kCommentMax, "the cut drops at most one character");
    }
  }
  CheckInvariants(settings);
  const RunSettings defaults = settings;

  RunSettings stepwise = settings;
  std::vector<std::string> unknown_stepwise;
  for (const std::string& arg : args) {
    RunSettings before = stepwise;
    std::vector<std::string> unknown;
    packrat::ParseOptions({arg}, &stepwise, &unknown);
    CheckInvariants(stepwise);
    CheckSwitchesKept(before, stepwise);
    Check(stepwise.Comment == before.Comment, "options never touch the comment");
    if (arg.empty() || arg[0] != '-') Check(SameSettings(before, stepwise), "a non-option changes nothing");
    Check(unknown.empty() || (unknown.size() == 1 && unknown[0] == arg), "an unknown argument is named as typed");
    if (!unknown.empty()) Check(SameSettings(before, stepwise), "an unknown argument changes nothing");
    unknown_stepwise.insert(unknown_stepwise.end(), unknown.begin(), unknown.end());
  }
  RunSettings whole = defaults;
  std::vector<std::string> unknown_whole;
  packrat::ParseOptions(args, &whole, &unknown_whole);
  Check(SameSettings(whole, stepwise), "the whole vector acts as its arguments one by one");
  Check(unknown_whole == unknown_stepwise, "the whole vector names the unknown arguments one by one");
  return 0;
}
