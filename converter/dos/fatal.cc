#include "converter/dos/fatal.h"

#include <errno.h>

#include <cstdio>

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

std::string RuntimeErrorReport(int code, FatalSite site) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Runtime error %03d at %04X:%04X.", code, site.segment,
                site.offset);
  return buf;
}

}  // namespace packrat
