#include "converter/driver/startup.h"

#include "converter/driver/options.h"
#include "converter/driver/run.h"
#include "converter/driver/settings.h"
#include "platform/environment.h"
#include "platform/interpreter.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace packrat {

std::string VersionLine() { return "packrat " PACKRAT_VERSION; }

int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen,
                  const char* argv0, Screen* out) {
  // The host's conventions come before the option table, which would ignore
  // them and start a conversion of the whole directory. Only the exact
  // spellings count: the table's words are matched in any case, these not.
  for (const std::string& arg : args) {
    if (arg != "--help" && arg != "--version") continue;
    Screen& to = out != nullptr ? *out : screen;
    if (arg == "--help") {
      ShowUsage(to);
    } else {
      to.WriteLine(VersionLine());
    }
    return 0;
  }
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
