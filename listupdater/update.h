// The list update run: in the current directory, keep the download list
// DLINDEX.BBS as the backup DLINDEX.BAK, write the new list line by line,
// run the board keeper's LSTUPBAT (found along PATH) for every ARC entry and
// enter the ZIP name and size where the ZIP file exists afterwards.
//
// The new list is written under a temporary name and takes the list's name
// only when it is whole on the disk: DLINDEX.BBS holds the old list or the
// new one, whole, at every moment. Progress, log lines and messages go to
// standard output, which is flushed before each batch command.
#pragma once

#include <string>
#include <vector>

namespace lstup {

/// The exit code after every failure that stops the run.
inline constexpr int kFailureExit = 255;

/// Runs the update in the current directory. Returns 0 after a complete run
/// (whatever the single conversions gave) and kFailureExit after a failure
/// that stopped it, once the list has been put back.
int UpdateList();

/// The program: the two banner lines, then UpdateList. Returns the exit code.
int RunProgram();

/// The program's name and version as "--version" prints it ("lstup 5.0.0").
std::string VersionLine();

/// The program on its arguments (argv[1..]): when one is exactly "--help" or
/// "--version" (the first of them counts), prints the usage text or
/// VersionLine() on standard output and returns 0 without touching any file;
/// otherwise ignores them and returns RunProgram().
int ProgramMain(const std::vector<std::string>& args);

}  // namespace lstup
