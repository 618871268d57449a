#include "archivers/standin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "host/ascii.h"
#include "host/fd_io.h"
#include "archivers/backends.h"
#include "archivers/dostime.h"
#include "archivers/headers.h"
#include "archivers/names.h"
#include "archivers/tree.h"
#include "archivers/zoo_glue.h"
#include "host/unique_fd.h"

namespace packrat::archivers {
namespace {

enum class Format { kArc, kZip, kZoo };

// What a command asks for, once its words have been checked.
struct Command {
  bool pack = false;
  Format format = Format::kArc;
  std::string extension;   // ".Arc", ".Zip", ".Zoo", ".Pak"
  std::string base;
  std::string dir;         // unpack target, or the directory of DIR/*.*
  bool read_comment = false;  // ZIP -z
  bool drop_comment = false;  // ARC "ax"
  int level_text = 0, level_binary = 0;  // zip levels, 0: zip's default
  bool date_newest = false;  // ZIP -o
};

// PKZIP's levels 1 (fastest) to 4 (smallest) on zip's 1 to 9.
constexpr int kZipLevel[5] = {0, 1, 3, 6, 9};

// The number of files handed to one back-end call, well below any argv limit.
constexpr size_t kFilesPerCall = 200;

std::string Lower(std::string_view s) { return host::AsciiLowerCase(s); }

// Messages and progress go where they can; a failed write changes nothing.
void WriteAll(int fd, std::string_view text) { host::WriteAll(fd, text); }

using host::ReadAll;

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return std::string(buf) + "/" + path;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// A private scratch directory that is removed again when it goes out of scope.
class ScratchDir {
 public:
  bool Make(const std::string& parent, std::string* err) {
    std::string templ = parent + "/.packrat-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      *err = ErrnoMessage("make a scratch directory in", parent);
      return false;
    }
    path_ = templ;
    return true;
  }
  ~ScratchDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Standin {
 public:
  Standin(std::string name, int in_fd, int out_fd, int err_fd)
      : name_(std::move(name)), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd) {}

  int Run(const std::vector<std::string>& args) {
    Command cmd;
    if (!Parse(args, &cmd)) return Usage();
    return cmd.pack ? Pack(cmd) : Unpack(cmd);
  }

 private:
  int Fail(const std::string& archive, const std::string& message) {
    WriteAll(err_fd_, name_ + ": " + archive + ": " + message + "\n");
    return kStandinFailed;
  }

  void Progress(const std::string& text) { WriteAll(out_fd_, text + "\n"); }

  int Usage() {
    std::string forms;
    if (name_ == "pkxarc" || name_ == "pkunpak") forms = name_ + " -r BASE DIR";
    if (name_ == "pkarc" || name_ == "pkpak") forms = name_ + " a[x] BASE DIR/*.*";
    if (name_ == "zoo") forms = "zoo -extract BASE DIR | zoo -add BASE DIR/*.*";
    if (name_ == "pak") forms = "pak x BASE DIR | pak a BASE DIR/*.*";
    if (name_ == "pkzip") {
      forms = "pkzip -r BASE DIR | pkzip -a [-z] [-eaN] [-ebN] [-eN] [-o] BASE DIR/*.*";
    }
    if (forms.empty()) {
      WriteAll(err_fd_, name_ + ": usage: run as pkxarc, pkunpak, pkarc, pkpak, pkzip, zoo or pak\n");
    } else {
      WriteAll(err_fd_, name_ + ": usage: " + forms + "\n");
    }
    return kStandinUsage;
  }

