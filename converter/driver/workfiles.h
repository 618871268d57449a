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

/// Checks that `dir` (in the current directory, or "." relative paths) can
/// serve as the work directory named `name` inside it: no entry whose name
/// equals `name` but for letter case, and `name` itself either missing or a
/// real directory (no link) that is empty but for an empty real directory
/// named `inner` (when `inner` is not empty). Returns "" when it can, or a
/// sentence saying what is wrong.
std::string WorkDirectoryProblem(const std::string& dir, const std::string& name,
                                 const std::string& inner);

/// Checks that the comment file is missing or a regular file of one name
/// (truncating a link, a FIFO, a device or a second name of another file
/// would reach some other file, or hang). "" when it is, else a sentence.
std::string CommentFileProblem();

/// Creates (or truncates) the comment file without following a link and
/// writes `comment` and a line end. false with `*err_no` set on failure.
bool WriteCommentFile(const std::string& comment, int* err_no);

/// Removes everything below `dir` but the directory named `keep` (which is
/// left, with its content, when `keep` is not empty), without following
/// links; directories that an archive made read-only are opened up first.
/// Returns true when nothing else remains.
bool EmptyDirectory(const std::string& dir, const std::string& keep);

/// The entry less its extension: the part of the last name component from
/// its last dot on (a leading dot starts no extension; no dot, none).
std::string BaseNameOf(const std::string& entry);

/// The extension of the last name component, dot included ("" when none).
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
