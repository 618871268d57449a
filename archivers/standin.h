// The archiver stand-ins: one entry point that acts as pkxarc, pkunpak,
// pkarc, pkpak, pkzip, zoo or pak, by the name it is given, for exactly the
// command forms the converter composes:
//
//   pkxarc -r B DIR        pkarc a[x] B DIR/*.*
//   pkunpak -r B DIR       pkpak a[x] B DIR/*.*
//   zoo -extract B DIR     zoo -add B DIR/*.*
//   pkzip -r B DIR         pkzip -a [-z] [-eaN] [-ebN] [-eN] [-o] B DIR/*.*
//   pak x B DIR            pak a B DIR/*.*
//
// B is a base name (a host path without extension) completed by the shared
// naming rule. The work is done by Debian's archivers (see backends.h) and by
// the ZOO library; the stand-in checks every archive first and keeps every
// member below DIR. It runs in-process as well as in its own program: no
// process-wide state is changed and all output goes to the given descriptors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {
class DirListings;
}

namespace packrat::archivers {

/// Exit statuses of a stand-in.
inline constexpr int kStandinOk = 0;
inline constexpr int kStandinFailed = 1;
inline constexpr int kStandinUsage = 2;

/// What a caller that runs many stand-ins, one at a time, shares with them.
struct StandinContext {
  /// B is completed from the listing of its directory, which learns of the
  /// archive a pack step makes (nullptr: each completion reads the directory).
  host::DirListings* listings = nullptr;
  /// A private directory of the caller's (relative to where the stand-in
  /// runs, or absolute) that an unpack keeps its scratch files in and leaves
  /// empty, its subdirectories kept for the next call; "" for a fresh
  /// scratch directory per call.
  std::string scratch;
  /// The caller forces new archives to the disk itself before it relies on
  /// them (or never needs to): the pack step does not (it still does for an
  /// archive it updates in place).
  bool caller_syncs = false;
};

/// Runs the stand-in `name` (letter case ignored) with `args` (the arguments
/// after the program name). Progress goes to `out_fd`, a one-line error
/// naming the stand-in and the archive to `err_fd`; `in_fd` is read only for
/// an archive comment ("pkzip -a -z", "pkarc ax"). Returns kStandinOk when
/// every member came out whole or every file went in, kStandinFailed after a
/// failure, kStandinUsage for an unknown name or command form. `context`
/// may be nullptr (a program that runs one stand-in).
int RunStandin(std::string_view name, const std::vector<std::string>& args, int in_fd, int out_fd,
               int err_fd, const StandinContext* context = nullptr);

}  // namespace packrat::archivers
