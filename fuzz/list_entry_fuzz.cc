// Fuzzes the download list's entry functions over arbitrary lines, as the
// list reader hands them over (at most 79 characters, a line feed only at
// the end). Checked: IsArcEntry agrees with a plain restatement of the entry
// rule, so a line that is no entry is never passed on to be changed; the ZIP
// name is the text before ".ARC" plus ".ZIP"; and RewriteEntry, on an entry
// or on any other line, keeps the length and the line end, changes nothing
// from column 21 on, and writes the size right-aligned with its one comma.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "fuzz/support.h"
#include "listupdater/entry.h"

namespace {

using fuzz_support::Check;

bool DosNameChar(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view(".!#$%&'()-^_{}~@`").find(static_cast<char>(c)) != std::string_view::npos;
}

// The entry rule: date dashes in columns 25 and 28, the first ".ARC" at
// column 12 at the latest, and columns 0-11 one or more name characters and
// then blanks only.
bool ReferenceIsEntry(std::string_view line) {
  if (line.size() < 29 || line[25] != '-' || line[28] != '-') return false;
  size_t arc = line.find(".ARC");
  if (arc == std::string_view::npos || arc > 12) return false;
  size_t i = 0;
  while (i < 12 && DosNameChar(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0) return false;
  while (i < 12 && line[i] == ' ') ++i;
  return i == 12;
}

// What RewriteEntry must have done to `before`, giving `after`.
void CheckRewrite(const std::string& before, const std::string& after, std::string_view zip, int64_t size) {
  Check(after.size() == before.size(), "a rewritten line keeps its length");
  Check((after.back() == '\n') == (before.back() == '\n'), "a rewritten line keeps its line end");
  Check(after.compare(21, std::string::npos, before, 21) == 0, "columns from 21 on never change");
  Check(after.compare(0, zip.size(), zip) == 0, "the ZIP name stands in the first columns");
  Check(after.compare(zip.size(), 12 - zip.size(), before, zip.size(), 12 - zip.size()) == 0,
        "the rest of the name field stays");
  std::string digits = lstup::SizeText(size);
  std::string field = after.substr(12, 9);
  std::string shown = digits.substr(0, digits.size() - 3) + "," + digits.substr(digits.size() - 3);
  Check(field == std::string(9 - shown.size(), ' ') + shown, "the size right-aligned with one comma");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Sizes near the limits more often than anywhere else.
  int64_t file_size;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: file_size = in.ConsumeIntegralInRange<int64_t>(-2, 10'000); break;
    case 1: file_size = lstup::kMaxShownSize + in.ConsumeIntegralInRange<int64_t>(-2, 2); break;
    case 2: file_size = in.ConsumeIntegralInRange<int64_t>(0, lstup::kMaxShownSize); break;
    default: file_size = in.ConsumeIntegral<int64_t>(); break;
  }
  std::string other_zip = in.ConsumeRandomLengthString(14);
  std::string line = in.ConsumeRemainingBytesAsString();
  size_t lf = line.find('\n');
  if (lf != std::string::npos) line.resize(lf + 1);
  if (line.size() > 79) line.resize(79);
  if (line.empty()) return 0;

  std::string name = "unset";
  bool entry = lstup::IsArcEntry(line, &name);
  Check(entry == ReferenceIsEntry(line), "IsArcEntry follows the entry rule");
  if (entry) {
    Check(name == line.substr(0, lstup::kNameLength), "the name is columns 0-11");
    std::string zip = "unset";
    size_t arc = name.find(".ARC");
    bool has_zip = lstup::ZipNameOf(name, &zip);
    Check(has_zip == (arc != std::string::npos), "a ZIP name exactly for a whole .ARC");
    if (has_zip) {
      Check(zip == name.substr(0, arc) + ".ZIP" && zip.size() <= lstup::kNameLength,
            "the ZIP name is the text before .ARC and .ZIP");
      std::string rewritten = line;
      bool ok = lstup::RewriteEntry(&rewritten, zip, file_size);
      Check(ok == (file_size >= 0 && file_size <= lstup::kMaxShownSize), "every size that fits is entered");
      if (ok) {
        CheckRewrite(line, rewritten, zip, file_size);
      } else {
        Check(rewritten == line, "a refused rewrite leaves the line");
      }
    } else {
      Check(zip == "unset", "no ZIP name leaves the output alone");
    }
  }

  // Any line at all, with any name that has no line feed of its own.
  if (other_zip.size() <= lstup::kNameLength && other_zip.find('\n') == std::string::npos) {
    std::string rewritten = line;
    if (lstup::RewriteEntry(&rewritten, other_zip, file_size)) {
      CheckRewrite(line, rewritten, other_zip, file_size);
    } else {
      Check(rewritten == line, "a refused rewrite leaves the line");
    }
  }
  return 0;
}
