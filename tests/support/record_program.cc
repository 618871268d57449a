// A test program that writes down how it was started: its argument vector,
// working directory, standard input and open descriptors, appended as one
// record to the file named by RECORD_FILE. Each field is "<name> <length>\n"
// and that many bytes, then "\n", so that any byte of an argument survives.
//
// RECORD_STDOUT and RECORD_STDERR: texts it writes to descriptors 1 and 2.
// RECORD_EXIT: its exit code. RECORD_SIGNAL: a signal it ends by.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

void Field(std::string* out, const char* name, const std::string& value) {
  *out += name;
  *out += ' ';
  *out += std::to_string(value.size());
  *out += '\n';
  *out += value;
  *out += '\n';
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string record = "record\n";
  for (int i = 0; i < argc; ++i) Field(&record, "arg", argv[i]);
  char cwd[4096];
  Field(&record, "cwd", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  std::string fds;
  for (int fd = 0; fd < 256; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) fds += std::to_string(fd) + " ";
  }
  Field(&record, "fds", fds);
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  Field(&record, "stdin", in);

  if (const char* path = ::getenv("RECORD_FILE")) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteAll(fd, record);
      ::close(fd);
    }
  }
  if (const char* text = ::getenv("RECORD_STDOUT")) WriteAll(1, text);
  if (const char* text = ::getenv("RECORD_STDERR")) WriteAll(2, text);
  if (const char* sig = ::getenv("RECORD_SIGNAL")) {
    ::signal(atoi(sig), SIG_DFL);
    ::raise(atoi(sig));
  }
  const char* code = ::getenv("RECORD_EXIT");
  return code != nullptr ? atoi(code) : 0;
}
