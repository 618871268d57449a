#include "converter/finder/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "converter/finder/wildcard.h"
#include "host/paths.h"

namespace packrat {
namespace {

// Whether the entry is a regular file, from the type readdir gives; stat only
// where it says nothing (unknown type) or the entry is a link.
bool IsRegularFile(int dir_fd, const struct dirent* e) {
#ifdef DT_UNKNOWN
  if (e->d_type == DT_REG) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
#endif
  struct stat st;
  if (::fstatat(dir_fd, e->d_name, &st, 0) != 0) return false;  // a dangling link
  return S_ISREG(st.st_mode);
}

}  // namespace

int SearchFiles(std::string_view pattern, FoundList* list) {
  list->clear();
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return -1;  // removed under us, say
  DIR* d = ::opendir(".");
  if (d == nullptr) return -1;
  int dir_fd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!DosMatch(pattern, name) || !IsRegularFile(dir_fd, e)) continue;
    list->push_back(host::JoinPath(cwd, e->d_name));
  }
  ::closedir(d);
  return list->empty() ? -1 : static_cast<int>(list->size());
}

}  // namespace packrat
