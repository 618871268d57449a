#include "converter/driver/workfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/ascii.h"
#include "host/fd_io.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

using host::EqualIgnoringCase;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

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
      std::string inner_path = Join(path, inner);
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
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) subdirs.push_back(Join(path, name));
  }
  ::closedir(d);
  for (const std::string& sub : subdirs) OpenUp(sub);
}

}  // namespace

std::string WorkDirectoryProblem(const std::string& dir, const std::string& name,
                                 const std::string& inner) {
  // The commands name the work directory in DOS letter case ("convert.tmp");
  // the interpreter takes an entry of another case only when there is no
  // exact one, so a second spelling beside ours would be ambiguous.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "the directory cannot be read";
  std::string other;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry != name && EqualIgnoringCase(entry, name)) {
      other = std::string(entry);
      break;
    }
  }
  ::closedir(d);
  if (!other.empty()) return "'" + Join(dir, other) + "' stands beside the work directory '" + Join(dir, name) + "'";

  std::string path = Join(dir, name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return "'" + path + "' is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "'" + path + "' is no directory";
  std::string what;
  if (!HoldsOnlyInner(path, inner, &what)) return "work directory '" + path + "' " + what;
  return "";
}

std::string CommentFileProblem() {
  struct stat st;
  if (::lstat(kCommentFile, &st) != 0) return "";
  std::string name = std::string("'") + kCommentFile + "'";
  if (S_ISLNK(st.st_mode)) return name + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return name + " is no regular file";
  if (st.st_nlink > 1) return name + " is a second name of another file";
  return "";
}

bool WriteCommentFile(const std::string& comment, int* err_no) {
  // Non-blocking, so that a FIFO put there meanwhile cannot hang the run.
  host::UniqueFd fd(
      ::open(kCommentFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    *err_no = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd.get(), F_SETFL, 0) != 0) {
    *err_no = EEXIST;
    return false;
  }
  // One line as DOS text files have it.
  if (!host::WriteAll(fd.get(), comment + "\r\n")) {
    *err_no = errno;
    return false;
  }
  if (::close(fd.Release()) != 0) {
    *err_no = errno;
    return false;
  }
  return true;
}

bool EmptyDirectory(const std::string& dir, const std::string& keep) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name(e->d_name);
    if (name == "." || name == ".." || (!keep.empty() && name == keep)) continue;
    names.push_back(name);
  }
  ::closedir(d);
  bool ok = true;
  for (const std::string& name : names) {
    std::string path = Join(dir, name);
    OpenUp(path);
    std::error_code ec;
    // remove_all does not follow links: a link is removed, not its target.
    std::filesystem::remove_all(path, ec);
    if (ec) ok = false;
  }
  return ok;
}

std::string_view ExtensionOf(std::string_view entry) {
  size_t slash = entry.rfind('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = entry.rfind('.');
  if (dot == std::string_view::npos || dot <= start) return {};
  return entry.substr(dot);
}

std::string BaseNameOf(const std::string& entry) {
  std::string_view ext = ExtensionOf(entry);
  return entry.substr(0, entry.size() - ext.size());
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
