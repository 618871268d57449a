// The lstup program around the update run: the banner, the host's
// "--help" and "--version", the signals set up for a run.
#pragma once

#include <string>
#include <vector>

namespace lstup {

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
