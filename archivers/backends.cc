#include "archivers/backends.h"

#include <fcntl.h>
#include <stdlib.h>

#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>

#include "host/process.h"
#include "host/unique_fd.h"

extern char** environ;

namespace packrat::archivers {

int BackendTimeoutMs() {
  const char* value = ::getenv("PACKRAT_BACKEND_TIMEOUT");
  int seconds = kDefaultBackendTimeoutSeconds;
  if (value != nullptr) {
    std::string_view v(value);
    int parsed = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    if (ec == std::errc() && end == v.data() + v.size() && parsed >= 1 &&
        parsed <= kDefaultBackendTimeoutSeconds) {
      seconds = parsed;
    }
  }
  return seconds * 1000;
}

std::string FindBackend(const std::string& program) {
  // Inside the converter the stand-ins run once per archive in one process:
  // a back-end found for this PATH value is kept while it is still there, so
  // PATH is not walked again for every call. Misses are not kept.
  static std::mutex mu;
  static std::map<std::string, std::string> found;  // PATH '\0' program -> path
  const char* path = ::getenv("PATH");
  std::string key = std::string(path != nullptr ? path : "") + '\0' + program;
  std::lock_guard<std::mutex> lock(mu);
  auto it = found.find(key);
  if (it != found.end() && ::access(it->second.c_str(), X_OK) == 0) return it->second;
  std::string result = host::FindProgram(program, host::AbsolutePathDirs(path), false);
  if (result.empty()) {
    found.erase(key);
  } else {
    found[key] = result;
  }
  return result;
}

std::string PackageOf(std::string_view program) {
  if (program == "7z") return "p7zip-full";
  return std::string(program);
}

namespace {

// Variables through which zip and unzip take options from the environment:
// "-l" in ZIPOPT would turn line ends in every member, and the result still
// pass for whole. The back-ends get the environment without them.
constexpr std::string_view kOptionVariables[] = {"ZIP",     "ZIPOPT",  "UNZIP",
                                                 "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"};

// unar 1.10.1 reads freed memory while it sets up LZW for some ZOO and ARC
// archives and then crashes, depending on the heap's layout; with freed
// memory filled it does not.
char kUnarHeapFill[] = "MALLOC_PERTURB_=255";

std::vector<char*> BackendEnvironment(std::string_view program) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (std::string_view v : kOptionVariables) drop = drop || name == v;
    if (name == "MALLOC_PERTURB_" && program == "unar") drop = true;
    if (!drop) env.push_back(*e);
  }
  if (program == "unar") env.push_back(kUnarHeapFill);
  env.push_back(nullptr);
  return env;
}

}  // namespace

bool RunBackend(const std::vector<std::string>& argv, const std::string& cwd, int out_fd,
                std::string* why) {
  host::SpawnSpec spec;
  spec.path = FindBackend(argv[0]);
  if (spec.path.empty()) {
    *why = "not installed";
    return false;
  }
  // /dev/null as input: arc prompts on some inputs and then spins on EOF
  // rather than ending, and no back-end has anything to read from us.
  host::UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd.valid()) {
    *why = "cannot open /dev/null";
    return false;
  }
  std::vector<char*> env = BackendEnvironment(argv[0]);
  spec.envp = env.data();
  spec.argv = argv;
  spec.cwd = cwd;
  spec.stdin_fd = null_fd.get();
  spec.stdout_fd = out_fd;
  spec.stderr_fd = out_fd;
  std::string err;
  bool timed_out = false;
  int timeout_ms = BackendTimeoutMs();
  int status = host::RunAndWait(spec, &err, timeout_ms, &timed_out);
  if (status == 0) return true;
  if (timed_out) {
    *why = "timed out after " + std::to_string(timeout_ms / 1000) + " s";
  } else if (status == host::kStatusNotFound || status == host::kStatusNotExecutable) {
    *why = err.empty() ? "could not be started" : err;
  } else if (status > 128) {
    *why = "killed by signal " + std::to_string(status - 128);
  } else {
    *why = "exit status " + std::to_string(status);
  }
  return false;
}

}  // namespace packrat::archivers
