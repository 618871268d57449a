// The converter's start-up: the host's words for help and version, then the
// defaults and the comment from the environment, then the usage screen when no
// argument is given, or the options applied (and refused when -D meets an
// argument the option table does not know). The program's main is a thin
// shell over ConverterMain.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "converter/dos/interpreter.h"

namespace packrat::archivers {
struct StandinContext;
}

namespace packrat {

class Screen;

/// The program's name and version as "--version" prints it ("packrat 5.0.0").
std::string VersionLine();

/// Exit code of a command line that gives -D together with an argument that
/// the option table does not know: nothing is converted.
inline constexpr int kExitUnknownWithDelete = 2;

/// The words that answer before the option table, as the manual lists them:
/// "--help" and "--version" (exact spelling only), then "-h", "-help", "-?"
/// and "/?" (any letter case), which show the usage screen.
std::vector<std::string> HostWords();

/// The archiver directory: PACKRAT_ARCHIVERS from `envp` (nullptr: the
/// process environment) when it names a directory, made absolute; otherwise
/// "../libexec/packrat" beside the real path of the running executable
/// (/proc/self/exe, else `argv0` made absolute or looked up along PATH).
/// "" when the executable cannot be located.
std::string DefaultArchiverDir(const char* argv0, char** envp);

/// The archiver stand-ins that may run inside the converter: each stand-in
/// name whose file in `archiver_dir` is the program `own_standin` itself (the
/// same file, through links), mapped to a function over RunStandin. A name
/// whose file is anything else (a user's own program, a fake) is left out and
/// so is spawned. Empty when `own_standin` does not exist. They share
/// `context` (its listings and scratch directory; nullptr: none).
std::map<std::string, InProcessProgram> InProcessStandins(const std::string& archiver_dir,
                                                          const std::string& own_standin,
                                                          archivers::StandinContext* context = nullptr);

/// Runs the converter on `args` (already without the program name and blank
/// elements, see ArgumentsOf) with environment `envp`, writing to `screen`.
/// When an argument is one of HostWords() (the first of them counts), shows
/// the usage screen or writes VersionLine() on `out` (`screen` when null) and
/// does nothing else. With no argument, shows the usage screen on `screen`
/// and does nothing else. When -D is given and some argument is unknown to
/// the option table, names each such argument on `screen` and converts
/// nothing. Otherwise runs the conversion with the archiver stand-ins found
/// from `argv0` (see DefaultArchiverDir), our own ones in-process when `envp`
/// is the process environment (see InProcessStandins). Returns the exit code:
/// 0 after the usage screen, the version and a run in which every file was
/// converted, 1 when some file was not, kExitUnknownWithDelete for a refused
/// command line (fatal stops end the program themselves).
/// `screen_fd` is the descriptor behind `screen` (-1: none), for the
/// progress count on a terminal (ProgressDisplayFor).
int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen,
                  const char* argv0 = nullptr, Screen* out = nullptr, int screen_fd = -1);

}  // namespace packrat
