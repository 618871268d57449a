/*
 * Runs the board keeper's command for one argument at a time: BatchDirs filters the search path,
 * FindProgram looks in what is left, and a stoppable child is started and waited for before Run
 * returns.
 */
#include "listupdater/batch.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "host/process.h"
#include "host/unique_fd.h"
#include "listupdater/interrupts.h"
#include "listupdater/own_file.h"

namespace lstup {
namespace {

// Whether descriptors 1 and 2 are one file (one pipe, one terminal).
bool ErrorGoesWithOutput() {
  struct stat out, err;
  return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && SameFile(out, err);
}

}  // namespace

std::vector<std::string> BatchDirs(const char* path_value, const std::string& board_dir) {
  std::vector<std::string> dirs;
  struct stat board;
  bool known = ::stat(board_dir.c_str(), &board) == 0;
  for (std::string& dir : host::AbsolutePathDirs(path_value)) {
    struct stat st;
    if (known && ::stat(dir.c_str(), &st) == 0 && SameFile(st, board)) continue;
    dirs.push_back(std::move(dir));
  }
  return dirs;
}

void BatchCommand::Run(const std::string& argument) {
  // Looked up until it is there, then kept.
  if (path_.empty()) {
    path_ = host::FindProgram(kBatchCommand, BatchDirs(::getenv("PATH"), "."),
                              /*ignore_case=*/true);
  }
  if (path_.empty()) return;
  host::SpawnSpec spec;
  spec.path = path_;
  spec.argv = {path_, argument};
  spec.sh_fallback_for_scripts = true;
  // Declared outside the block because `spec` holds just the number: the descriptor must stay open
  // until the child has been started.
  host::UniqueFd null_fd;
  if (ferror(stdout)) {
    null_fd.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd.valid()) {
      spec.stdout_fd = null_fd.get();
      // A standard error that goes elsewhere stays as it is; one that shares the failed output
      // goes to /dev/null with it.
      if (ErrorGoesWithOutput()) spec.stderr_fd = null_fd.get();
    }
  }
  std::string err;
  pid_t pid = StartStoppableChild(spec, &err);
  if (pid > 0) WaitStoppableChild(pid);
}

}  // namespace lstup
