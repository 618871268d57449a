// The archiver command lines: the unpack, pack and clean-out commands that the
// conversion run hands to the command interpreter (converter/dos/interpreter.h),
// the Quiet suffix, the extension of a new archive and the Quiet-mode progress
// labels. Commands are built as structured pieces; Render() gives their fixed
// DOS text. Names from the found-file list travel as host paths, whole, and
// nothing is cut: the DOS limits on a command's length do not hold on the
// host, where a cut name or a lost " >nul" would only give a wrong result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "converter/driver/settings.h"
#include "converter/dos/interpreter.h"

namespace packrat {

class Screen;

/// Outer: old files of the start directory, work directory "convert.tmp".
/// Inner: archives inside the work directory (the current directory then),
/// inner work directory "convert.tmp", comment file "..\RatNotes.Tmp".
enum class Level { kOuter, kInner };

/// The unpack command for `from_kind`: the archiver with `base_name`, or for
/// plain files COPY with the whole `entry`, then "convert.tmp". std::nullopt
/// for plain files at the inner level (there is none) and for a kind outside
/// 1..6.
std::optional<Command> UnpackCommand(Level level, ArchiveKind from_kind, const std::string& entry,
                                     const std::string& base_name);

/// The pack command for settings.ToKind: head, option parts (comment flag,
/// PKZIP levels and -o), `base_name`, "convert.tmp\*.*", and the level's
/// comment redirection for ToKind 1, 2 and 4 with a non-empty Comment. A
/// command without stages (which runs nothing) for a ToKind outside 1..5.
Command PackCommand(Level level, const RunSettings& settings, const std::string& base_name);

/// "/C echo y | del convert.tmp\*.* >nul": the same at both levels and in
/// both modes.
Command CleanOutCommand();

/// Appends the Quiet suffix " >nul": the last stage's output goes to NUL.
void AddQuietSuffix(Command* command);

/// ".Arc" for kinds 1 and 2, ".Zoo", ".Zip", ".Pak"; "" for plain files.
std::string_view ArchiveExtension(ArchiveKind to_kind);

/// A Quiet-mode progress label: `text` in `colour`, then a line end when
/// `line_end` is set. Unpack labels are "\r" + text + "\r" without line end
/// (21 characters of text outer, 24 inner); pack labels "\r" + text with a
/// line end (18 outer, 24 inner). Outer labels are colour 11, inner 3.
struct Label {
  std::string text;
  int colour;
  bool line_end;
  bool operator==(const Label&) const = default;
};

/// The unpack label of `from_kind` at `level`; std::nullopt where there is
/// none (plain files at the inner level, a kind outside 1..6).
std::optional<Label> UnpackLabel(Level level, ArchiveKind from_kind);

/// The pack label of `to_kind` at `level`; std::nullopt outside 1..5.
std::optional<Label> PackLabel(Level level, ArchiveKind to_kind);

/// Shows `label`: its colour, its text, the line end if it has one, colour 7.
void ShowLabel(Screen& screen, const Label& label);

}  // namespace packrat
