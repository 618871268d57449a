#include "platform/fatal.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/screen.h"

namespace packrat {

int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return 2;          // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;           // path not found
    case EMFILE:
    case ENFILE: return 4;          // too many open files
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY: return 5;           // access denied
    case EBADF: return 6;           // invalid handle
    case ENOMEM: return 8;          // insufficient memory
    case EXDEV: return 17;          // not the same device
    case EPIPE: return 29;          // write fault
    case EEXIST: return 80;         // file exists
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return 101;        // disk write error
    default: return 31;             // general failure
  }
}

int DosErrorForPath(int err, const std::string& path) {
  if (err != ENOENT) return DosErrorFromErrno(err);
  // The host says ENOENT for both; DOS names a missing directory apart.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return 2;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}

std::string RuntimeErrorReport(int code, FatalSite site) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Runtime error %03d at %04X:%04X.", code, site.segment,
                site.offset);
  return buf;
}

void FatalStop(Screen& screen, int code, FatalSite site) {
  screen.WriteLine(RuntimeErrorReport(code, site));
  ::exit(code);
}

void FatalStopErrno(Screen& screen, int err, FatalSite site) {
  FatalStop(screen, DosErrorFromErrno(err), site);
}

}  // namespace packrat
