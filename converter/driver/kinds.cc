/*
 * Holds the fixed table that says how each archive kind is found, unpacked and packed, and hands
 * out its rows by kind. The lookup is plain indexing, so it is right only while the rows follow
 * the numbers of the kinds; a compile-time check ties the two together. Callers get pointers into
 * static data.
 */
#include "converter/driver/kinds.h"

#include <iterator>

namespace packrat {
namespace {

// Indexed by kind - 1. Both ARC families search and name ".arc" files; they
// differ in their programs and labels only.
constexpr KindForm kKinds[] = {
    {KindPkArc, "*.arc", ".arc",
     {"pkxarc", "-r", "Un-Arcing file.......", "     Un-Arcing file....."},
     {"pkarc", "a", CommentMark::kCommandWord, false, ".Arc", "Pk-Arcing file....",
      "     Pk-Arcing file....."}},
    {KindPkPak, "*.arc", ".arc",
     {"pkunpak", "-r", "Un-Paking file.......", "     Un-Paking file....."},
     {"pkpak", "a", CommentMark::kCommandWord, false, ".Arc", "Pk-Paking file....",
      "     Pk-Paking file....."}},
    {KindZoo, "*.zoo", ".zoo",
     {"zoo", "-extract", "Un-Zooing file.......", "     Un-Zooing file....."},
     {"zoo", "-add", CommentMark::kNone, false, ".Zoo", "Zooing file.......",
      "     Zooing file........"}},
    {KindPkZip, "*.zip", ".zip",
     {"pkzip", "-r", "Un-Zipping file......", "     Un-Zipping file...."},
     {"pkzip", "-a", CommentMark::kOption, true, ".Zip", "Pk-Zipping file...",
      "     Pk-Zipping file...."}},
    {KindPak, "*.pak", ".pak",
     {"pak", "x", "Un-Paking file.......", "     Un-Paking file....."},
     {"pak", "a", CommentMark::kNone, false, ".Pak", "Paking file.......",
      "     Paking file........"}},
    // Plain files: any name, copied whole; never made.
    {KindAscii, "*.*", "", {"copy", "", "Copying Ascii file...", ""}, {}},
};

constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i].kind != static_cast<int>(i) + 1) return false;
  }
  return true;
}
// The order check alone would pass a table that lacks its last rows; comparing the size with
// KindAscii, the highest kind, catches that.
static_assert(InKindOrder() && std::size(kKinds) == KindAscii, "one row per kind, in kind order");

}  // namespace

const KindForm* KindFormOf(ArchiveKind kind) {
  // Tested before the subtraction, as 0 would index row -1. KindPkZip, which is 4, gives row 3.
  if (kind < KindPkArc || kind > KindAscii) return nullptr;
  return &kKinds[kind - 1];
}

}  // namespace packrat
