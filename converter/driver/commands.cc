#include "converter/driver/commands.h"

#include "converter/dos/screen.h"

namespace packrat {
namespace {

constexpr int kOuterColour = kLightCyan;
constexpr int kInnerColour = kCyan;

// The fixed per-kind texts, indexed by kind - 1.
struct UnpackForm {
  const char* program;
  const char* option;  // nullptr: COPY, which takes no option
  const char* outer_label;
  const char* inner_label;  // nullptr: no inner command
};

constexpr UnpackForm kUnpack[] = {
    {"pkxarc", "-r", "Un-Arcing file.......", "     Un-Arcing file....."},
    {"pkunpak", "-r", "Un-Paking file.......", "     Un-Paking file....."},
    {"zoo", "-extract", "Un-Zooing file.......", "     Un-Zooing file....."},
    {"pkzip", "-r", "Un-Zipping file......", "     Un-Zipping file...."},
    {"pak", "x", "Un-Paking file.......", "     Un-Paking file....."},
    {"copy", nullptr, "Copying Ascii file...", nullptr},
};

struct PackForm {
  const char* program;
  const char* option;
  const char* extension;
  const char* outer_label;
  const char* inner_label;
};

constexpr PackForm kPack[] = {
    {"pkarc", "a", ".Arc", "Pk-Arcing file....", "     Pk-Arcing file....."},
    {"pkpak", "a", ".Arc", "Pk-Paking file....", "     Pk-Paking file....."},
    {"zoo", "-add", ".Zoo", "Zooing file.......", "     Zooing file........"},
    {"pkzip", "-a", ".Zip", "Pk-Zipping file...", "     Pk-Zipping file...."},
    {"pak", "a", ".Pak", "Paking file.......", "     Paking file........"},
};

const UnpackForm* UnpackFormOf(ArchiveKind kind) {
  if (kind < KindPkArc || kind > KindAscii) return nullptr;
  return &kUnpack[kind - 1];
}

const PackForm* PackFormOf(ArchiveKind kind) {
  if (kind < KindPkArc || kind > KindPak) return nullptr;
  return &kPack[kind - 1];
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
  if (level == Level::kInner && form->inner_label == nullptr) return std::nullopt;
  SimpleCommand stage;
  stage.program = form->program;
  if (form->option != nullptr) {
    stage.args.push_back(Word::Literal(form->option));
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
  bool comment = !settings.Comment.empty();
  SimpleCommand stage;
  stage.program = form->program;
  std::string head = form->option;
  // PKARC and PKPAK take the comment flag in their command word: "ax".
  if (comment && (settings.ToKind == KindPkArc || settings.ToKind == KindPkPak)) head += 'x';
  stage.args.push_back(Word::Literal(head));
  if (settings.ToKind == KindPkZip) {
    // Always in this order, whatever order the options had.
    if (comment) stage.args.push_back(Word::Literal("-z"));
    if (!settings.LevelAscii.empty()) stage.args.push_back(Word::Literal("-ea" + settings.LevelAscii));
    if (!settings.LevelBinary.empty()) stage.args.push_back(Word::Literal("-eb" + settings.LevelBinary));
    if (!settings.LevelAny.empty()) stage.args.push_back(Word::Literal("-e" + settings.LevelAny));
    if (settings.ZipDateNewest) stage.args.push_back(Word::Literal("-o"));
  }
  stage.args.push_back(Word::HostPath(base_name));
  stage.args.push_back(Word::DosName("convert.tmp\\*.*"));
  bool takes_comment = settings.ToKind == KindPkArc || settings.ToKind == KindPkPak ||
                       settings.ToKind == KindPkZip;
  if (comment && takes_comment) {
    // The comment file lies in the start directory, the parent of the work
    // directory at the inner level.
    stage.input = Word::DosName(level == Level::kOuter ? "RatNotes.Tmp" : "..\\RatNotes.Tmp");
  }
  return Single(std::move(stage));
}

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
  const char* text = level == Level::kOuter ? form->outer_label : form->inner_label;
  if (text == nullptr) return std::nullopt;
  return Label{"\r" + std::string(text) + "\r", level == Level::kOuter ? kOuterColour : kInnerColour,
               false};
}

std::optional<Label> PackLabel(Level level, ArchiveKind to_kind) {
  const PackForm* form = PackFormOf(to_kind);
  if (form == nullptr) return std::nullopt;
  const char* text = level == Level::kOuter ? form->outer_label : form->inner_label;
  return Label{"\r" + std::string(text), level == Level::kOuter ? kOuterColour : kInnerColour, true};
}

void ShowLabel(Screen& screen, const Label& label) {
  screen.SetColour(label.colour);
  screen.Write(label.text);
  if (label.line_end) screen.LineEnd();
  screen.SetColour(kLightGrey);
}

}  // namespace packrat
