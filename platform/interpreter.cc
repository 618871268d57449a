#include "platform/interpreter.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ascii.h"
#include "platform/fd_io.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace packrat {
namespace {

using host::WriteAll;

using host::EqualIgnoringCase;

std::string LowerCase(std::string_view s) { return host::AsciiLowerCase(s); }

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entry of `dir` that equals `name` but for letter case; "" when none.
// Several candidates (possible on a case-sensitive host): the smallest in
// byte order, so that the choice does not depend on the directory's order.
void Complain(int err_fd, std::string_view program, const std::string& what, int err) {
  std::string line = std::string(program) + ": " + what;
  if (err != 0) line += std::string(": ") + strerror(err);
  line += '\n';
  WriteAll(err_fd, line);
}

std::string Quoted(const std::string& name) { return "'" + Printable(name) + "'"; }

// --- Builtins: COPY, DEL, ECHO. Arguments are host paths already. ---

using BuiltinFn = int (*)(const std::vector<std::string>& args, StdFds fds);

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

  host::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in.valid() || ::fstat(in.get(), &st) != 0) {
    int e = errno;
    Complain(fds.err, "copy", "cannot open " + Quoted(source), e);
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    Complain(fds.err, "copy", "cannot copy " + Quoted(source) + ": not a regular file", 0);
    return 1;
  }
  struct stat tst;
  if (::stat(target.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode)) {
    target = Join(target, LastComponent(source));
  }
  if (::stat(target.c_str(), &tst) == 0 && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
    Complain(fds.err, "copy", "cannot copy " + Quoted(source) + " onto itself", 0);
    return 1;
  }
  // O_NOFOLLOW: a planted link in the work directory must not redirect the
  // copy elsewhere.
  host::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                            st.st_mode & 0777));
  if (!out.valid()) {
    int e = errno;
    Complain(fds.err, "copy", "cannot create " + Quoted(target), e);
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
    return fail((read_failed ? "cannot read " : "cannot write ") + Quoted(read_failed ? source : target), e);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) {
    int e = errno;
    return fail("cannot set the time of " + Quoted(target), e);
  }
  if (::close(out.Release()) != 0) {
    int e = errno;
    return fail("cannot write " + Quoted(target), e);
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
    Complain(fds.err, "del", "cannot open directory " + Quoted(dir), e);
    return 1;
  }
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    int e = errno;
    Complain(fds.err, "del", "cannot read directory " + Quoted(dir), e);
    ::close(dfd);
    return 1;
  }
  std::vector<std::string> names;
  std::string lower_pattern = pattern != nullptr ? LowerCase(pattern) : "";
  while (struct dirent* e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (pattern != nullptr &&
        ::fnmatch(lower_pattern.c_str(), LowerCase(e->d_name).c_str(), 0) != 0) {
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
      Complain(fds.err, "del", "cannot delete " + Quoted(Join(dir, name)), e);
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
    size_t slash = arg.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : arg.substr(0, slash));
    std::string last = slash == std::string::npos ? arg : arg.substr(slash + 1);
    bool all = last == "*.*" || last == "*";
    if (!HasWildcard(last)) {
      struct stat st;
      if (::lstat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        all = true;
        dir = arg;
      } else {
        if (::unlink(arg.c_str()) != 0) {
          int e = errno;
          Complain(fds.err, "del", "cannot delete " + Quoted(arg), e);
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
      Complain(fds.err, "del", "no file matches " + Quoted(arg), 0);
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

// An anonymous file that holds one stage's output for the next stage: the
// pipe, run stage after stage as the DOS interpreter runs it, so that no
// stage can block on a full pipe and builtins need no thread of their own.
host::UniqueFd MakePipeFile() {
#ifdef __linux__
  int fd = ::memfd_create("packrat-pipe", MFD_CLOEXEC);
  if (fd >= 0) return host::UniqueFd(fd);
#endif
  const char* tmp = ::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/packrat-pipe.XXXXXX";
  int fd2 = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd2 >= 0) ::unlink(tmpl.c_str());
  return host::UniqueFd(fd2);
}

bool IsNul(const Word& word) { return word.is_dos_name() && EqualIgnoringCase(word.text(), "nul"); }

std::string HostForm(const Word& word, DosNameMemo* memo) {
  if (IsNul(word)) return "/dev/null";
  return word.is_dos_name() ? MapDosName(word.text(), memo) : word.text();
}

// A directory by its device and inode: the same whatever path leads to it.
std::string DirectoryKey(const std::string& dir) {
  struct stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

std::string Command::Render() const {
  if (stages.empty()) return "";
  std::string text = "/C ";
  for (size_t i = 0; i < stages.size(); ++i) {
    const SimpleCommand& stage = stages[i];
    if (i > 0) text += " | ";
    text += stage.program;
    for (const Word& arg : stage.args) {
      text += ' ';
      text += arg.text();
    }
    if (stage.input) text += " <" + stage.input->text();
    if (stage.output) text += " >" + stage.output->text();
  }
  return text;
}

const std::string* DosNameMemo::Find(const std::string& dir_key, std::string_view part) const {
  auto it = entries_.find(dir_key + "/" + LowerCase(std::string(part)));
  return it == entries_.end() ? nullptr : &it->second;
}

void DosNameMemo::Remember(const std::string& dir_key, std::string_view part, const std::string& entry) {
  entries_[dir_key + "/" + LowerCase(std::string(part))] = entry;
}

std::string MapDosName(std::string_view dos, DosNameMemo* memo) {
  std::string path;
  size_t start = 0;
  if (!dos.empty() && dos[0] == '\\') {
    path = "/";
    start = 1;
  }
  bool pattern_seen = false;
  bool first = true;
  while (start <= dos.size()) {
    size_t end = dos.find('\\', start);
    if (end == std::string_view::npos) end = dos.size();
    std::string_view part = dos.substr(start, end - start);
    std::string chosen(part);
    pattern_seen = pattern_seen || HasWildcard(part);
    if (!pattern_seen && !part.empty() && part != "." && part != "..") {
      struct stat st;
      if (::lstat(Join(path, part).c_str(), &st) != 0) {
        std::string key = memo != nullptr ? DirectoryKey(path) : "";
        const std::string* known = key.empty() ? nullptr : memo->Find(key, part);
        if (known != nullptr && ::lstat(Join(path, *known).c_str(), &st) == 0) {
          chosen = *known;
        } else {
          std::string other = host::FindEntryIgnoringCase(path, part);
          if (!other.empty()) chosen = other;
          if (!other.empty() && !key.empty()) memo->Remember(key, part, other);
        }
      }
    }
    if (!first && (path.empty() || path.back() != '/')) path += '/';
    path += chosen;
    first = false;
    start = end + 1;
  }
  return path;
}

Interpreter::Interpreter(Screen& screen, std::string archiver_dir, std::vector<std::string> path_dirs,
                         char** envp, StdFds fds)
    : screen_(screen),
      // A relative archiver directory would be looked up from wherever the
      // run stands, the work directory included: never.
      archiver_dir_(!archiver_dir.empty() && archiver_dir[0] == '/' ? std::move(archiver_dir) : ""),
      path_dirs_(std::move(path_dirs)),
      envp_(envp),
      fds_(fds) {}

// The one place where a name becomes a program: builtins first, as in the
// DOS interpreter, then the archiver directory, then PATH.
const Interpreter::Resolved& Interpreter::Resolve(const std::string& program) {
  std::string key = LowerCase(program);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  Resolved r;
  for (size_t i = 0; i < std::size(kBuiltins); ++i) {
    if (key == kBuiltins[i].name) {
      r.kind = Resolved::kBuiltin;
      r.builtin = static_cast<int>(i);
    }
  }
  if (r.kind == Resolved::kMissing && !archiver_dir_.empty()) {
    r.path = host::FindProgram(program, {archiver_dir_}, /*ignore_case=*/true);
    r.in_archiver_dir = !r.path.empty();
  }
  if (r.kind == Resolved::kMissing && r.path.empty()) {
    r.path = host::FindProgram(program, path_dirs_, /*ignore_case=*/true);
  }
  if (!r.path.empty()) r.kind = Resolved::kProgram;
  return cache_.emplace(key, std::move(r)).first->second;
}

int Interpreter::RunStage(const SimpleCommand& stage, StdFds fds) {
  const Resolved& r = Resolve(stage.program);
  if (r.kind == Resolved::kMissing) {
    screen_.WriteLine("Bad command or file name");
    return host::kStatusNotFound;
  }
  // Redirections are opened here, close-on-exec, and reach the child only as
  // its descriptors 0 and 1.
  host::UniqueFd in, out;
  if (stage.input) {
    std::string name = HostForm(*stage.input, &dos_names_);
    in.Reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
      int e = errno;
      screen_.WriteLine("cannot open " + Quoted(name) + " for input: " + strerror(e));
      return 1;
    }
    fds.in = in.get();
  }
  if (stage.output) {
    std::string name = HostForm(*stage.output, &dos_names_);
    out.Reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) {
      int e = errno;
      screen_.WriteLine("cannot create " + Quoted(name) + " for output: " + strerror(e));
      return 1;
    }
    fds.out = out.get();
  }
  std::vector<std::string> args;
  args.reserve(stage.args.size());
  for (const Word& w : stage.args) args.push_back(HostForm(w, &dos_names_));

  if (r.kind == Resolved::kBuiltin) return kBuiltins[r.builtin].fn(args, fds);

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(stage.program);
  argv.insert(argv.end(), args.begin(), args.end());
  if (r.in_archiver_dir) {
    auto prog = in_process_.find(LowerCase(stage.program));
    if (prog != in_process_.end()) return prog->second(argv, fds);
  }
  host::SpawnSpec spec;
  spec.path = r.path;
  spec.argv = std::move(argv);
  spec.envp = envp_;
  spec.stdin_fd = fds.in;
  spec.stdout_fd = fds.out;
  spec.stderr_fd = fds.err;
  spec.sh_fallback_for_scripts = false;  // no shell, ever
  std::string err;
  int status = host::RunAndWait(spec, &err);
  if (!err.empty()) screen_.WriteLine(err);
  return status;
}

int Interpreter::Run(const Command& command) {
  if (command.stages.empty()) return host::kStatusNotFound;
  int status = 0;
  host::UniqueFd piped;  // the previous stage's output, rewound
  for (size_t i = 0; i < command.stages.size(); ++i) {
    StdFds fds = fds_;
    host::UniqueFd input = std::move(piped);
    if (input.valid()) fds.in = input.get();
    bool last = i + 1 == command.stages.size();
    if (!last) {
      piped = MakePipeFile();
      if (!piped.valid()) {
        screen_.WriteLine(std::string("cannot make a pipe file: ") + strerror(errno));
        return 1;
      }
      fds.out = piped.get();
    }
    status = RunStage(command.stages[i], fds);
    if (!last) ::lseek(piped.get(), 0, SEEK_SET);
  }
  return status;
}

std::string DefaultArchiverDir(const char* argv0, char** envp) {
  std::string dir = LookupEnvironment(envp != nullptr ? envp : environ, "PACKRAT_ARCHIVERS", PATH_MAX);
  if (!dir.empty()) {
    char real[PATH_MAX];
    struct stat st;
    if (::realpath(dir.c_str(), real) != nullptr && ::stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
      return real;
    }
  }
  std::string exe;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    exe.assign(buf, static_cast<size_t>(n));
  } else if (argv0 != nullptr && *argv0 != '\0') {
    std::string found = argv0;
    if (found.find('/') == std::string::npos) {
      std::string path = LookupEnvironment(envp != nullptr ? envp : environ, "PATH", 65536);
      found = host::FindProgram(found, host::AbsolutePathDirs(path.c_str()), false);
    }
    if (!found.empty() && ::realpath(found.c_str(), buf) != nullptr) exe = buf;
  }
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  std::string bin = exe.substr(0, slash);  // the executable's directory
  size_t up = bin.rfind('/');
  std::string prefix = up == std::string::npos ? "" : bin.substr(0, up);
  return prefix + "/libexec/packrat";
}

}  // namespace packrat
