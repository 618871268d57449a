// The archive kinds in one table: for each kind, the pattern that finds its
// files and the extension they bear, how its archiver unpacks and packs
// (program, command word, how it takes a comment, its Quiet-mode labels),
// and the extension of a new archive of the kind. The settings, the command
// lines and the run all read this table.
#pragma once

#include <string_view>

#include "converter/driver/settings.h"

namespace packrat {

/// How a packer is told to read the comment from its standard input.
enum class CommentMark {
  kNone,         ///< it takes no comment
  kCommandWord,  ///< "x" right behind its command word ("ax")
  kOption,       ///< the option "-z"
};

/// How files of a kind are unpacked into the work directory.
struct UnpackForm {
  std::string_view program;
  std::string_view option;       ///< "": COPY, which takes the whole entry and no option
  std::string_view outer_label;  ///< Quiet-mode label at the outer level
  std::string_view inner_label;  ///< "": the kind has no inner-level command
};

/// How archives of a kind are packed from the work directory.
struct PackForm {
  std::string_view program;  ///< "": the kind is never a to-kind
  std::string_view option;
  CommentMark comment;
  bool zip_options;  ///< takes the compression levels and "-o"
  std::string_view extension;  ///< of the new archive (".Zip")
  std::string_view outer_label;
  std::string_view inner_label;
};

/// One row of the kind table.
struct KindForm {
  ArchiveKind kind;
  std::string_view search_pattern;  ///< "*.arc"; "*.*" for plain files
  std::string_view extension;       ///< that its files bear (".arc"); "" for plain files
  UnpackForm unpack;
  PackForm pack;
};

/// The row of `kind`; nullptr for a value outside 1..6.
const KindForm* KindFormOf(ArchiveKind kind);

}  // namespace packrat
