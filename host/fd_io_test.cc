/*
 * Runs the whole transfers on real descriptors: a pipe fed by a forked child, then devices and a
 * directory that fail in known ways.
 */
#include "host/fd_io.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(FdIo, WholeTransfersThroughAPipeAndFailuresWithErrno) {
  // More than a pipe holds at once, so that the writes come back short.
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The writer needs its own process: once the pipe is full, it blocks until someone reads.
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    _exit(host::WriteAll(p[1], data) ? 0 : 1);
  }
  // With this write end still open, ReadAll would never see the end of the pipe.
  close(p[1]);
  std::string got = "kept:";
  EXPECT_TRUE(host::ReadAll(p[0], &got));
  close(p[0]);
  EXPECT_EQ(got, "kept:" + data);

  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_FALSE(host::WriteAll(full, "x"));
  EXPECT_EQ(errno, ENOSPC);

  int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  // Starts opposite to the expected value, to show that CopyAll sets it.
  bool read_failed = true;
  EXPECT_FALSE(host::CopyAll(zero, full, &read_failed));
  EXPECT_FALSE(read_failed);
  close(zero);
  close(full);

  int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  read_failed = false;
  EXPECT_FALSE(host::CopyAll(dir, null_fd, &read_failed));
  EXPECT_TRUE(read_failed);
  EXPECT_EQ(errno, EISDIR);
  close(dir);
  close(null_fd);
}

}  // namespace
