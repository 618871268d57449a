#include "archivers/tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/fd_io.h"
#include "host/unique_fd.h"

namespace packrat::archivers {
namespace {

bool ReadNames(const std::string& dir, std::vector<std::string>* names, std::string* err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *err = ErrnoMessage("read directory", dir);
    return false;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

bool ListBelow(const std::string& dir, const std::string& prefix, std::vector<std::string>* files,
               std::string* err) {
  std::vector<std::string> names;
  if (!ReadNames(dir, &names, err)) return false;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      *err = ErrnoMessage("inspect", path);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!ListBelow(path, prefix + name + "/", files, err)) return false;
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(prefix + name);
    } else {
      *err = "'" + path + "' is neither a regular file nor a directory";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ListFiles(const std::string& dir, std::vector<std::string>* files, std::string* err) {
  files->clear();
  if (!ListBelow(dir, "", files, err)) return false;
  std::sort(files->begin(), files->end());
  return true;
}

bool MoveTree(const std::string& from, const std::string& to, std::string* err) {
  std::vector<std::string> names;
  if (!ReadNames(from, &names, err)) return false;
  for (const std::string& name : names) {
    std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat s, t;
    if (::lstat(src.c_str(), &s) != 0) {
      *err = ErrnoMessage("inspect", src);
      return false;
    }
    bool dst_exists = ::lstat(dst.c_str(), &t) == 0;
    if (dst_exists && S_ISDIR(s.st_mode) && S_ISDIR(t.st_mode)) {
      if (!MoveTree(src, dst, err)) return false;
      continue;
    }
    if (dst_exists && (S_ISDIR(s.st_mode) || S_ISDIR(t.st_mode))) {
      *err = "cannot unpack '" + dst + "': a file and a directory of that name meet";
      return false;
    }
    if (::rename(src.c_str(), dst.c_str()) != 0) {
      *err = ErrnoMessage("move into place", dst);
      return false;
    }
  }
  return true;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    std::string ignored;
    ReadNames(path, &names, &ignored);
    for (const std::string& name : names) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool ReadWholeFile(const std::string& path, std::string* data, std::string* err) {
  host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *err = ErrnoMessage("open", path);
    return false;
  }
  data->clear();
  if (!host::ReadAll(fd.get(), data)) {
    *err = ErrnoMessage("read", path);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& data, int mode, std::string* err) {
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) {
    *err = ErrnoMessage("create", path);
    return false;
  }
  if (!host::WriteAll(fd.get(), data)) {
    *err = ErrnoMessage("write", path);
    return false;
  }
  if (::close(fd.Release()) != 0) {
    *err = ErrnoMessage("write", path);
    return false;
  }
  return true;
}

bool SyncFile(const std::string& path, std::string* err) {
  host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    *err = ErrnoMessage("write to the disk", path);
    return false;
  }
  return true;
}

void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  host::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace packrat::archivers
