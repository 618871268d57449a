// DOS's wildcard rules carried over to host names of any length. A pattern
// and a name are each split at their last point into a name field and an
// extension field (no point: an empty extension field), and the fields are
// compared position by position, ASCII letter case ignored (other bytes
// compare as they stand, no locale):
//
//   ?     any one character, or nothing once the name's field has ended
//   *     the rest of the field, whatever it holds; what follows the star in
//         the same field of the pattern is ignored ("*1.TXT" is "*.TXT")
//   else  the character itself
//
// So "*.*" takes every name, "*" and "*." the names without an extension,
// "FILE?.TXT" takes FILE.TXT and FILE1.TXT but not FILE12.TXT, and
// "????????.ARC" the ARC names of up to eight characters before the point.
// A pattern without wildcards matches the one name equal to it; an empty
// pattern, and one holding a '/', match no directory entry.
#pragma once

#include <string_view>

namespace packrat {

/// Whether `name` (one directory entry, no '/') matches `pattern` under the
/// rules above. Linear in the lengths; no recursion.
bool DosMatch(std::string_view pattern, std::string_view name);

}  // namespace packrat
