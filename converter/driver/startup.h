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
/// With no argument, shows the usage screen and does nothing else. Returns
/// the exit code: 0 on every ordinary end (fatal stops end the program
/// themselves).
int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen);

}  // namespace packrat
