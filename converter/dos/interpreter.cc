#include "converter/dos/interpreter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "converter/dos/fatal_stop.h"
#include "converter/dos/screen.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/printable.h"
#include "host/process.h"
#include "host/unique_fd.h"

namespace packrat {
namespace {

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

bool IsNul(const Word& word) { return word.is_dos_name() && host::EqualIgnoringCase(word.text(), "nul"); }

// A redirection's file: opened without blocking, so that a FIFO put in its
// place cannot hold the open, then handed over blocking, as the stage reads
// and writes any standard descriptor.
host::UniqueFd OpenRedirection(const std::string& name, int flags) {
  host::UniqueFd fd(::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.valid()) {
    int now = ::fcntl(fd.get(), F_GETFL);
    if (now != -1) ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
  }
  return fd;
}

constexpr FatalSite kSiteBackToDirectory = {0x0004, 0x0001};

}  // namespace

std::string Interpreter::HostForm(const Word& word) {
  if (IsNul(word)) return "/dev/null";
  if (!word.is_dos_name()) return word.text();
  // The caller's own objects by their own names; the rest as DOS found it.
  std::string text = word.text();
  std::string dos;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    auto fixed = fixed_names_.find(host::AsciiLowerCase(part));
    if (fixed != fixed_names_.end()) part = fixed->second;
    if (start > 0) dos += '\\';
    dos += part;
    start = end + 1;
  }
  return MapDosName(dos, &dos_names_);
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
  std::string key = host::AsciiLowerCase(program);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  Resolved r;
  r.builtin = FindBuiltin(key);
  if (r.builtin != nullptr) r.kind = Resolved::kBuiltin;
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
    std::string name = HostForm(*stage.input);
    in = OpenRedirection(name, O_RDONLY);
    if (!in.valid()) {
      int e = errno;
      screen_.WriteLine("cannot open " + host::QuotedPrintable(name) + " for input: " + host::ErrorText(e));
      return 1;
    }
    fds.in = in.get();
  }
  if (stage.output) {
    std::string name = HostForm(*stage.output);
    out = OpenRedirection(name, O_WRONLY | O_CREAT | O_TRUNC);
    if (!out.valid()) {
      int e = errno;
      screen_.WriteLine("cannot create " + host::QuotedPrintable(name) + " for output: " + host::ErrorText(e));
      return 1;
    }
    fds.out = out.get();
  }
  std::vector<std::string> args;
  args.reserve(stage.args.size());
  for (const Word& w : stage.args) args.push_back(HostForm(w));

  if (r.kind == Resolved::kBuiltin) return r.builtin(args, fds);

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(stage.program);
  argv.insert(argv.end(), args.begin(), args.end());
  if (r.in_archiver_dir) {
    auto prog = in_process_.find(host::AsciiLowerCase(stage.program));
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
  if (dir_fd_ < 0) return RunStages(command);
  // Into the command's directory and back, both by descriptor.
#ifdef O_PATH
  host::UniqueFd back(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
  host::UniqueFd back(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
  if (!back.valid() || ::fchdir(dir_fd_) != 0) {
    screen_.WriteLine(host::ErrnoMessage("enter the work directory for", command.stages[0].program));
    return host::kStatusNotExecutable;
  }
  int status = RunStages(command);
  if (::fchdir(back.get()) != 0) FatalStopErrno(screen_, errno, kSiteBackToDirectory);
  return status;
}

int Interpreter::RunStages(const Command& command) {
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
        screen_.WriteLine(std::string("cannot make a pipe file: ") + host::ErrorText(errno));
        return 1;
      }
      fds.out = piped.get();
    }
    status = RunStage(command.stages[i], fds);
    if (!last) ::lseek(piped.get(), 0, SEEK_SET);
  }
  return status;
}

}  // namespace packrat
