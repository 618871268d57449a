#include "converter/driver/startup.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archivers/standin.h"

#include "converter/driver/options.h"
#include "converter/driver/run.h"
#include "converter/driver/settings.h"
#include "converter/dos/environment.h"
#include "converter/dos/interpreter.h"
#include "host/process.h"
#include "converter/dos/screen.h"

extern char** environ;

namespace packrat {
namespace {

// The names the stand-in program is installed under, beside itself.
constexpr const char* kStandinNames[] = {"pkxarc", "pkunpak", "pkarc", "pkpak",
                                         "pkzip",  "zoo",     "pak"};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string DefaultArchiverDir(const char* argv0, char** envp) {
  std::string dir = LookupEnvironment(envp != nullptr ? envp : environ, "PACKRAT_ARCHIVERS", PATH_MAX);
  if (!dir.empty()) {
    char real[PATH_MAX];
    struct stat st;
    if (::realpath(dir.c_str(), real) != nullptr && ::stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
      return real;
    }
  }
  std::string exe;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    exe.assign(buf, static_cast<size_t>(n));
  } else if (argv0 != nullptr && *argv0 != '\0') {
    std::string found = argv0;
    if (found.find('/') == std::string::npos) {
      std::string path = LookupEnvironment(envp != nullptr ? envp : environ, "PATH", 65536);
      found = host::FindProgram(found, host::AbsolutePathDirs(path.c_str()), false);
    }
    if (!found.empty() && ::realpath(found.c_str(), buf) != nullptr) exe = buf;
  }
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  std::string bin = exe.substr(0, slash);  // the executable's directory
  size_t up = bin.rfind('/');
  std::string prefix = up == std::string::npos ? "" : bin.substr(0, up);
  return prefix + "/libexec/packrat";
}

std::map<std::string, InProcessProgram> InProcessStandins(const std::string& archiver_dir,
                                                          const std::string& own_standin) {
  std::map<std::string, InProcessProgram> programs;
  if (archiver_dir.empty() || own_standin.empty()) return programs;
  for (const char* name : kStandinNames) {
    if (!SameFile(archiver_dir + "/" + name, own_standin)) continue;
    // argv[0] names the stand-in, exactly as the spawned program reads it.
    programs.emplace(name, [](const std::vector<std::string>& argv, StdFds fds) {
      std::vector<std::string> args(argv.begin() + 1, argv.end());
      return archivers::RunStandin(argv[0], args, fds.in, fds.out, fds.err);
    });
  }
  return programs;
}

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
  std::string archiver_dir = DefaultArchiverDir(argv0, envp);
  Interpreter interpreter(screen, archiver_dir, host::AbsolutePathDirs(path.c_str()), envp);
  // Our own stand-ins run as builtins, so that a conversion starts only the
  // back-ends. They read the process environment and hand it to the
  // back-ends, so this holds only when the run's environment is that one.
  if (envp == environ) {
    char* no_env[] = {nullptr};  // our own directory, whatever PACKRAT_ARCHIVERS says
    std::string own_dir = DefaultArchiverDir(argv0, no_env);
    if (!own_dir.empty()) {
      interpreter.SetInProcessPrograms(InProcessStandins(archiver_dir, own_dir + "/standin"));
    }
  }
  return ConvertRun(settings, screen, interpreter);
}

}  // namespace packrat
