/*
 * Repeats the POSIX read and write calls until the data is done or a call fails. Both whole writes
 * share WriteLoop, and CopyAll hands each block it reads to WriteAll, so a short write is
 * completed before the next read. On failure the caller finds the cause in errno.
 */
#include "host/fd_io.h"

#include <errno.h>
#include <unistd.h>

namespace host {

namespace {

// The one write loop: at the file offset, or with `at` given at *at (pwrite,
// the file offset left alone).
bool WriteLoop(int fd, std::string_view bytes, const long long* at) {
  long long offset = at != nullptr ? *at : 0;
  while (!bytes.empty()) {
    ssize_t n = at != nullptr ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset))
                              : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, so an older value would be taken for the cause.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    // Matters to pwrite alone: of 10 bytes at 100, 4 taken leave 6 for 104.
    offset += n;
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) { return WriteLoop(fd, bytes, nullptr); }

bool PwriteAll(int fd, std::string_view bytes, long long offset) { return WriteLoop(fd, bytes, &offset); }

bool ReadAll(int fd, std::string* data) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    data->append(buf, static_cast<size_t>(n));
  }
}

bool CopyAll(int from, int to, bool* read_failed) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *read_failed = true;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(to, std::string_view(buf, static_cast<size_t>(n)))) {
      *read_failed = false;
      return false;
    }
  }
}

}  // namespace host
