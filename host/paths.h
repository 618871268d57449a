// Splitting and joining host paths as text, with '/' the only separator.
#pragma once

#include <string>
#include <string_view>

namespace host {

/// `dir` + "/" + `name`; `name` alone when `dir` is empty, and no second '/'
/// when `dir` ends in one.
std::string JoinPath(std::string_view dir, std::string_view name);

/// The part of `path` before its last '/': "." when there is none, "/" when
/// that '/' is the first character.
std::string DirName(std::string_view path);

/// The part of `path` after its last '/' (all of it when there is none).
std::string LastComponent(std::string_view path);

}  // namespace host
