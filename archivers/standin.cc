#include "archivers/standin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "host/ascii.h"
#include "host/fd_io.h"
#include "archivers/backend_copy.h"
#include "archivers/backends.h"
#include "archivers/dostime.h"
#include "archivers/headers.h"
#include "archivers/member_files.h"
#include "archivers/names.h"
#include "archivers/own_decoders.h"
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

  // Reads and checks the archive's own directory before any back-end sees it;
  // the bytes of an ARC or ZIP archive stay in *data for the member copies.
  bool ListMembers(const Command& cmd, const std::string& archive, std::vector<Member>* members,
                   std::string* err, std::string* data = nullptr) {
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
    std::string bytes;
    if (data == nullptr) data = &bytes;
    if (!ReadWholeFile(archive, data, err)) return false;
    return cmd.format == Format::kZip ? ListZip(*data, members, err)
                                      : ListArc(*data, members, err);
  }

  // The reason a member is refused before unpacking, or "".
  static std::string Refusal(const Command& cmd, const Member& m) {
    bool separator = m.name.find_first_of("/\\") != std::string::npos;
    if (!IsSafeMemberName(m.name) || (cmd.format == Format::kArc && separator)) {
      return "member '" + m.name + "' would be written outside the directory; refused";
    }
    if (m.is_symlink) return "member '" + m.name + "' is a symbolic link; refused";
    if (m.encrypted) return "member '" + m.name + "' is encrypted";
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
    std::string err, data;
    std::vector<Member> members;
    if (!ListMembers(cmd, archive, &members, &err, &data)) return Fail(archive, err);
    for (Member& m : members) {
      std::string why = Refusal(cmd, m);
      if (!why.empty()) return Fail(archive, why);
      for (char& c : m.name) {
        if (c == '\\') c = '/';
      }
    }
    if (members.empty()) {
      Progress("Archive " + archive + " holds no members");
      return kStandinOk;
    }
    ScratchDir scratch;
    if (!scratch.Make(cmd.dir, &err)) return Fail(archive, err);
    // The tree as it will be moved into place: each member under the bytes of
    // its stored name, dated from the archive's directory.
    std::string tree = scratch.path() + "/tree";
    if (::mkdir(tree.c_str(), 0755) != 0) return Fail(archive, ErrnoMessage("make", tree));
    bool ok = cmd.format == Format::kZoo ? UnpackZoo(archive, members, scratch.path(), tree, &err)
                                         : UnpackArcOrZip(cmd, archive, data, members,
                                                          scratch.path(), tree, &err);
    if (!ok) return Fail(archive, err);
    for (const Member& m : members) {
      if (!m.is_dir && !SetMemberTime(tree, m.name, m.mtime, &err)) return Fail(archive, err);
    }
    if (!MoveTree(tree, cmd.dir, &err)) return Fail(archive, err);
    return kStandinOk;
  }

  // ZIP and ARC: the members of the methods that no back-end reads rightly
  // are decoded here; the others go to the back-ends in a copy of the
  // archive under names of digits. Each file is then put under its real
  // name, in the directory's order, so that a later member of a name wins.
  bool UnpackArcOrZip(const Command& cmd, const std::string& archive, const std::string& data,
                      const std::vector<Member>& members, const std::string& scratch,
                      const std::string& tree, std::string* err) {
    bool zip = cmd.format == Format::kZip;
    std::string own = scratch + "/own", out = scratch + "/out";
    std::vector<size_t> for_backend;
    bool any_own = false;
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].is_dir) continue;
      if (OwnDecoderReads(zip, members[i])) {
        any_own = true;
      } else {
        for_backend.push_back(i);
      }
    }
    if (any_own) {
      Progress("Unpacking " + archive + " with the own decoders");
      if (::mkdir(own.c_str(), 0700) != 0) {
        *err = ErrnoMessage("make", own);
        return false;
      }
      for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        if (m.is_dir || !OwnDecoderReads(zip, m)) continue;
        host::UniqueFd fd;
        std::string why;
        if (!CreateMemberFile(own, CopyName(i), &fd, err)) return false;
        if (!DecodeOwnMember(data, zip, m, fd.get(), &why)) {
          *err = "member '" + m.name + "' (" + OwnMethodName(zip, m) + "): " + why;
          return false;
        }
      }
    }
    // Only a name with a byte above ASCII can come out re-encoded: an archive
    // whose names are plain and which needs no own decoder is handed over as
    // it is, not copied.
    bool copy = any_own;
    for (const Member& m : members) {
      for (char c : m.name) copy = copy || static_cast<unsigned char>(c) >= 0x80;
    }
    if (!for_backend.empty() &&
        !RunBackends(cmd, archive, data, members, for_backend, copy, scratch, err)) {
      return false;
    }
    if (!copy && !MoveTree(out, tree, err)) return false;
    for (size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (m.is_dir) {
        if (!MakeMemberDirs(tree, m.name, true, err)) return false;
      } else if (copy) {
        std::string from = (OwnDecoderReads(zip, m) ? own : out) + "/" + CopyName(i);
        if (!PlaceMemberFile(tree, m.name, from, err)) return false;
      }
    }
    return true;
  }

  // The back-ends in order of trust, each on a clean directory, until one
  // leaves exactly the `chosen` members in scratch/out: the archive itself,
  // or (`copy`) a copy of just those members under names of digits.
  bool RunBackends(const Command& cmd, const std::string& archive, const std::string& data,
                   const std::vector<Member>& members, const std::vector<size_t>& chosen,
                   bool copy, const std::string& scratch, std::string* err) {
    bool zip = cmd.format == Format::kZip;
    // The back-ends see the archive under a plain name of ours, so that no
    // character of the real name can be taken for an option or a pattern.
    std::string input = zip ? "in.zip" : "in.arc";
    std::string path = scratch + "/" + input;
    std::vector<Member> expected;
    if (copy) {
      host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd.valid()) {
        *err = ErrnoMessage("create", path);
        return false;
      }
      bool written = zip ? WriteZipCopy(data, members, chosen, fd.get(), err)
                         : WriteArcCopy(data, members, chosen, fd.get(), err);
      if (!written) return false;
      for (size_t i : chosen) {
        Member m;
        m.name = CopyName(i);
        m.size = members[i].size;
        expected.push_back(m);
      }
    } else {
      if (::symlink(Absolute(archive).c_str(), path.c_str()) != 0) {
        *err = ErrnoMessage("link to", archive);
        return false;
      }
      for (size_t i : chosen) expected.push_back(members[i]);
    }
    std::vector<std::string> chain = zip ? std::vector<std::string>{"unzip", "7z", "unar"}
                                         : std::vector<std::string>{"nomarch", "arc", "unar"};
    std::vector<std::string> notes;
    return RunChain(archive, chain, input, expected, scratch, false, &notes, err);
  }

  // Runs the back-ends of `chain` on `input` (in `scratch`) into scratch/out
  // until one leaves exactly `expected` there; each failure adds to *notes.
  bool RunChain(const std::string& archive, const std::vector<std::string>& chain,
                const std::string& input, const std::vector<Member>& expected,
                const std::string& scratch, bool installed, std::vector<std::string>* notes,
                std::string* err) {
    std::string out = scratch + "/out";
    for (const std::string& backend : chain) {
      RemoveTree(out);
      if (::mkdir(out.c_str(), 0755) != 0) {
        *err = ErrnoMessage("make", out);
        return false;
      }
      std::string why;
      bool ok = false;
      if (FindBackend(backend).empty()) {
        why = "not installed";
      } else {
        installed = true;
        Progress("Unpacking " + archive + " with " + backend);
        ok = RunBackend(BackendArgs(backend, input),
                        backend == "nomarch" || backend == "arc" ? out : scratch, out_fd_, &why);
      }
      if (ok && Complete(expected, out, &why)) return true;
      notes->push_back(backend + ": " + why);
      if (why != "not installed") Progress(backend + " failed (" + why + ")");
    }
    if (!installed) {
      *err = "no unpacker is installed; install the Debian package " + PackageOf(chain.front());
    } else {
      *err = "could not be unpacked (" + Join(*notes, "; ") + ")";
    }
    return false;
  }

  // ZOO: our own reader, which keeps the names' bytes; for the members it
  // does not decode (LH5), unar, told to read names as ISO 8859-1, so that
  // each byte comes out as one character and its UTF-8 leads back to it.
  bool UnpackZoo(const std::string& archive, const std::vector<Member>& members,
                 const std::string& scratch, const std::string& tree, std::string* err) {
    Progress("Unpacking " + archive + " with own ZOO reader");
    std::string why;
    ZooExtract r = ExtractZoo(archive, tree, &why);
    if (r == ZooExtract::kOk && Complete(members, tree, &why)) return true;
    if (r == ZooExtract::kNeedsOtherReader) why = "a member needs another reader";
    Progress("own ZOO reader failed (" + why + ")");
    std::vector<std::string> notes = {"own ZOO reader: " + why};
    RemoveTree(tree);
    if (::mkdir(tree.c_str(), 0755) != 0) {
      *err = ErrnoMessage("make", tree);
      return false;
    }
    std::string input = scratch + "/in.zoo";
    if (::symlink(Absolute(archive).c_str(), input.c_str()) != 0) {
      *err = ErrnoMessage("link to", archive);
      return false;
    }
    std::vector<Member> expected = members;
    for (Member& m : expected) m.name = Latin1ToUtf8(m.name);
    if (!RunChain(archive, {"unar"}, "in.zoo", expected, scratch, true, &notes, err)) return false;
    for (size_t i = 0; i < members.size(); ++i) {
      if (!PlaceMemberFile(tree, members[i].name, scratch + "/out/" + expected[i].name, err)) return false;
    }
    return true;
  }

  // Each byte as the character of that number, in UTF-8.
  static std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        out.push_back(ch);
      } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }

  static std::vector<std::string> BackendArgs(const std::string& backend, const std::string& input) {
    if (backend == "nomarch") return {"nomarch", "-U", "../" + input};
    if (backend == "arc") return {"arc", "x", "../" + input};
    if (backend == "unzip") return {"unzip", "-o", input, "-d", "out"};
    if (backend == "7z") return {"7z", "x", "-y", "-oout", input};
    return {"unar", "-f", "-D", "-e", "ISO-8859-1", "-o", "out", input};  // unar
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
