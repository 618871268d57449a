// The download list's entry format: which lines are entries for ARC files,
// the name such an entry gives, the ZIP name that replaces it, and the
// rewrite of the entry with the ZIP name and the ZIP file's size.
//
// Columns count from 0. Columns 0 to 11 hold the name field, 12 to 20 the
// size field (right-aligned), 21 on the date (dashes in columns 25 and 28)
// and the description. A line here is one piece as the list is read: at most
// 79 characters, with its line feed when the read reached it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lstup {

/// Length of the name field and of an entry's name (trailing blanks kept).
inline constexpr size_t kNameLength = 12;

/// The largest size the nine columns of the size field can show with their
/// one comma (eight digits).
inline constexpr int64_t kMaxShownSize = 99'999'999;

/// Whether `line` is an ARC entry: dashes of the line's own in columns 25 and
/// 28, the first ".ARC" (capitals) beginning in column 12 or earlier, and a
/// name field of DOS name characters followed only by blanks. When it is,
/// `*name` (if given) gets the twelve characters of columns 0 to 11.
bool IsArcEntry(std::string_view line, std::string* name);

/// The ZIP name of an entry's `name`: the text in front of its first ".ARC"
/// followed by ".ZIP", without the trailing blanks. Returns false, leaving
/// `*zip_name` alone, when the name holds no whole ".ARC" (an ".ARC" that
/// begins in column 9 to 12 of the line is cut off by the name field).
bool ZipNameOf(std::string_view name, std::string* zip_name);

/// The size text: `size` in decimal with at least four digits ("%04.4ld").
std::string SizeText(int64_t size);

/// Rewrites the ARC entry `*line` in place: `zip_name` over its first
/// columns, the size field blanked and `size` written right-aligned with one
/// comma before the last three digits. The line's length and everything from
/// column 21 on stay as they were. Returns false and leaves the line
/// untouched when `size` is negative or above kMaxShownSize (its digits
/// would run into the name field) or the line is shorter than 21 columns.
bool RewriteEntry(std::string* line, std::string_view zip_name, int64_t size);

}  // namespace lstup
