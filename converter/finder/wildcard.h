// DOS wildcard matching carried over to long names: letter case ignored
// (ASCII letters only; other bytes compare as they stand, no locale).
//
//   *     any run of characters, also none
//   ?     exactly one character
//   *.*   every name, with or without a dot, as on DOS
//   X.*   names X.anything, and X itself (no extension)
//   X.    only a name without an extension ("*." : names without a dot)
//
// A pattern without wildcards matches the one name equal to it.
#pragma once

#include <string_view>

namespace packrat {

/// Whether `name` (one directory entry, no '/') matches `pattern`.
/// Linear in the product of the lengths at worst; no recursion.
bool DosMatch(std::string_view pattern, std::string_view name);

}  // namespace packrat
