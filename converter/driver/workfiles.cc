#include "converter/driver/workfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/ascii.h"
#include "host/errors.h"
#include "host/fd_io.h"
#include "host/paths.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

// Whether `path` is a real directory with no entry but an empty real
// directory named `inner` (when `inner` is given).
bool HoldsOnlyInner(const std::string& path, const std::string& inner, std::string* what) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    *what = "cannot be read";
    return false;
  }
  bool ok = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!inner.empty() && name == inner) {
      std::string inner_path = host::JoinPath(path, inner);
      struct stat st;
      if (::lstat(inner_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *what = "holds '" + inner + "', which is no directory";
        ok = false;
        break;
      }
      std::string inner_what;
      if (!HoldsOnlyInner(inner_path, "", &inner_what)) {
        *what = "holds files in '" + inner + "'";
        ok = false;
        break;
      }
      continue;
    }
    *what = "is not empty";
    ok = false;
    break;
  }
  ::closedir(d);
  return ok;
}

// Gives the owner the rights to empty every real directory below and at
// `path` (archives carry read-only directories); links are not followed.
void OpenUp(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return;
  std::vector<std::string> subdirs;
  while (struct dirent* e = ::readdir(d)) {
    std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) subdirs.push_back(host::JoinPath(path, name));
  }
  ::closedir(d);
  for (const std::string& sub : subdirs) OpenUp(sub);
}

}  // namespace

bool CheckWorkDirectory(const std::string& dir, const std::string& name, const std::string& inner,
                        std::string* err) {
  // The commands name the work directory in DOS letter case ("convert.tmp");
  // the interpreter takes an entry of another case only when there is no
  // exact one, so a second spelling beside ours would be ambiguous.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    *err = "the directory cannot be read";
    return false;
  }
  std::string other;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry != name && host::EqualIgnoringCase(entry, name)) {
      other = std::string(entry);
      break;
    }
  }
  ::closedir(d);
  std::string path = host::JoinPath(dir, name);
  if (!other.empty()) {
    // Named first: a literal prepended to a temporary string gives GCC 12 a
    // false -Wrestrict at -O3.
    const std::string stray = host::JoinPath(dir, other);
    *err = "'" + stray + "' stands beside the work directory '" + path + "'";
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  std::string what;
  if (S_ISLNK(st.st_mode)) {
    *err = "'" + path + "' is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    *err = "'" + path + "' is no directory";
  } else if (!HoldsOnlyInner(path, inner, &what)) {
    *err = "work directory '" + path + "' " + what;
  } else {
    return true;
  }
  return false;
}

bool CheckCommentFile(std::string* err) {
  struct stat st;
  if (::lstat(kCommentFile, &st) != 0) return true;
  std::string name = std::string("'") + kCommentFile + "'";
  if (S_ISLNK(st.st_mode)) {
    *err = name + " is a symbolic link";
  } else if (!S_ISREG(st.st_mode)) {
    *err = name + " is no regular file";
  } else if (st.st_nlink > 1) {
    *err = name + " is a second name of another file";
  } else {
    return true;
  }
  return false;
}

namespace {

// Fills `*err` for `what` failing on the comment file with errno `cause`,
// and leaves errno at that cause for the caller's stop.
bool CommentFileFailed(const char* what, int cause, std::string* err) {
  *err = host::ErrnoMessage(what, kCommentFile, cause);
  errno = cause;
  return false;
}

}  // namespace

bool WriteCommentFile(const std::string& comment, std::string* err) {
  // Non-blocking, so that a FIFO put there meanwhile cannot hang the run.
  host::UniqueFd fd(
      ::open(kCommentFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd.valid()) return CommentFileFailed("create", errno, err);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd.get(), F_SETFL, 0) != 0) {
    // Something else took the name between the check and the open.
    fd.Reset();
    return CommentFileFailed("create", EEXIST, err);
  }
  // One line as DOS text files have it.
  if (!host::WriteAll(fd.get(), comment + "\r\n")) {
    int cause = errno;
    fd.Reset();
    return CommentFileFailed("write", cause, err);
  }
  if (::close(fd.Release()) != 0) return CommentFileFailed("close", errno, err);
  return true;
}

bool EmptyDirectory(const std::string& dir, const std::string& keep, std::string* err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *err = host::ErrnoMessage("read", dir);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name(e->d_name);
    if (name == "." || name == ".." || (!keep.empty() && name == keep)) continue;
    names.push_back(name);
  }
  ::closedir(d);
  bool ok = true;
  for (const std::string& name : names) {
    std::string path = host::JoinPath(dir, name);
    OpenUp(path);
    std::error_code ec;
    // remove_all does not follow links: a link is removed, not its target.
    std::filesystem::remove_all(path, ec);
    if (ec && ok) *err = host::ErrnoMessage("remove", path, ec.value());
    if (ec) ok = false;
  }
  return ok;
}

std::string_view ExtensionOf(std::string_view entry) {
  std::string_view name = entry.substr(entry.size() - host::LastComponent(entry).size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string WithoutExtension(const std::string& entry) {
  return entry.substr(0, entry.size() - ExtensionOf(entry).size());
}

FileState StateOf(const std::string& path) {
  FileState s;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.mode = st.st_mode;
  return s;
}

bool SameFile(const FileState& a, const FileState& b) {
  return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

bool WrittenSince(const FileState& before, const FileState& after) {
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.dev != after.dev || before.ino != after.ino || before.size != after.size ||
         before.mtime.tv_sec != after.mtime.tv_sec || before.mtime.tv_nsec != after.mtime.tv_nsec;
}

}  // namespace packrat