  // The words are taken by position, so a base name that begins with a dash
  // is a name; only the command word and PKZIP's options are matched, in any
  // letter case as DOS did.
  bool Parse(const std::vector<std::string>& args, Command* cmd) {
    if (args.empty()) return false;
    std::string verb = Lower(args[0]);
    if (name_ == "pkxarc" || name_ == "pkunpak" || name_ == "pkarc" || name_ == "pkpak") {
      cmd->format = Format::kArc;
      cmd->extension = ".Arc";
      if (name_ == "pkxarc" || name_ == "pkunpak") return verb == "-r" && Unpacking(args, cmd);
      cmd->drop_comment = verb == "ax";
      return (verb == "a" || verb == "ax") && Packing(args, 1, cmd);
    }
    if (name_ == "pak") {
      cmd->format = Format::kArc;
      cmd->extension = ".Pak";
      if (verb == "x") return Unpacking(args, cmd);
      return verb == "a" && Packing(args, 1, cmd);
    }
    if (name_ == "zoo") {
      cmd->format = Format::kZoo;
      cmd->extension = ".Zoo";
      if (verb == "-extract") return Unpacking(args, cmd);
      return verb == "-add" && Packing(args, 1, cmd);
    }
    if (name_ == "pkzip") {
      cmd->format = Format::kZip;
      cmd->extension = ".Zip";
      if (verb == "-r") return Unpacking(args, cmd);
      if (verb != "-a" || args.size() < 3) return false;
      int level_a = 0, level_b = 0, level_any = 0;
      for (size_t i = 1; i + 2 < args.size(); ++i) {
        std::string opt = Lower(args[i]);
        auto digit = [&](size_t at, int* level) {
          if (opt.size() != at + 1 || opt[at] < '1' || opt[at] > '4') return false;
          *level = opt[at] - '0';
          return true;
        };
        if (opt == "-z") {
          cmd->read_comment = true;
        } else if (opt == "-o") {
          cmd->date_newest = true;
        } else if (!(opt.starts_with("-ea") && digit(3, &level_a)) &&
                   !(opt.starts_with("-eb") && digit(3, &level_b)) &&
                   !(opt.starts_with("-e") && digit(2, &level_any))) {
          return false;
        }
      }
      // -ea and -eb name their own kind of member; -e stands for both.
      cmd->level_text = kZipLevel[level_a ? level_a : level_any];
      cmd->level_binary = kZipLevel[level_b ? level_b : level_any];
      return Packing(args, args.size() - 2, cmd);
    }
    return false;
  }

  static bool Unpacking(const std::vector<std::string>& args, Command* cmd) {
    if (args.size() != 3) return false;
    cmd->base = args[1];
    cmd->dir = args[2];
    return !cmd->base.empty() && !cmd->dir.empty();
  }

  // DIR/*.* arrives literally; "*.*" stands for every file below DIR.
  static bool Packing(const std::vector<std::string>& args, size_t base_at, Command* cmd) {
    if (args.size() != base_at + 2) return false;
    cmd->pack = true;
    cmd->base = args[base_at];
    const std::string& pattern = args[base_at + 1];
    if (pattern == "*.*") {
      cmd->dir = ".";
    } else if (pattern.size() > 4 && pattern.ends_with("*.*") &&
               (pattern[pattern.size() - 4] == '/' || pattern[pattern.size() - 4] == '\\')) {
      cmd->dir = pattern.substr(0, pattern.size() - 4);
      if (cmd->dir.empty()) cmd->dir = "/";
    } else {
      return false;
    }
    return !cmd->base.empty();
  }

  // Reads and checks the archive's own directory before any back-end sees it.
  bool ListMembers(const Command& cmd, const std::string& archive, std::vector<Member>* members,
                   std::string* err) {
    if (cmd.format == Format::kZoo) {
      std::string head;
      host::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) {
        *err = ErrnoMessage("open", archive);
        return false;
      }
      head.resize(64);
      ssize_t n = ::read(fd.get(), head.data(), head.size());
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (!LooksLikeZoo(head)) {
        *err = "not a ZOO archive";
        return false;
      }
      return ListZoo(archive, members, err);
    }
    std::string data;
    if (!ReadWholeFile(archive, &data, err)) return false;
    return cmd.format == Format::kZip ? ListZip(data, members, err)
                                      : ListArc(data, members, err);
  }

  // The reason a member is refused before unpacking, or "".
  static std::string Refusal(const Command& cmd, const Member& m) {
    bool separator = m.name.find_first_of("/\\") != std::string::npos;
    if (!IsSafeMemberName(m.name) || (cmd.format == Format::kArc && separator)) {
      return "member '" + m.name + "' would be written outside the directory; refused";
    }
    if (m.is_symlink) return "member '" + m.name + "' is a symbolic link; refused";
    if (m.encrypted) return "member '" + m.name + "' is encrypted";
    if (cmd.format == Format::kZip && m.method >= 2 && m.method <= 5) {
      return "member '" + m.name + "' is reduced (method " + std::to_string(m.method) +
             "), which no installed unpacker reads";
    }
    return "";
  }

