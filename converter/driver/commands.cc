/*
 * Turns an archiver kind and a level into the command or label for one conversion step, reading
 * the wording from the kind's KindForm instead of branching per archiver. Unpack, pack and
 * clean-out commands are built as stages of typed words, and AddQuietSuffix can then redirect the
 * finished command's output. Labels come from the same forms, so a step without a command has no
 * label either. Nothing here runs a command or keeps state between calls.
 */
#include "converter/driver/commands.h"

#include "converter/driver/kinds.h"
#include "converter/dos/screen.h"

namespace packrat {
namespace {

constexpr int kOuterColour = kLightCyan;
constexpr int kInnerColour = kCyan;

const UnpackForm* UnpackFormOf(ArchiveKind kind) {
  const KindForm* form = KindFormOf(kind);
  return form != nullptr ? &form->unpack : nullptr;
}

// An empty pack program marks a kind that can be unpacked but not made, such as plain files. It
// gives nullptr just like an unknown kind, so the pack functions need a single check for both.
const PackForm* PackFormOf(ArchiveKind kind) {
  const KindForm* form = KindFormOf(kind);
  return form != nullptr && !form->pack.program.empty() ? &form->pack : nullptr;
}

Command Single(SimpleCommand stage) {
  Command c;
  c.stages.push_back(std::move(stage));
  return c;
}

}  // namespace

std::optional<Command> UnpackCommand(Level level, ArchiveKind from_kind, const std::string& entry,
                                     const std::string& base_name) {
  const UnpackForm* form = UnpackFormOf(from_kind);
  if (form == nullptr) return std::nullopt;
  // The empty inner label doubles as the sign that this kind has no inner step, the same test by
  // which UnpackLabel returns nothing.
  if (level == Level::kInner && form->inner_label.empty()) return std::nullopt;
  SimpleCommand stage;
  stage.program = form->program;
  if (!form->option.empty()) {
    stage.args.push_back(Word::Literal(std::string(form->option)));
    stage.args.push_back(Word::HostPath(base_name));
  } else {
    stage.args.push_back(Word::HostPath(entry));  // plain files: the whole entry
  }
  stage.args.push_back(Word::DosName("convert.tmp"));
  return Single(std::move(stage));
}

Command PackCommand(Level level, const RunSettings& settings, const std::string& base_name) {
  const PackForm* form = PackFormOf(settings.ToKind);
  if (form == nullptr) return Command{};
  // One flag decides both the option and the input redirection below, so a packer such as zoo that
  // takes no comment gets neither, even when Comment is set.
  bool comment = !settings.Comment.empty() && form->comment != CommentMark::kNone;
  SimpleCommand stage;
  stage.program = form->program;
  std::string word(form->option);
  if (comment && form->comment == CommentMark::kCommandWord) word += 'x';
  stage.args.push_back(Word::Literal(word));
  if (comment && form->comment == CommentMark::kOption) stage.args.push_back(Word::Literal("-z"));
  if (form->zip_options) {
    // Always in this order, whatever order the options had.
    if (!settings.LevelAscii.empty()) stage.args.push_back(Word::Literal("-ea" + settings.LevelAscii));
    if (!settings.LevelBinary.empty()) stage.args.push_back(Word::Literal("-eb" + settings.LevelBinary));
    if (!settings.LevelAny.empty()) stage.args.push_back(Word::Literal("-e" + settings.LevelAny));
    if (settings.ZipDateNewest) stage.args.push_back(Word::Literal("-o"));
  }
  stage.args.push_back(Word::HostPath(base_name));
  stage.args.push_back(Word::DosName("convert.tmp\\*.*"));
  if (comment) {
    // The comment file lies in the start directory, the parent of the work
    // directory at the inner level.
    stage.input = Word::DosName(level == Level::kOuter ? "RatNotes.Tmp" : "..\\RatNotes.Tmp");
  }
  return Single(std::move(stage));
}

// Del asks for confirmation before it deletes *.*, and the piped y answers it. Its output goes to
// nul in either mode, which hides that question.
Command CleanOutCommand() {
  SimpleCommand echo;
  echo.program = "echo";
  echo.args.push_back(Word::Literal("y"));
  SimpleCommand del;
  del.program = "del";
  del.args.push_back(Word::DosName("convert.tmp\\*.*"));
  del.output = Word::DosName("nul");
  Command c;
  c.stages.push_back(std::move(echo));
  c.stages.push_back(std::move(del));
  return c;
}

// Sets the output of the last stage and leaves earlier pipe stages alone. The empty command that
// PackCommand returns for a kind it cannot pack has no last stage, hence the check.
void AddQuietSuffix(Command* command) {
  if (command->stages.empty()) return;
  command->stages.back().output = Word::DosName("nul");
}

std::string_view ArchiveExtension(ArchiveKind to_kind) {
  const PackForm* form = PackFormOf(to_kind);
  return form != nullptr ? form->extension : "";
}

std::optional<Label> UnpackLabel(Level level, ArchiveKind from_kind) {
  const UnpackForm* form = UnpackFormOf(from_kind);
  if (form == nullptr) return std::nullopt;
  std::string_view text = level == Level::kOuter ? form->outer_label : form->inner_label;
  if (text.empty()) return std::nullopt;
  const std::string label(text);  // named: see PackLabel
  // The first return moves back over the line already shown; the last lets the pack label
  // overwrite this one in turn.
  return Label{"\r" + label + "\r", level == Level::kOuter ? kOuterColour : kInnerColour, false};
}

std::optional<Label> PackLabel(Level level, ArchiveKind to_kind) {
  const PackForm* form = PackFormOf(to_kind);
  if (form == nullptr) return std::nullopt;
  std::string_view text = level == Level::kOuter ? form->outer_label : form->inner_label;
  // Named first: a literal prepended to a temporary string gives GCC 12 a
  // false -Wrestrict at -O3.
  const std::string label(text);
  return Label{"\r" + label, level == Level::kOuter ? kOuterColour : kInnerColour, true};
}

void ShowLabel(Screen& screen, const Label& label) {
  screen.SetColour(label.colour);
  screen.Write(label.text);
  if (label.line_end) screen.LineEnd();
  screen.SetColour(kLightGrey);
}

}  // namespace packrat
