// The file search: every entry of the current directory that is a regular
// file and matches a DOS wildcard pattern, as full names, in the order in
// which the directory reports them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace packrat {

/// The caller's found-file list: one full name per slot, slot 0 first.
using FoundList = std::vector<std::string>;

/// Fills `list` (emptied first) with the search directory followed by the
/// name of every matching regular file of the current directory (readdir
/// order, not sorted; hidden files included; directories, links to them,
/// FIFOs, sockets, devices and dangling links never). Returns the number of
/// names, or -1 when there is none or the current directory cannot be had
/// or read; never 0. Prints nothing.
int SearchFiles(std::string_view pattern, FoundList* list);

}  // namespace packrat
