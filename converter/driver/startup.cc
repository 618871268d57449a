#include "converter/driver/startup.h"

#include "converter/driver/options.h"
#include "converter/driver/run.h"
#include "converter/driver/settings.h"
#include "platform/environment.h"
#include "platform/interpreter.h"
#include "platform/process.h"

namespace packrat {

int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen,
                  const char* argv0) {
  RunSettings settings;
  SetDefaults(&settings, envp);
  if (args.empty()) {
    // Nothing else happens: no work directory, no comment file, no search.
    ShowUsage(screen);
    return 0;
  }
  ParseOptions(args, &settings);
  // Programs are located once for the whole run, from the environment the
  // run started with.
  std::string path = LookupEnvironment(envp, "PATH", std::string::npos);
  Interpreter interpreter(screen, DefaultArchiverDir(argv0, envp),
                          host::AbsolutePathDirs(path.c_str()), envp);
  return ConvertRun(settings, screen, interpreter);
}

}  // namespace packrat
