#include "converter/finder/wildcard.h"

#include "host/ascii.h"

namespace packrat {
namespace {

struct Fields {
  std::string_view name;
  std::string_view extension;
};

// At the last point: a host name may hold several, and its extension is
// what follows the last one. Without a point the extension field is empty.
Fields SplitAtLastPoint(std::string_view s) {
  size_t point = s.rfind('.');
  if (point == std::string_view::npos) return {s, {}};
  return {s.substr(0, point), s.substr(point + 1)};
}

// One field against one field, position by position, as DOS compares the
// blank-padded fields of its directory entries.
bool FieldMatches(std::string_view pattern, std::string_view field) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (i >= field.size()) {
      // Past the field's end DOS sees its padding, which only '?' matches.
      if (p == '?') continue;
      return false;
    }
    if (p != '?' && host::AsciiLower(p) != host::AsciiLower(field[i])) return false;
  }
  return pattern.size() >= field.size();
}

}  // namespace

bool DosMatch(std::string_view pattern, std::string_view name) {
  // Our search reads one directory: a pattern that names another (or none)
  // must not fall back on its last field and reach this one's files.
  if (pattern.empty() || pattern.find('/') != std::string_view::npos) return false;
  Fields p = SplitAtLastPoint(pattern);
  Fields n = SplitAtLastPoint(name);
  return FieldMatches(p.name, n.name) && FieldMatches(p.extension, n.extension);
}

}  // namespace packrat
