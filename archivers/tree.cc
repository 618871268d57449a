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

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A back-end may give a directory the mode an archive stored for it;
    // entries go only from one that the owner may read and write. The
    // trees removed here are in our own private directories.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::vector<std::string> names;
    std::string ignored;
    ReadNames(path, &names, &ignored);
    for (const std::string& name : names) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return host::JoinPath(buf, path);
}

void EmptyDir(const std::string& dir) {
  std::vector<std::string> names;
  std::string ignored;
  ReadNames(dir, &names, &ignored);
  for (const std::string& name : names) RemoveTree(dir + "/" + name);
}

bool MakeOrTakeDir(const std::string& path, std::string* err) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *err = host::ErrnoMessage("make", path);
  return false;
}

namespace {

// Empties `dir` but for the directories directly in it, which are emptied.
void EmptyKeepingDirs(const std::string& dir) {
  std::vector<std::string> names;
  std::string ignored;
  ReadNames(dir, &names, &ignored);
  for (const std::string& name : names) {
    std::string entry = dir + "/" + name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EmptyDir(entry);
    } else {
      ::unlink(entry.c_str());
    }
  }
}

// Whether `dir` holds nothing but empty directories.
bool OnlyEmptyDirs(const std::string& dir) {
  std::vector<std::string> names;
  std::string ignored;
  if (!ReadNames(dir, &names, &ignored)) return false;
  for (const std::string& name : names) {
    std::string entry = dir + "/" + name;
    std::vector<std::string> inside;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ReadNames(entry, &inside, &ignored) ||
        !inside.empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  if (reused_) {
    EmptyKeepingDirs(path_);
  } else {
    RemoveTree(path_);
  }
}

bool ScratchDir::Reuse(const std::string& dir, std::string* err) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = "cannot use the scratch directory '" + dir + "': not a directory";
    return false;
  }
  // What an earlier use could not remove must not reach this one's archive.
  if (!OnlyEmptyDirs(dir)) {
    EmptyKeepingDirs(dir);
    if (!OnlyEmptyDirs(dir)) {
      *err = "cannot empty the scratch directory '" + dir + "'";
      return false;
    }
  }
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
