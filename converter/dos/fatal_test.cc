/*
 * Checks the errno mapping row by row and the exact layout of the report text; EIO has no case of
 * its own and so shows the default, 31.
 */
#include "converter/dos/fatal.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace packrat {
namespace {

TEST(Fatal, ErrnoToDosErrorTable) {
  struct {
    int err;
    int dos;
  } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},  {EPERM, 5},
      {EROFS, 5},  {EBADF, 6},   {ENOMEM, 8}, {EEXIST, 80},  {ENOSPC, 101}, {EFBIG, 101},
      {EPIPE, 29}, {EXDEV, 17},  {EIO, 31},
  };
  for (const auto& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << c.err;
}

// The code is decimal padded to three digits, the location upper-case hex padded to four.
TEST(Fatal, ReportFormat) {
  EXPECT_EQ(RuntimeErrorReport(2, {0x0002, 0x0003}), "Runtime error 002 at 0002:0003.");
  EXPECT_EQ(RuntimeErrorReport(203, {0x00AB, 0xCDEF}), "Runtime error 203 at 00AB:CDEF.");
}

}  // namespace
}  // namespace packrat
