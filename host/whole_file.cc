/*
 * Moves whole files between disk and memory through a descriptor that UniqueFd closes on early
 * returns, and checks a file's type on the opened descriptor, so a name that changes in between
 * cannot matter.
 */
#include "host/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/errors.h"
#include "host/fd_io.h"
#include "host/unique_fd.h"

namespace host {

bool ReadWholeFile(const std::string& path, std::string* data, std::string* err, struct stat* st) {
  // O_NONBLOCK: a FIFO put in a file's place must not hold the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    *err = ErrnoMessage("open", path);
    return false;
  }
  struct stat local;
  if (st == nullptr) st = &local;
  if (::fstat(fd.get(), st) != 0) {
    *err = ErrnoMessage("read", path);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *err = "cannot read '" + path + "': not a regular file";
    return false;
  }
  // Open, fstat and type failures return above this, so they leave the old contents of `*data`; a
  // failed ReadAll does not.
  data->clear();
  data->reserve(static_cast<size_t>(st->st_size));
  if (!ReadAll(fd.get(), data)) {
    *err = ErrnoMessage("read", path);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view data, mode_t mode, std::string* err) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) {
    *err = ErrnoMessage("create", path);
    return false;
  }
  // Release empties `fd` before the close, so the destructor cannot close the same number twice.
  // If WriteAll fails, `||` skips this close and the destructor does it.
  if (!WriteAll(fd.get(), data) || ::close(fd.Release()) != 0) {
    *err = ErrnoMessage("write", path);
    return false;
  }
  return true;
}

}  // namespace host
