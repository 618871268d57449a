// The converter's commands in structured form, never as a string to parse:
// a pipeline of simple commands, each a program name, argument words and
// optional input and output redirections. A word is either a DOS-form fixed
// name ("convert.tmp\\*.*", "..\\RatNotes.Tmp", "nul"), mapped to a host path
// when the command runs, or text that passes verbatim (option words, and the
// host paths that came from the found-file list). Render() gives the DOS text
// the command stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace packrat {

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

}  // namespace packrat
