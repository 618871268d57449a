// The environment as the converter reads it: scanned from its first entry, by
// the program's own rule rather than getenv's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace packrat {

/// The value of the first entry of `envp` whose name is exactly `name`: all
/// behind the entry's first '=', at most `max_len` characters. "" when no
/// entry matches (or `envp` is null).
std::string LookupEnvironment(char** envp, std::string_view name, size_t max_len = 255);

}  // namespace packrat
