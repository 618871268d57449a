#include "converter/driver/job_channel.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/errors.h"
#include "host/listing.h"

namespace packrat {

// A request: a header of two 64-bit numbers in the host's order, the file's
// index in the found list and the length of the changes, then the changes,
// each '+' (made) or '-' (erased), a path and a NUL byte. The captures travel
// as SCM_RIGHTS with the request's first bytes: the screen, then the output
// when there is one. A report: the JobReport's bytes (both ends are one
// program).
namespace {

struct RequestHeader {
  uint64_t index;
  uint64_t changes_size;
};

// A request larger than this is taken for a broken one.
constexpr uint64_t kMaxChanges = uint64_t{1} << 30;

// Reads up to `n` bytes, fewer only at the end or on an error.
size_t ReadFully(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool SendFully(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string ListingLog::Since(size_t from) const {
  std::string changes;
  for (size_t i = from > base_ ? from - base_ : 0; i < entries_.size(); ++i) {
    changes += entries_[i];
    changes += '\0';
  }
  return changes;
}

void ListingLog::TrimBefore(size_t pos) {
  while (base_ < pos && !entries_.empty()) {
    entries_.pop_front();
    ++base_;
  }
}

void ApplyListingChanges(std::string_view changes, host::DirListings* listings) {
  while (!changes.empty()) {
    size_t end = changes.find('\0');
    if (end == std::string_view::npos) end = changes.size();
    std::string path(changes.substr(1, end == 0 ? 0 : end - 1));
    if (changes[0] == '+') listings->Added(path);
    if (changes[0] == '-') listings->Removed(path);
    changes.remove_prefix(end == changes.size() ? end : end + 1);
  }
}

bool MakeJobChannel(host::UniqueFd* run_end, host::UniqueFd* job_end) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  run_end->Reset(ends[0]);
  job_end->Reset(ends[1]);
  return true;
}

bool SendJobRequest(int fd, size_t index, int screen_fd, int output_fd, std::string_view changes) {
  RequestHeader header = {index, changes.size()};
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message += changes;
  int fds[2] = {screen_fd, output_fd};
  size_t nfds = output_fd >= 0 ? 2 : 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  memset(control, 0, sizeof control);
  struct iovec iov = {message.data(), message.size()};
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
  struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(nfds * sizeof(int));
  memcpy(CMSG_DATA(cmsg), fds, nfds * sizeof(int));
  ssize_t sent;
  while ((sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent <= 0) return false;
  // The descriptors went with the first bytes; the rest follows plainly.
  return SendFully(fd, message.data() + sent, message.size() - static_cast<size_t>(sent));
}

bool ReceiveJobRequest(int fd, JobRequest* request, std::string* err) {
  RequestHeader header;
  alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  struct iovec iov = {&header, sizeof header};
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got == 0) {
    err->clear();
    return false;
  }
  if (got < 0) {
    *err = host::ErrnoMessage("read a request from", "the run");
    return false;
  }
  request->screen.Reset();
  request->output.Reset();
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t k = 0; k < n; ++k) {
      int received;
      memcpy(&received, CMSG_DATA(c) + k * sizeof(int), sizeof received);
      host::UniqueFd& slot = !request->screen.valid() ? request->screen : request->output;
      if (slot.valid()) {
        ::close(received);  // more than a request carries
      } else {
        slot.Reset(received);
      }
    }
  }
  size_t have = static_cast<size_t>(got);
  char* rest = reinterpret_cast<char*>(&header);
  if (have < sizeof header) have += ReadFully(fd, rest + have, sizeof header - have);
  if (have < sizeof header || !request->screen.valid() || (msg.msg_flags & MSG_CTRUNC) != 0 ||
      header.changes_size > kMaxChanges) {
    *err = "a broken request from the run";
    return false;
  }
  request->index = static_cast<size_t>(header.index);
  request->changes.resize(static_cast<size_t>(header.changes_size));
  if (ReadFully(fd, request->changes.data(), request->changes.size()) < request->changes.size()) {
    *err = "a broken request from the run";
    return false;
  }
  return true;
}

bool SendJobReport(int fd, const JobReport& report) {
  return SendFully(fd, reinterpret_cast<const char*>(&report), sizeof report);
}

bool ReceiveJobReport(int fd, JobReport* report) {
  return ReadFully(fd, reinterpret_cast<char*>(report), sizeof *report) == sizeof *report;
}

}  // namespace packrat
