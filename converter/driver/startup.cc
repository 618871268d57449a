#include "converter/driver/startup.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "archivers/standin.h"
#include "archivers/standin_table.h"

#include "converter/driver/dry_run.h"
#include "converter/driver/options.h"
#include "converter/driver/run.h"
#include "converter/driver/settings.h"
#include "converter/dos/environment.h"
#include "converter/dos/interpreter.h"
#include "converter/dos/screen.h"
#include "host/ascii.h"
#include "host/listing.h"
#include "host/paths.h"
#include "host/process.h"

extern char** environ;

namespace packrat {
namespace {

// What a host word answers.
enum class Answer { kUsage, kVersion };

struct HostWord {
  std::string_view word;  // as listed; letter case ignored when any_case
  bool any_case;
  Answer answer;
};

// The long words are the host's own and compared exactly; the short ones are
// what DOS and Unix users type for help, taken in any case like the options.
constexpr HostWord kHostWords[] = {
    {"--help", false, Answer::kUsage}, {"--version", false, Answer::kVersion},
    {"-h", true, Answer::kUsage},      {"-help", true, Answer::kUsage},
    {"-?", true, Answer::kUsage},      {"/?", true, Answer::kUsage},
};

const HostWord* HostWordOf(std::string_view arg) {
  for (const HostWord& w : kHostWords) {
    if (w.any_case ? host::EqualIgnoringCase(arg, w.word) : arg == w.word) return &w;
  }
  return nullptr;
}

// Whether both names lead to one regular file (a link to our own stand-in).
bool SameRegularFile(const std::string& a, const std::string& b) {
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
  // The executable's path is absolute here: its directory's parent is the
  // prefix ("/" itself for an executable in "/bin").
  if (exe.empty() || exe[0] != '/') return "";
  std::string prefix = host::DirName(host::DirName(exe));
  return host::JoinPath(prefix, "libexec/packrat");
}

std::map<std::string, InProcessProgram> InProcessStandins(const std::string& archiver_dir,
                                                          const std::string& own_standin,
                                                          archivers::StandinContext* context) {
  std::map<std::string, InProcessProgram> programs;
  if (archiver_dir.empty() || own_standin.empty()) return programs;
  // The names the stand-in program is installed under, beside itself.
  for (const archivers::StandinSpec& standin : archivers::kStandins) {
    std::string name(standin.name);
    if (!SameRegularFile(host::JoinPath(archiver_dir, name), own_standin)) continue;
    // argv[0] names the stand-in, exactly as the spawned program reads it.
    programs.emplace(name, [context](const std::vector<std::string>& argv, StdFds fds) {
      std::vector<std::string> args(argv.begin() + 1, argv.end());
      return archivers::RunStandin(argv[0], args, fds.in, fds.out, fds.err, context);
    });
  }
  return programs;
}

std::string VersionLine() { return "packrat " PACKRAT_VERSION; }

std::vector<std::string> HostWords() {
  std::vector<std::string> words;
  for (const HostWord& w : kHostWords) words.emplace_back(w.word);
  return words;
}

int ConverterMain(const std::vector<std::string>& args, char** envp, Screen& screen,
                  const char* argv0, Screen* out, int screen_fd) {
  // The host's conventions come before the option table, which would ignore
  // them and start a conversion of the whole directory.
  for (const std::string& arg : args) {
    const HostWord* word = HostWordOf(arg);
    if (word == nullptr) continue;
    Screen& to = out != nullptr ? *out : screen;
    if (word->answer == Answer::kUsage) {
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
  std::vector<std::string> unknown;
  ParseOptions(args, &settings, &unknown);
  // Ignoring a misspelt option is harmless until it erases: "-fzpi -d" would
  // convert and erase the default kind's files instead of the ones meant.
  if (settings.DeleteOld && !unknown.empty()) {
    for (const std::string& arg : unknown) {
      screen.WriteLine("packrat: unknown option '" + Printable(arg) +
                       "': nothing converted (without -D it would be ignored)");
    }
    return kExitUnknownWithDelete;
  }
  // A dry run starts nothing, so it needs no archiver.
  if (settings.DryRun) return DryRun(settings, screen);
  // Programs are located once for the whole run, from the environment the
  // run started with.
  std::string path = LookupEnvironment(envp, "PATH", std::string::npos);
  std::string archiver_dir = DefaultArchiverDir(argv0, envp);
  Interpreter interpreter(screen, archiver_dir, host::AbsolutePathDirs(path.c_str()), envp);
  // One listing of each directory for the run and its in-process stand-ins,
  // and the scratch directory that the run gives them.
  host::DirListings listings;
  archivers::StandinContext standins{&listings, ""};
  // Our own stand-ins run as builtins, so that a conversion starts only the
  // back-ends. They read the process environment and hand it to the
  // back-ends, so this holds only when the run's environment is that one.
  if (envp == environ) {
    char* no_env[] = {nullptr};  // our own directory, whatever PACKRAT_ARCHIVERS says
    std::string own_dir = DefaultArchiverDir(argv0, no_env);
    if (!own_dir.empty()) {
      interpreter.SetInProcessPrograms(
          InProcessStandins(archiver_dir, own_dir + "/standin", &standins));
    }
  }
  return ConvertRun(settings, screen, interpreter, ProgressDisplayFor(screen_fd), &standins);
}

}  // namespace packrat
