#include "converter/driver/startup.h"

#include "converter/driver/options.h"
#include "converter/driver/settings.h"

namespace packrat {

int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen) {
  RunSettings settings;
  SetDefaults(&settings, envp);
  if (args.empty()) {
    // Nothing else happens: no work directory, no comment file, no search.
    ShowUsage(screen);
    return 0;
  }
  ParseOptions(args, &settings);
  // The conversion run takes over from here once it exists.
  return 0;
}

}  // namespace packrat
