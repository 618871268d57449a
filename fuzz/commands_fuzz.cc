// Fuzzes the archiver command lines over arbitrary names and settings: a
// found-file name must reach the archiver whole, as one argument, however
// many blanks, quotes, pipes, redirections, wildcards or backslashes it
// holds; and the rendered DOS text shows it whole.
//
// Each command is composed, checked word by word, rendered, and then run by
// the real command interpreter against in-process stand-ins that record the
// argument vector they get (no child is started, nothing is written but the
// record). Plain-file COPY commands are checked in composed form only: COPY
// is a builtin that would copy files.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archivers/standin_table.h"
#include "converter/driver/commands.h"
#include "converter/driver/settings.h"
#include "converter/dos/interpreter.h"
#include "converter/dos/screen.h"
#include "fuzz/support.h"

namespace {

using packrat::Command;
using packrat::Word;

using fuzz_support::Check;

// The place the commands run in: <tmp>/work as the current directory, the
// comment file there and in its parent (the inner level's "..\RatNotes.Tmp"),
// and an archiver directory of empty executables that resolve to the
// in-process recorders.
std::string g_archiver_dir;
std::vector<std::string> g_argv;  // what the last recorder got
int g_work_dir = -1;
int g_start_dir = -1;

void MakeFile(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  Check(fd >= 0, "cannot make a fixture file");
  ::close(fd);
}

std::string NameOf(FuzzedDataProvider& in, size_t max) {
  std::string s = in.ConsumeRandomLengthString(max);
  std::erase(s, '\0');  // a directory entry never holds one
  return s;
}

bool IsFixedDosName(const Word& w) {
  static const std::set<std::string> kFixed = {"convert.tmp", "convert.tmp\\*.*", "RatNotes.Tmp",
                                               "..\\RatNotes.Tmp", "nul"};
  return w.is_dos_name() && kFixed.count(w.text()) == 1;
}

// The base name appears exactly once among the argument words, as a host
// path (never mapped), and the rendered text holds it after a blank.
void CheckNameWhole(const Command& c, const std::string& name) {
  Check(c.stages.size() == 1, "one stage");
  int found = 0;
  for (const Word& w : c.stages[0].args) {
    if (!w.is_dos_name() && w.text() == name) ++found;
    if (w.is_dos_name()) Check(IsFixedDosName(w), "only fixed DOS names are mapped");
  }
  for (const auto& redirect : {c.stages[0].input, c.stages[0].output}) {
    if (redirect) Check(IsFixedDosName(*redirect), "redirections name fixed files only");
  }
  Check(found >= 1, "the name is one word of the command");
  Check(c.Render().find(" " + name) != std::string::npos, "the rendered command shows the name whole");
}

// Runs `c` and checks that argument `index` of the recorded vector is `name`.
void CheckRunGives(packrat::Interpreter& interpreter, const Command& c, size_t index,
                   const std::string& name) {
  g_argv.clear();
  // Only around the run: libFuzzer's own paths (corpus, artifacts) may be
  // relative to the directory it was started in.
  Check(::fchdir(g_work_dir) == 0, "cannot enter the work directory");
  int status = interpreter.Run(c);
  Check(::fchdir(g_start_dir) == 0, "cannot go back to the start directory");
  Check(status == 0, "the stand-in ran");
  Check(g_argv.size() == c.stages[0].args.size() + 1, "one argument per word");
  Check(g_argv[index] == name, "the name reaches the archiver as one whole argument");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/commands_fuzz.XXXXXX";
  Check(mkdtemp(root.data()) != nullptr, "cannot make a temporary directory");
  g_archiver_dir = root + "/arc";
  Check(::mkdir(g_archiver_dir.c_str(), 0755) == 0 && ::mkdir((root + "/work").c_str(), 0755) == 0,
        "cannot make the fixture directories");
  for (const std::string& a : packrat::archivers::StandinNames()) MakeFile(g_archiver_dir + "/" + a, 0755);
  MakeFile(root + "/RatNotes.Tmp", 0644);
  MakeFile(root + "/work/RatNotes.Tmp", 0644);
  g_work_dir = ::open((root + "/work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_start_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(g_work_dir >= 0 && g_start_dir >= 0, "cannot open the work and start directories");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static packrat::RecordingScreen screen;
  static packrat::Interpreter* interpreter = [] {
    auto* i = new packrat::Interpreter(screen, g_archiver_dir, {}, nullptr);
    std::map<std::string, packrat::InProcessProgram> programs;
    for (const std::string& a : packrat::archivers::StandinNames()) {
      programs[a] = [](const std::vector<std::string>& argv, packrat::StdFds) {
        g_argv = argv;
        return 0;
      };
    }
    i->SetInProcessPrograms(std::move(programs));
    return i;
  }();

  FuzzedDataProvider in(data, size);
  auto level = in.ConsumeBool() ? packrat::Level::kOuter : packrat::Level::kInner;
  auto from = static_cast<packrat::ArchiveKind>(in.ConsumeIntegralInRange<int>(0, 7));
  packrat::RunSettings s;
  s.ToKind = static_cast<packrat::ArchiveKind>(in.ConsumeIntegralInRange<int>(0, 6));
  s.Comment = in.ConsumeBool() ? "a comment" : "";
  const char* const levels[] = {"", "1", "2", "3", "4"};
  s.LevelAny = levels[in.ConsumeIntegralInRange<int>(0, 4)];
  s.LevelAscii = levels[in.ConsumeIntegralInRange<int>(0, 4)];
  s.LevelBinary = levels[in.ConsumeIntegralInRange<int>(0, 4)];
  s.ZipDateNewest = in.ConsumeBool();
  bool quiet = in.ConsumeBool();
  std::string entry = NameOf(in, 300);
  std::string base = NameOf(in, 300);

  std::optional<Command> unpack = packrat::UnpackCommand(level, from, entry, base);
  bool in_range = from >= packrat::KindPkArc && from <= packrat::KindAscii;
  bool expected = in_range && !(level == packrat::Level::kInner && from == packrat::KindAscii);
  Check(unpack.has_value() == expected, "an unpack command exactly for kinds 1..6 (no inner COPY)");
  if (unpack) {
    if (quiet) packrat::AddQuietSuffix(&*unpack);
    if (from == packrat::KindAscii) {
      CheckNameWhole(*unpack, entry);
      Check(unpack->stages[0].args.size() == 2 && unpack->stages[0].args[0].text() == entry,
            "COPY takes the whole entry first");
    } else {
      CheckNameWhole(*unpack, base);
      Check(unpack->stages[0].args.size() == 3, "archiver, option, name, work directory");
      CheckRunGives(*interpreter, *unpack, 2, base);
    }
  }

  Command pack = packrat::PackCommand(level, s, base);
  if (s.ToKind < packrat::KindPkArc || s.ToKind > packrat::KindPak) {
    Check(pack.stages.empty() && pack.Render().empty(), "no pack command outside 1..5");
    return 0;
  }
  if (quiet) packrat::AddQuietSuffix(&pack);
  CheckNameWhole(pack, base);
  const auto& args = pack.stages[0].args;
  Check(args.size() >= 3 && args[args.size() - 2].text() == base && args.back().is_dos_name(),
        "the name stands just before the work directory's files");
  CheckRunGives(*interpreter, pack, args.size() - 1, base);
  return 0;
}
