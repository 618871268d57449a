// The board keeper's command LSTUPBAT: looked up along PATH, in any letter
// case, but never in the board's own directory (where anybody's uploads
// land), however PATH spells it: a relative entry, a trailing slash, a
// symbolic link or a ".." path to it are all skipped, since directories are
// compared resolved, by device and inode. Started with an argument vector,
// the entry's name its one argument, while an interrupt of the update stops
// it too.
#pragma once

#include <string>
#include <vector>

namespace lstup {

/// The keeper's batch command, run for every ARC entry.
inline constexpr char kBatchCommand[] = "LSTUPBAT";

/// The absolute directories of the PATH value `path_value`, in order, less
/// every one that is the directory `board_dir` (compared by device and
/// inode; one that cannot be looked at is kept: nothing runs from it).
std::vector<std::string> BatchDirs(const char* path_value, const std::string& board_dir);

/// LSTUPBAT, looked up in BatchDirs(PATH, ".") until it is found.
class BatchCommand {
 public:
  /// Runs the command with `argument` and returns when it has ended (at
  /// once when there is none); what it did shows only in the files. When
  /// standard output has failed (a closed pipe), the command writes to
  /// /dev/null instead, so that it too runs to its end.
  void Run(const std::string& argument);

 private:
  std::string path_;
};

}  // namespace lstup
