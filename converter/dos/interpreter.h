// The command interpreter stand-in: runs the converter's commands (archiver
// calls, COPY, the clean-out pipe) in-process, without any shell.
//
// It offers the builtins COPY, DEL and ECHO and finds every other program in
// the archiver directory first, then along the absolute PATH directories, in
// any letter case, once per name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "converter/dos/builtins.h"
#include "converter/dos/command.h"
#include "converter/dos/dos_names.h"

namespace packrat {

class Screen;

/// A program run inside the converter instead of as a child: gets its argv
/// (argv[0] the name as the command has it) and descriptors, returns the exit
/// status.
using InProcessProgram = std::function<int(const std::vector<std::string>& argv, StdFds fds)>;

/// Runs commands. Holds the program cache; one per converter run.
class Interpreter {
 public:
  /// `screen` takes the interpreter's own messages ("Bad command or file
  /// name"). `archiver_dir` is searched first (ignored unless absolute), then
  /// `path_dirs` (absolute directories, see host::AbsolutePathDirs). `envp`
  /// is the children's environment (nullptr: the converter's). `fds` are the
  /// converter's standard descriptors that stages inherit when not redirected.
  Interpreter(Screen& screen, std::string archiver_dir, std::vector<std::string> path_dirs,
              char** envp, StdFds fds = {});

  /// Programs of the archiver directory run in-process: lower-case name ->
  /// function, used when a name resolves to that directory.
  void SetInProcessPrograms(std::map<std::string, InProcessProgram> programs) {
    in_process_ = std::move(programs);
  }

  /// Commands run from now on in the directory `dir_fd` (held by the caller;
  /// -1: wherever the program stands): the program enters it for the
  /// command, so that builtins, in-process programs, redirections and DOS
  /// names resolve there and children start there, and comes back after.
  void SetDirectory(int dir_fd) { dir_fd_ = dir_fd; }

  /// DOS name components that stand for the caller's own objects: a
  /// component equal to a key but for letter case becomes its value, with no
  /// look at the directory (so that no other spelling there is taken).
  void SetFixedNames(std::map<std::string, std::string> lower_to_host) {
    fixed_names_ = std::move(lower_to_host);
  }

  /// Runs `command` to its end, stage after stage (a stage's output, unless
  /// redirected, is the next stage's input). Returns the last stage's status:
  /// the program's exit code, 128 + signal, 127 when it was not found ("Bad
  /// command or file name" on the screen), 126 when it could not be started,
  /// 1 when a redirection could not be opened (reported on the screen).
  /// A command without stages runs nothing and returns 127. When the
  /// command's directory cannot be entered, nothing runs and 126 is returned
  /// with a line on the screen; when the way back cannot be taken, the
  /// program ends with the fatal stop.
  int Run(const Command& command);

 private:
  // What a program name stands for; found once per name.
  struct Resolved {
    enum Kind { kMissing, kBuiltin, kProgram } kind = kMissing;
    BuiltinFn builtin = nullptr;
    std::string path;              // absolute path of the program
    bool in_archiver_dir = false;  // may be one of the in-process programs
  };
  const Resolved& Resolve(const std::string& program);
  int RunStage(const SimpleCommand& stage, StdFds fds);
  int RunStages(const Command& command);
  std::string HostForm(const Word& word);

  Screen& screen_;
  std::string archiver_dir_;
  std::vector<std::string> path_dirs_;
  char** envp_;
  StdFds fds_;
  std::map<std::string, InProcessProgram> in_process_;
  std::map<std::string, Resolved> cache_;  // by lower-case name
  DosNameMemo dos_names_;
  int dir_fd_ = -1;
  std::map<std::string, std::string> fixed_names_;
};

}  // namespace packrat
