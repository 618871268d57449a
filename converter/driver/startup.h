// The converter's start-up: defaults and the comment from the environment,
// then the usage screen when no argument is given, or the options applied.
// The program's main is a thin shell over ConverterMain.
#pragma once

#include <string>
#include <vector>

namespace packrat {

class Screen;

/// Runs the converter on `args` (already without the program name and empty
/// elements, see ArgumentsOf) with environment `envp`, writing to `screen`.
/// With no argument, shows the usage screen and does nothing else; otherwise
/// runs the conversion with the archiver stand-ins found from `argv0` (see
/// DefaultArchiverDir). Returns the exit code: 0 after the usage screen and
/// after a run in which every file was converted, 1 when some file was not
/// (fatal stops end the program themselves).
int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen,
                  const char* argv0 = nullptr);

}  // namespace packrat
