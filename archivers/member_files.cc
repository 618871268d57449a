/*
 * Puts unpacked members under a root directory by plain path calls. Creating and placing a file
 * both run MakeMemberDirs first, so the parents exist before the open or rename. SetMemberTime
 * makes nothing, so the member must already be there.
 */
#include "archivers/member_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/errors.h"

namespace packrat::archivers {

bool MakeMemberDirs(const std::string& root, const std::string& name, bool whole, std::string* err) {
  // Without `whole` the last slash bounds the walk: "a/b/c.txt" gives stop 3, so "a" and "a/b" are
  // made. A name with no slash needs no directory.
  size_t stop = whole ? name.size() : name.rfind('/');
  if (stop == std::string::npos || stop == 0) return true;
  std::string path = root;
  size_t start = 0;
  while (start < stop) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos || slash > stop) slash = stop;
    // Doubled slashes give an empty part, which is skipped.
    if (slash > start) {
      path += '/';
      path.append(name, start, slash - start);
      if (::mkdir(path.c_str(), 0777) != 0) {
        // EEXIST is the normal case for a shared parent. errno is tested before lstat can
        // overwrite it, and lstat, unlike stat, rejects a link that leads to a directory.
        struct stat st;
        if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          *err = "member '" + name + "' needs '" + name.substr(0, slash) +
                 "' as a directory, which another member is as a file";
          return false;
        }
      }
    }
    start = slash + 1;
  }
  return true;
}

bool CreateMemberFile(const std::string& root, const std::string& name, host::UniqueFd* fd,
                      std::string* err) {
  if (!MakeMemberDirs(root, name, false, err)) return false;
  std::string path = root + "/" + name;
  *fd = host::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd->valid()) {
    *err = host::ErrnoMessage("create", path);
    return false;
  }
  return true;
}

bool PlaceMemberFile(const std::string& root, const std::string& name, const std::string& from,
                     std::string* err) {
  if (!MakeMemberDirs(root, name, false, err)) return false;
  std::string path = root + "/" + name;
  // rename replaces an existing file in one step, but only within one file system.
  if (::rename(from.c_str(), path.c_str()) != 0) {
    *err = host::ErrnoMessage("move into place", path);
    return false;
  }
  return true;
}

bool SetMemberTime(const std::string& root, const std::string& name, const struct timespec& when,
                   std::string* err) {
  std::string path = root + "/" + name;
  struct timespec times[2] = {when, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = host::ErrnoMessage("set the time of", path);
    return false;
  }
  return true;
}

}  // namespace packrat::archivers
