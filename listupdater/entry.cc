#include "listupdater/entry.h"

namespace lstup {
namespace {

constexpr size_t kSizeFieldFirst = 12;
constexpr size_t kSizeFieldLast = 20;
constexpr size_t kDateDash1 = 25;
constexpr size_t kDateDash2 = 28;
constexpr size_t kLatestArcColumn = 12;

// The characters a DOS file name may hold (the dot included).
bool IsDosNameChar(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '.': case '!': case '#': case '$': case '%': case '&': case '\'':
    case '(': case ')': case '-': case '^': case '_': case '{': case '}':
    case '~': case '@': case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsArcEntry(std::string_view line, std::string* name) {
  // A line feed is no character of the line's own, so a line that ends before
  // column 28 fails here.
  if (line.size() <= kDateDash2 || line[kDateDash1] != '-' || line[kDateDash2] != '-') return false;
  size_t arc = line.find(".ARC");
  if (arc == std::string_view::npos || arc > kLatestArcColumn) return false;
  size_t i = 0;
  while (i < kNameLength && IsDosNameChar(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0) return false;
  for (; i < kNameLength; ++i) {
    if (line[i] != ' ') return false;
  }
  if (name != nullptr) name->assign(line.substr(0, kNameLength));
  return true;
}

bool ZipNameOf(std::string_view name, std::string* zip_name) {
  size_t arc = name.find(".ARC");
  if (arc == std::string_view::npos) return false;
  zip_name->assign(name.substr(0, arc));
  zip_name->append(".ZIP");
  return true;
}

std::string SizeText(int64_t size) {
  std::string digits = std::to_string(size);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

bool RewriteEntry(std::string* line, std::string_view zip_name, int64_t size) {
  // The line feed is no column: a line that ends at column 20 has no room
  // for the size field, and its line end must stay.
  size_t columns = line->size() - (!line->empty() && line->back() == '\n' ? 1 : 0);
  if (size < 0 || size > kMaxShownSize || columns <= kSizeFieldLast ||
      zip_name.size() > kNameLength) {
    return false;
  }
  line->replace(0, zip_name.size(), zip_name);
  for (size_t c = kSizeFieldFirst; c <= kSizeFieldLast; ++c) (*line)[c] = ' ';
  // Right to left: three digits, the one comma, then the rest; a size text has
  // at least four digits, so the comma is always written.
  std::string text = SizeText(size);
  size_t column = kSizeFieldLast;
  size_t written = 0;
  for (size_t k = text.size(); k-- > 0;) {
    if (written == 3) (*line)[column--] = ',';
    (*line)[column--] = text[k];
    ++written;
  }
  return true;
}

}  // namespace lstup
