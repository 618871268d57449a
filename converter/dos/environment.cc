/*
 * Scans an environment block in order and stops at the first exact name match, even if its value
 * is empty.
 */
#include "converter/dos/environment.h"

#include <cstring>

namespace packrat {

std::string LookupEnvironment(char** envp, std::string_view name, size_t max_len) {
  if (envp == nullptr) return "";
  for (char** entry = envp; *entry != nullptr; ++entry) {
    const char* e = *entry;
    const char* eq = std::strchr(e, '=');
    // An entry without '=' has no name to compare, so "PACKRAT" alone matches nothing.
    if (eq == nullptr) continue;
    if (std::string_view(e, static_cast<size_t>(eq - e)) != name) continue;
    std::string value(eq + 1);
    if (value.size() > max_len) value.resize(max_len);
    return value;
  }
  return "";
}

}  // namespace packrat
