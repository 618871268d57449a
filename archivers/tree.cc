#include "archivers/tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/errors.h"
#include "host/paths.h"
#include "host/unique_fd.h"

namespace packrat::archivers {
namespace {

bool ReadNames(const std::string& dir, std::vector<std::string>* names, std::string* err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *err = host::ErrnoMessage("read directory", dir);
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
      *err = host::ErrnoMessage("inspect", path);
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

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open directory `fd` but "." and "..", read through a
// descriptor of its own from the start (a duplicate shares the offset where
// an earlier read of `fd` stopped). false when it cannot be read.
bool ReadNamesAt(int fd, std::vector<std::string>* names) {
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = own < 0 ? nullptr : ::fdopendir(own);
  if (d == nullptr) {
    if (own >= 0) ::close(own);
    return false;
  }
  ::rewinddir(d);
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  ::closedir(d);
  return true;
}

// The directory `name` in `parent`, opened without following a link. A
// back-end may give a directory the mode an archive stored for it; one its
// owner may not read is opened for the owner first.
host::UniqueFd OpenDirAt(int parent, const char* name) {
  host::UniqueFd fd(::openat(parent, name, kDirFlags));
  if (!fd.valid() && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    fd = host::UniqueFd(::openat(parent, name, kDirFlags));
  }
  return fd;
}

bool RemoveAt(int parent, const char* name);

// Removes everything in the open directory `fd`; with `keep_dirs`, the
// directories directly in it are emptied and kept. Every name is taken
// relative to a held directory and no link is followed, so an entry swapped
// meanwhile is at worst removed as what it has become. Whether nothing is
// left but the kept directories. The trees cleared here are in our own
// private directories: one the owner may not write is opened for it.
bool ClearAt(int fd, bool keep_dirs) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  }
  std::vector<std::string> names;
  if (!ReadNamesAt(fd, &names)) return false;
  bool clear = true;
  for (const std::string& name : names) {
    if (keep_dirs && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      host::UniqueFd dir = OpenDirAt(fd, name.c_str());
      clear = dir.valid() && ClearAt(dir.get(), false) && clear;
    } else {
      clear = RemoveAt(fd, name.c_str()) && clear;
    }
  }
  return clear;
}

// Removes the entry `name` of the open directory `parent`, a directory with
// all below it. Whether it is gone.
bool RemoveAt(int parent, const char* name) {
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0;
  host::UniqueFd dir = OpenDirAt(parent, name);
  if (dir.valid()) ClearAt(dir.get(), false);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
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
      *err = host::ErrnoMessage("inspect", src);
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
      *err = host::ErrnoMessage("move into place", dst);
      return false;
    }
  }
  return true;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return host::JoinPath(buf, path);
}

void EmptyDir(const std::string& dir) {
  host::UniqueFd fd(::open(dir.c_str(), kDirFlags));
  if (fd.valid()) ClearAt(fd.get(), false);
}

bool MakeOrTakeDir(const std::string& path, std::string* err) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *err = host::ErrnoMessage("make", path);
  return false;
}

ScratchDir::~ScratchDir() {
  if (!fd_.valid()) return;
  ClearAt(fd_.get(), reused_);
  if (!reused_) ::rmdir(path_.c_str());
}

bool ScratchDir::Reuse(const std::string& dir, std::string* err) {
  host::UniqueFd fd(::open(dir.c_str(), kDirFlags));
  if (!fd.valid()) {
    *err = "cannot use the scratch directory '" + dir + "': not a directory";
    return false;
  }
  // What an earlier use could not remove must not reach this one's archive.
  if (!ClearAt(fd.get(), true)) {
    *err = "cannot empty the scratch directory '" + dir + "'";
    return false;
  }
  fd_ = std::move(fd);
  path_ = dir;
  reused_ = true;
  return true;
}

bool ScratchDir::Make(const std::string& parent, std::string* err) {
  std::string templ = host::JoinPath(parent, ".packrat-XXXXXX");
  if (::mkdtemp(templ.data()) == nullptr) {
    *err = host::ErrnoMessage("make a scratch directory in", parent);
    return false;
  }
  fd_ = host::UniqueFd(::open(templ.c_str(), kDirFlags));
  if (!fd_.valid()) {
    *err = host::ErrnoMessage("open", templ);
    ::rmdir(templ.c_str());
    return false;
  }
  path_ = templ;
  return true;
}

bool SyncFile(const std::string& path, std::string* err) {
  host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    *err = host::ErrnoMessage("write to the disk", path);
    return false;
  }
  return true;
}

void SyncDirectoryOf(const std::string& path) {
  host::UniqueFd fd(
      ::open(host::DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace packrat::archivers
