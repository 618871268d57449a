// The command interpreter stand-in: runs the converter's commands (archiver
// calls, COPY, the clean-out pipe) in-process, without any shell.
//
// A command is held in structured form, never as a string to parse: a
// pipeline of simple commands, each a program name, argument words and
// optional input and output redirections. A word is either a DOS-form fixed
// name ("convert.tmp\*.*", "..\RatNotes.Tmp", "nul"), mapped to a host path
// when the command runs, or text that passes verbatim (option words, and the
// host paths that came from the found-file list). Render() gives the DOS text
// the command stands for.
//
// The Interpreter offers the builtins COPY, DEL and ECHO and finds every
// other program in the archiver directory first, then along the absolute PATH
// directories, in any letter case, once per name.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packrat {

class Screen;

/// One argument or redirection target of a simple command.
class Word {
 public:
  /// A DOS-form fixed name: '\' separates directories, each existing
  /// component is matched in any letter case, "*"/"?" components pass as
  /// they stand.
  static Word DosName(std::string text) { return Word(std::move(text), true); }
  /// A host path (a found-file list entry): passed verbatim.
  static Word HostPath(std::string path) { return Word(std::move(path), false); }
  /// Fixed option text ("-a", "ax", "y"): passed verbatim.
  static Word Literal(std::string text) { return Word(std::move(text), false); }

  /// The text as the command holds it (DOS form for DOS names).
  const std::string& text() const { return text_; }
  /// True for a DOS-form name, which is mapped to a host path when run.
  bool is_dos_name() const { return dos_name_; }
  bool operator==(const Word&) const = default;

 private:
  Word(std::string text, bool dos_name) : text_(std::move(text)), dos_name_(dos_name) {}
  std::string text_;
  bool dos_name_;
};

/// One stage of a pipeline: program, arguments, redirections.
struct SimpleCommand {
  std::string program;          ///< "pkzip", "copy", ... (letter case ignored)
  std::vector<Word> args;
  std::optional<Word> input;    ///< "<" target
  std::optional<Word> output;   ///< ">" target
  bool operator==(const SimpleCommand&) const = default;
};

/// A whole command: one or more stages joined by the pipe.
struct Command {
  std::vector<SimpleCommand> stages;

  /// The DOS command tail: "/C " and the stages joined by " | ", each as its
  /// program, " " before every argument, then " <" input and " >" output.
  /// "" for a command without stages.
  std::string Render() const;
  bool operator==(const Command&) const = default;
};

/// Remembers which entry a DOS-form component stood for in a directory, so
/// that a run does not read a large directory again for every command.
class DosNameMemo {
 public:
  /// The remembered entry for `part` in the directory `dir_key`, or "".
  const std::string* Find(const std::string& dir_key, std::string_view part) const;
  void Remember(const std::string& dir_key, std::string_view part, const std::string& entry);

 private:
  std::map<std::string, std::string> entries_;  // dir key + '/' + folded part
};

/// The host path that DOS-form name `dos` stands for, relative to the current
/// directory: '\' becomes '/', and each component that names no entry exactly
/// is replaced by the entry that equals it but for ASCII letter case (the
/// smallest such name in byte order). Components from the first one holding
/// '*' or '?' on pass unchanged; so do components that match nothing. With a
/// `memo`, an entry found before is taken again while it still exists
/// (another spelling appearing beside it later is not looked for).
std::string MapDosName(std::string_view dos, DosNameMemo* memo = nullptr);

/// The descriptors a stage reads and writes.
struct StdFds {
  int in = 0;
  int out = 1;
  int err = 2;
};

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

  /// Runs `command` to its end, stage after stage (a stage's output, unless
  /// redirected, is the next stage's input). Returns the last stage's status:
  /// the program's exit code, 128 + signal, 127 when it was not found ("Bad
  /// command or file name" on the screen), 126 when it could not be started,
  /// 1 when a redirection could not be opened (reported on the screen).
  /// A command without stages runs nothing and returns 127.
  int Run(const Command& command);

 private:
  // What a program name stands for; found once per name.
  struct Resolved {
    enum Kind { kMissing, kBuiltin, kProgram } kind = kMissing;
    int builtin = -1;              // index into the builtin table
    std::string path;              // absolute path of the program
    bool in_archiver_dir = false;  // may be one of the in-process programs
  };
  const Resolved& Resolve(const std::string& program);
  int RunStage(const SimpleCommand& stage, StdFds fds);

  Screen& screen_;
  std::string archiver_dir_;
  std::vector<std::string> path_dirs_;
  char** envp_;
  StdFds fds_;
  std::map<std::string, InProcessProgram> in_process_;
  std::map<std::string, Resolved> cache_;  // by lower-case name
  DosNameMemo dos_names_;
};

/// The archiver directory: PACKRAT_ARCHIVERS from `envp` (nullptr: the
/// process environment) when it names a directory, made absolute; otherwise
/// "../libexec/packrat" beside the real path of the running executable
/// (/proc/self/exe, else `argv0` made absolute or looked up along PATH).
/// "" when the executable cannot be located.
std::string DefaultArchiverDir(const char* argv0, char** envp);

}  // namespace packrat
