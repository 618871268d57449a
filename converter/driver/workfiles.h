// The run's own files in the start directory (the work directory, the inner
// work directory inside it, the comment file) and the file facts that the
// run's safety rules are decided on: base names, extensions, and snapshots
// of a file taken before and after a step.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>

namespace packrat {

inline constexpr char kWorkDir[] = "Convert.Tmp";
inline constexpr char kInnerWorkDirName[] = "Convert.Tmp";  ///< inside kWorkDir
inline constexpr char kInnerWorkDir[] = "Convert.Tmp/Convert.Tmp";
inline constexpr char kCommentFile[] = "RatNotes.Tmp";

/// Checks that `dir` ("" for the current directory) can serve as the place
/// of the work directory named `name`: no entry whose name equals `name` but
/// for letter case, and `name` itself either missing or a real directory (no
/// link) that is empty but for an empty real directory named `inner` (when
/// `inner` is not empty). false with `*err` saying what is wrong otherwise.
bool CheckWorkDirectory(const std::string& dir, const std::string& name, const std::string& inner,
                        std::string* err);

/// Checks that the comment file is missing or a regular file of one name
/// (truncating a link, a FIFO, a device or a second name of another file
/// would reach some other file, or hang). false with `*err` saying what is
/// wrong otherwise.
bool CheckCommentFile(std::string* err);

/// Creates (or truncates) the comment file without following a link and
/// writes `comment` and a line end. On failure returns false with `*err`
/// the error line and errno the cause.
bool WriteCommentFile(const std::string& comment, std::string* err);

/// Removes everything below `dir` but the directory named `keep` (which is
/// left, with its content, when `keep` is not empty), without following
/// links; directories that an archive made read-only are opened up first.
/// true when nothing else remains; false with `*err` the first failure.
bool EmptyDirectory(const std::string& dir, const std::string& keep, std::string* err);

/// The entry less its extension (see ExtensionOf): "/dl/FOO.ARC" gives
/// "/dl/FOO", "/dl/README" stays as it is.
std::string WithoutExtension(const std::string& entry);

/// The extension of the last name component, dot included: from its last
/// dot on ("" when it has none; a leading dot starts no extension).
std::string_view ExtensionOf(std::string_view entry);

/// What the run knows of a file at one moment (the link itself, not followed).
struct FileState {
  bool exists = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  mode_t mode = 0;
};

/// A snapshot of `path`, taken with lstat.
FileState StateOf(const std::string& path);

/// Whether two existing snapshots are the same file (device and inode).
bool SameFile(const FileState& a, const FileState& b);

/// Whether `after` shows a file that a step wrote: it did not exist before,
/// or its inode, size or modification time changed.
bool WrittenSince(const FileState& before, const FileState& after);

}  // namespace packrat