  // Whether the back-end left exactly what the directory promised: regular
  // files and directories only, every member with its size, and no file the
  // directory does not list (a back-end that reads more than we checked, a
  // deleted ZOO entry or a second ZIP directory, say).
  static bool Complete(const std::vector<Member>& members, const std::string& out,
                       std::string* why) {
    std::vector<std::string> files;
    if (!ListFiles(out, &files, why)) return false;
    std::map<std::string, uint64_t> got;
    for (const std::string& f : files) {
      struct stat st;
      if (::lstat((out + "/" + f).c_str(), &st) == 0) got[f] = static_cast<uint64_t>(st.st_size);
    }
    std::map<std::string, uint64_t> want;
    for (const Member& m : members) {
      if (m.is_dir) continue;
      std::string name = m.name;
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
      want[name] = m.size;  // a later member of the same name wins
    }
    for (const auto& [name, size] : want) {
      auto it = got.find(name);
      if (it == got.end()) {
        *why = "member '" + name + "' did not come out";
        return false;
      }
      if (it->second != size) {
        *why = "member '" + name + "' came out with the wrong size";
        return false;
      }
    }
    for (const auto& [name, size] : got) {
      if (want.count(name) == 0) {
        *why = "'" + name + "' came out, which the archive's directory does not list";
        return false;
      }
    }
    return true;
  }

  int Unpack(const Command& cmd) {
    std::string archive = FindArchive(cmd.base, cmd.extension);
    if (archive.empty()) return Fail(NewArchiveName(cmd.base, cmd.extension), "no such archive");
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Fail(archive, "not a regular file");
    }
    if (::stat(cmd.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fail(archive, "cannot unpack into '" + cmd.dir + "': not a directory");
    }
    std::string err;
    std::vector<Member> members;
    if (!ListMembers(cmd, archive, &members, &err)) return Fail(archive, err);
    bool own_methods_only = true;  // ARC's methods, nothing of PAK's own
    for (const Member& m : members) {
      std::string why = Refusal(cmd, m);
      if (!why.empty()) return Fail(archive, why);
      own_methods_only = own_methods_only && m.method <= 9;
    }
    if (members.empty()) {
      Progress("Archive " + archive + " holds no members");
      return kStandinOk;
    }

    // Back-ends in order of trust; each gets a clean directory.
    std::vector<std::string> chain;
    if (cmd.format == Format::kArc) {
      chain = own_methods_only ? std::vector<std::string>{"nomarch", "arc", "unar"}
                               : std::vector<std::string>{"unar"};
    } else if (cmd.format == Format::kZip) {
      chain = {"unzip", "7z", "unar"};
    } else {
      chain = {"own ZOO reader", "unar"};
    }
    ScratchDir scratch;
    if (!scratch.Make(cmd.dir, &err)) return Fail(archive, err);
    // The back-ends see the archive under a plain name of ours, so that no
    // character of the real name can be taken for an option or a pattern.
    std::string input = cmd.format == Format::kZip ? "in.zip"
                        : cmd.format == Format::kZoo ? "in.zoo" : "in.arc";
    if (::symlink(Absolute(archive).c_str(), (scratch.path() + "/" + input).c_str()) != 0) {
      return Fail(archive, ErrnoMessage("link to", archive));
    }
    std::string out = scratch.path() + "/out";
    std::vector<std::string> notes;
    bool installed = false;
    for (const std::string& backend : chain) {
      RemoveTree(out);
      if (::mkdir(out.c_str(), 0755) != 0) return Fail(archive, ErrnoMessage("make", out));
      Progress("Unpacking " + archive + " with " + backend);
      std::string why;
      bool ok = false;
      if (backend == "own ZOO reader") {
        installed = true;
        ZooExtract r = ExtractZoo(archive, out, &why);
        ok = r == ZooExtract::kOk;
        if (r == ZooExtract::kNeedsOtherReader) why = "a member needs another reader";
      } else if (FindBackend(backend).empty()) {
        why = "not installed";
      } else {
        installed = true;
        ok = RunBackend(BackendArgs(backend, input), backend == "nomarch" || backend == "arc"
                                                         ? out : scratch.path(),
                        out_fd_, &why);
      }
      if (ok && Complete(members, out, &why)) {
        if (!MoveTree(out, cmd.dir, &err)) return Fail(archive, err);
        return kStandinOk;
      }
      notes.push_back(backend + ": " + why);
      Progress(backend + " failed (" + why + ")");
    }
    if (!installed) {
      return Fail(archive, "no unpacker is installed; install the Debian package " +
                               PackageOf(chain.front()));
    }
    return Fail(archive, "could not be unpacked (" + Join(notes, "; ") + ")");
  }

