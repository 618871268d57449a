#include "converter/dos/builtins.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/dos/dos_names.h"
#include "converter/dos/screen.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/fd_io.h"
#include "host/paths.h"
#include "host/printable.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

using host::WriteAll;

// "<program>: <what>[: <cause>]" on the builtin's error descriptor.
void Complain(int err_fd, std::string_view program, const std::string& what, int err) {
  std::string line = std::string(program) + ": " + what;
  if (err != 0) line += ": " + host::ErrorText(err);
  line += '\n';
  WriteAll(err_fd, line);
}

int BuiltinEcho(const std::vector<std::string>& args, StdFds fds) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  text += '\n';
  return WriteAll(fds.out, text) ? 0 : 1;
}

// COPY source [target]: one file, copied into the target directory under its
// own name (or to the target file), its modification time kept as DOS keeps
// the date. The source is taken literally: a found-file name may hold '*'.
int BuiltinCopy(const std::vector<std::string>& args, StdFds fds) {
  if (args.empty()) {
    Complain(fds.err, "copy", "required parameter missing", 0);
    return 1;
  }
  if (args.size() > 2) {
    Complain(fds.err, "copy", "too many parameters", 0);
    return 1;
  }
  const std::string& source = args[0];
  std::string target = args.size() == 2 ? args[1] : ".";

  // Non-blocking, so that a FIFO or a device put in the file's place cannot
  // hang the open; such a thing is refused before anything is read.
  host::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!in.valid() || ::fstat(in.get(), &st) != 0) {
    int e = errno;
    Complain(fds.err, "copy", "cannot open " + host::QuotedPrintable(source), e);
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    Complain(fds.err, "copy", "cannot copy " + host::QuotedPrintable(source) + ": not a regular file", 0);
    return 1;
  }
  if (::fcntl(in.get(), F_SETFL, 0) != 0) {
    int e = errno;
    Complain(fds.err, "copy", "cannot read " + host::QuotedPrintable(source), e);
    return 1;
  }
  struct stat tst;
  if (::stat(target.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode)) {
    target = host::JoinPath(target, host::LastComponent(source));
  }
  // O_NOFOLLOW: a planted link in the work directory must not redirect the
  // copy elsewhere. Not truncated on open: whether it is the source itself
  // is asked of the file opened, not of a name that may change in between.
  host::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                            st.st_mode & 0777));
  if (!out.valid() || ::fstat(out.get(), &tst) != 0) {
    int e = errno;
    Complain(fds.err, "copy", "cannot create " + host::QuotedPrintable(target), e);
    return 1;
  }
  if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
    Complain(fds.err, "copy", "cannot copy " + host::QuotedPrintable(source) + " onto itself", 0);
    return 1;
  }
  // Only a regular file has a length to cut (O_TRUNC ignores the rest).
  if (S_ISREG(tst.st_mode) && ::ftruncate(out.get(), 0) != 0) {
    int e = errno;
    Complain(fds.err, "copy", "cannot write " + host::QuotedPrintable(target), e);
    return 1;
  }
  auto fail = [&](const std::string& what, int e) {
    Complain(fds.err, "copy", what, e);
    out.Reset();
    ::unlink(target.c_str());
    return 1;
  };
  bool read_failed = false;
  if (!host::CopyAll(in.get(), out.get(), &read_failed)) {
    int e = errno;
    return fail((read_failed ? "cannot read " : "cannot write ") + host::QuotedPrintable(read_failed ? source : target), e);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) {
    int e = errno;
    return fail("cannot set the time of " + host::QuotedPrintable(target), e);
  }
  if (::close(out.Release()) != 0) {
    int e = errno;
    return fail("cannot write " + host::QuotedPrintable(target), e);
  }
  WriteAll(fds.out, "        1 file(s) copied\n");
  return 0;
}

// The answer to DEL's question, read from its input up to the line end.
bool ReadYes(int in_fd) {
  std::string line;
  char c;
  while (line.size() < 256) {
    ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  size_t first = line.find_first_not_of(" \t\r");
  return first != std::string::npos && host::AsciiLower(line[first]) == 'y';
}

// Deletes the files (never the directories) of `dir` whose names match
// `pattern` (nullptr: every file). Returns the number of failures; sets
// `*matched` when anything matched.
int DeleteFilesIn(const std::string& dir, const char* pattern, StdFds fds, bool* matched) {
  // O_NOFOLLOW: a link planted where the work directory should be must not
  // lead the clean-out into another directory.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    int e = errno;
    Complain(fds.err, "del", "cannot open directory " + host::QuotedPrintable(dir), e);
    return 1;
  }
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    int e = errno;
    Complain(fds.err, "del", "cannot read directory " + host::QuotedPrintable(dir), e);
    ::close(dfd);
    return 1;
  }
  std::vector<std::string> names;
  std::string lower_pattern = pattern != nullptr ? host::AsciiLowerCase(pattern) : "";
  while (struct dirent* e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (pattern != nullptr &&
        ::fnmatch(lower_pattern.c_str(), host::AsciiLowerCase(e->d_name).c_str(), 0) != 0) {
      continue;
    }
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    names.push_back(e->d_name);
  }
  // Unlinked after the scan: removing entries while reading the directory
  // may make readdir skip some.
  int failures = 0;
  for (const std::string& name : names) {
    if (::unlinkat(dfd, name.c_str(), 0) != 0) {
      int e = errno;
      Complain(fds.err, "del", "cannot delete " + host::QuotedPrintable(host::JoinPath(dir, name)), e);
      ++failures;
    }
  }
  ::closedir(d);
  *matched = !names.empty();
  return failures;
}

// DEL name...: a file; or, for "*.*" (or a directory), every file of the
// directory after a confirmation read from the input; or the files matching a
// pattern in the last component (letter case ignored).
int BuiltinDel(const std::vector<std::string>& args, StdFds fds) {
  if (args.empty()) {
    Complain(fds.err, "del", "required parameter missing", 0);
    return 1;
  }
  int status = 0;
  for (const std::string& arg : args) {
    std::string dir = host::DirName(arg);
    std::string last = host::LastComponent(arg);
    bool all = last == "*.*" || last == "*";
    if (!HasWildcard(last)) {
      struct stat st;
      if (::lstat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        all = true;
        dir = arg;
      } else {
        if (::unlink(arg.c_str()) != 0) {
          int e = errno;
          Complain(fds.err, "del", "cannot delete " + host::QuotedPrintable(arg), e);
          status = 1;
        }
        continue;
      }
    }
    if (all) {
      WriteAll(fds.out, "All files in directory will be deleted!\nAre you sure (Y/N)?");
      bool yes = ReadYes(fds.in);
      WriteAll(fds.out, "\n");
      if (!yes) {
        status = 1;
        continue;
      }
    }
    bool matched = false;
    if (DeleteFilesIn(dir, all ? nullptr : last.c_str(), fds, &matched) != 0) status = 1;
    if (!all && !matched) {
      Complain(fds.err, "del", "no file matches " + host::QuotedPrintable(arg), 0);
      status = 1;
    }
  }
  return status;
}

struct Builtin {
  const char* name;
  BuiltinFn fn;
};

constexpr Builtin kBuiltins[] = {
    {"copy", BuiltinCopy},
    {"del", BuiltinDel},
    {"echo", BuiltinEcho},
};

}  // namespace

BuiltinFn FindBuiltin(std::string_view lower_name) {
  for (const Builtin& b : kBuiltins) {
    if (lower_name == b.name) return b.fn;
  }
  return nullptr;
}

}  // namespace packrat