  static std::vector<std::string> BackendArgs(const std::string& backend, const std::string& input) {
    if (backend == "nomarch") return {"nomarch", "-U", "../" + input};
    if (backend == "arc") return {"arc", "x", "../" + input};
    if (backend == "unzip") return {"unzip", "-o", input, "-d", "out"};
    if (backend == "7z") return {"7z", "x", "-y", "-oout", input};
    return {"unar", "-f", "-D", "-o", "out", input};  // unar
  }

  static bool IsText(const std::string& path) {
    host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buf[65536];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buf[i]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A && c != 0x1B) {
        return false;
      }
    }
    return n >= 0;
  }

  // Runs `head` followed by the files, a slice at a time.
  bool RunOverFiles(const std::vector<std::string>& head, const std::vector<std::string>& files,
                    const std::string& dir, std::string* why) {
    for (size_t at = 0; at < files.size(); at += kFilesPerCall) {
      std::vector<std::string> argv = head;
      for (size_t i = at; i < files.size() && i < at + kFilesPerCall; ++i) {
        argv.push_back("./" + files[i]);  // never taken for an option
      }
      if (!RunBackend(argv, dir, out_fd_, why)) {
        *why = head[0] + " failed (" + *why + ")";
        return false;
      }
    }
    return true;
  }

  int Pack(const Command& cmd) {
    std::string existing = FindArchive(cmd.base, cmd.extension);
    std::string archive = existing.empty() ? NewArchiveName(cmd.base, cmd.extension) : existing;
    std::string err;
    std::string comment;
    if ((cmd.read_comment || cmd.drop_comment) && !ReadAll(in_fd_, &comment)) {
      return Fail(archive, "cannot read the comment from standard input");
    }
    if (cmd.drop_comment) comment.clear();  // ARC archives have no comment
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fail(archive, "cannot pack '" + cmd.dir + "': not a directory");
    }
    std::vector<std::string> files;
    if (!ListFiles(cmd.dir, &files, &err)) return Fail(archive, err);
    if (cmd.format == Format::kArc) {
      for (const std::string& f : files) {
        if (f.find('/') != std::string::npos) {
          return Fail(archive, "cannot pack '" + f + "': ARC archives hold no directories");
        }
        if (!FitsArcName(f)) {
          return Fail(archive, "cannot pack '" + f + "': the name does not fit ARC's 8.3 name field");
        }
      }
    }
    if (files.empty() && existing.empty()) {
      // As the DOS archivers did, nothing makes no archive: an empty one
      // beside an old file that failed to unpack would pass for its
      // conversion.
      Progress("Nothing to pack into " + archive);
      return kStandinOk;
    }
    mode_t mode = 0;  // the old archive's, kept for the new one
    std::string old_bytes;
    if (!existing.empty()) {
      if (::stat(existing.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(archive, "not a regular file");
      }
      mode = st.st_mode & 07777;
      std::vector<Member> members;
      if (!ListMembers(cmd, existing, &members, &err)) return Fail(archive, err + "; not changed");
      if (cmd.format != Format::kZoo && !ReadWholeFile(existing, &old_bytes, &err)) {
        return Fail(archive, err);
      }
    }
    Progress("Packing " + cmd.dir + " into " + archive);
    if (cmd.format == Format::kZoo) {
      if (!AddToZoo(archive, cmd.dir, files, &err)) return Fail(archive, err);
      return kStandinOk;
    }

    // The archive grows under a scratch name beside the final one and is
    // renamed into place only when complete.
    ScratchDir scratch;
    if (!scratch.Make(DirectoryOf(Absolute(archive)), &err)) return Fail(archive, err);
    std::string temp = scratch.path() + (cmd.format == Format::kZip ? "/pack.zip" : "/pack.arc");
    if (existing.empty()) old_bytes = cmd.format == Format::kZip ? EmptyZip() : EmptyArc();
    // Created as any new file is (umask applies); an updated archive keeps its mode.
    if (!WriteWholeFile(temp, old_bytes, 0666, &err)) return Fail(archive, err);
    if (!files.empty()) {
      std::string tool = cmd.format == Format::kZip ? "zip" : "arc";
      if (FindBackend(tool).empty()) {
        return Fail(archive, tool + " is not installed; install the Debian package " + PackageOf(tool));
      }
      if (cmd.format == Format::kArc) {
        if (!RunOverFiles({"arc", "a", temp}, files, cmd.dir, &err)) return Fail(archive, err);
      } else if (!PackZip(cmd, temp, files, &err)) {
        return Fail(archive, err);
      }
    }

    std::string data;
    std::vector<Member> members;
    if (!ReadWholeFile(temp, &data, &err)) return Fail(archive, err);
    bool listed = cmd.format == Format::kZip ? ListZip(data, &members, &err)
                                             : ListArc(data, &members, &err);
    if (!listed) return Fail(archive, "the new archive does not read back: " + err);
    std::map<std::string, bool> present;
    for (const Member& m : members) present[m.name] = true;
    for (const std::string& f : files) {
      if (!present.count(f)) return Fail(archive, "'" + f + "' did not go into the archive");
    }
    if (cmd.read_comment) {
      if (!ReplaceZipComment(&data, comment, &err) || !WriteWholeFile(temp, data, 0600, &err)) {
        return Fail(archive, err);
      }
    }
    if (cmd.date_newest && !members.empty()) {
      time_t newest = 0;
      for (const Member& m : members) newest = std::max(newest, DosTimeToHost(m.dos_date, m.dos_time).tv_sec);
      struct timespec times[2] = {{newest, 0}, {newest, 0}};
      if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0) {
        return Fail(archive, ErrnoMessage("set the time of", temp));
      }
    }
    // arc makes its output file private; a new archive is made as any new
    // file is (the umask applies), an updated one keeps its mode.
    if (existing.empty()) {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::chmod(temp.c_str(), mode) != 0) {
      return Fail(archive, ErrnoMessage("set the mode of", temp));
    }
    // The archive is on the disk before it takes the name: the converter
    // may erase the old file right after.
    if (!SyncFile(temp, &err)) return Fail(archive, err);
    if (::rename(temp.c_str(), archive.c_str()) != 0) {
      return Fail(archive, ErrnoMessage("rename into place", archive));
    }
    SyncDirectoryOf(archive);
    return kStandinOk;
  }

  // zip cannot give text and binary members different levels in one call, so
  // when PKZIP's -ea and -eb differ the two kinds go in by separate calls.
  bool PackZip(const Command& cmd, const std::string& temp, const std::vector<std::string>& files,
               std::string* err) {
    auto head = [&](int level) {
      std::vector<std::string> h = {"zip", "-X", "-D", "-nw"};
      if (level > 0) h.push_back("-" + std::to_string(level));
      h.push_back(temp);
      return h;
    };
    if (cmd.level_text == cmd.level_binary) {
      return RunOverFiles(head(cmd.level_text), files, cmd.dir, err);
    }
    std::vector<std::string> text, binary;
    for (const std::string& f : files) (IsText(cmd.dir + "/" + f) ? text : binary).push_back(f);
    return RunOverFiles(head(cmd.level_text), text, cmd.dir, err) &&
           RunOverFiles(head(cmd.level_binary), binary, cmd.dir, err);
  }

  std::string name_;
  int in_fd_, out_fd_, err_fd_;
};

}  // namespace

int RunStandin(std::string_view name, const std::vector<std::string>& args, int in_fd, int out_fd,
               int err_fd) {
  return Standin(Lower(name), in_fd, out_fd, err_fd).Run(args);
}

}  // namespace packrat::archivers
