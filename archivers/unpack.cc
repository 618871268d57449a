#include "archivers/unpack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "archivers/backends.h"
#include "archivers/held_file.h"
#include "archivers/members.h"
#include "archivers/names.h"
#include "archivers/standin.h"
#include "archivers/tree.h"
#include "archivers/zoo_glue.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/paths.h"

namespace packrat::archivers {
namespace {

// One way to unpack: a Debian archiver started on the archive's plain name
// in the scratch directory, or our own reader in-process.
struct Unpacker {
  std::string_view name;
  bool in_out_dir;  // started inside out/ (it has no option for a target)
  std::vector<std::string> (*args)(const std::string& input);  // nullptr: in-process
  bool (*in_process)(const std::string& archive, const std::string& out, std::string* why);
};

bool OwnZooReader(const std::string& archive, const std::string& out, std::string* why) {
  ZooExtract r = ExtractZoo(archive, out, why);
  if (r == ZooExtract::kNeedsOtherReader) *why = "a member needs another reader";
  return r == ZooExtract::kOk;
}

const Unpacker kUnpackers[] = {
    {"nomarch", true,
     [](const std::string& in) { return std::vector<std::string>{"nomarch", "-U", "../" + in}; },
     nullptr},
    {"arc", true,
     [](const std::string& in) { return std::vector<std::string>{"arc", "x", "../" + in}; }, nullptr},
    {"unzip", false,
     [](const std::string& in) { return std::vector<std::string>{"unzip", "-o", in, "-d", "out"}; },
     nullptr},
    {"7z", false,
     [](const std::string& in) { return std::vector<std::string>{"7z", "x", "-y", "-oout", in}; },
     nullptr},
    {"unar", false,
     [](const std::string& in) {
       return std::vector<std::string>{"unar", "-f", "-D", "-o", "out", in};
     },
     nullptr},
    {"own ZOO reader", false, nullptr, OwnZooReader},
};

// The unpackers of a format, in order of trust. PAK's own methods (10 and
// 11, crushed and distilled) only unar reads.
struct Chain {
  Format format;
  bool pak_methods;
  std::vector<std::string_view> unpackers;
};

const Chain kChains[] = {
    {Format::kArc, false, {"nomarch", "arc", "unar"}},
    {Format::kArc, true, {"unar"}},
    {Format::kZip, false, {"unzip", "7z", "unar"}},
    {Format::kZoo, false, {"own ZOO reader", "unar"}},
};

// The name under which the back-ends see the archive: no character of the
// real name can be taken for an option or a pattern.
std::string_view InputName(Format format) {
  switch (format) {
    case Format::kZip: return "in.zip";
    case Format::kZoo: return "in.zoo";
    case Format::kArc: break;
  }
  return "in.arc";
}

const Unpacker& UnpackerNamed(std::string_view name) {
  for (const Unpacker& u : kUnpackers) {
    if (u.name == name) return u;
  }
  return kUnpackers[0];  // not reached: every chain names listed unpackers
}

std::vector<const Unpacker*> ChainFor(Format format, const std::vector<Member>& members) {
  bool pak_methods = false;
  for (const Member& m : members) pak_methods = pak_methods || m.method > 9;
  std::vector<const Unpacker*> chain;
  for (const Chain& c : kChains) {
    if (c.format != format || (format == Format::kArc && c.pak_methods != pak_methods)) continue;
    for (std::string_view name : c.unpackers) chain.push_back(&UnpackerNamed(name));
  }
  return chain;
}

// Whether `m` may be handed to a back-end; false + *why naming the member.
bool MemberAccepted(Format format, const Member& m, std::string* why) {
  bool separator = m.name.find_first_of("/\\") != std::string::npos;
  if (!IsSafeMemberName(m.name) || (format == Format::kArc && separator)) {
    *why = "member '" + m.name + "' would be written outside the directory; refused";
  } else if (m.is_symlink) {
    *why = "member '" + m.name + "' is a symbolic link; refused";
  } else if (m.encrypted) {
    *why = "member '" + m.name + "' is encrypted";
  } else if (format == Format::kZip && m.method >= 2 && m.method <= 5) {
    *why = "member '" + m.name + "' is reduced (method " + std::to_string(m.method) +
           "), which no installed unpacker reads";
  } else {
    return true;
  }
  return false;
}

// The name as DOS saw it for telling members apart: letter case ignored,
// '\\' a separator as '/', a directory's closing separator dropped.
std::string DosKey(std::string_view name) {
  std::string key = host::AsciiLowerCase(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

// Every member acceptable, and no two of one name: unpacked in turn, the
// second would replace the first, and the converter would erase an old file
// whose new archive holds only one of them.
bool AllAccepted(Format format, const std::vector<Member>& members, std::string* why) {
  std::set<std::string> seen;
  for (const Member& m : members) {
    if (!MemberAccepted(format, m, why)) return false;
    if (!seen.insert(DosKey(m.name)).second) {
      *why = "two members named '" + m.name + "'";
      return false;
    }
  }
  return true;
}

// Whether the back-end left exactly what the directory promised: regular
// files and directories only, every member with its size, and no file the
// directory does not list (a back-end that reads more than we checked, a
// deleted ZOO entry or a second ZIP directory, say).
bool Complete(const std::vector<Member>& members, const std::string& out, std::string* why) {
  std::vector<std::string> files;
  if (!ListFiles(out, &files, why)) return false;
  std::map<std::string, uint64_t> got;
  for (const std::string& f : files) {
    struct stat st;
    if (::lstat(host::JoinPath(out, f).c_str(), &st) == 0) got[f] = static_cast<uint64_t>(st.st_size);
  }
  std::map<std::string, uint64_t> want;
  for (const Member& m : members) {
    if (m.is_dir) continue;
    std::string name = m.name;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    want[name] = m.size;  // names are unique (AllAccepted)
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

// The scratch directory the back-ends work in: the checked archive under a
// plain name, and out/ for what comes out.
struct Workplace {
  ScratchDir scratch;
  std::string input;  // the archive's plain name in it
  std::string input_path;
  std::string out;
  uint64_t output_bound = 0;
};

bool MakeWorkplace(const Request& req, const HeldFile& held, Workplace* w, std::string* err) {
  if (!w->scratch.Make(req.dir, err)) return false;
  w->input = InputName(req.spec->format);
  w->input_path = host::JoinPath(w->scratch.path(), w->input);
  w->out = host::JoinPath(w->scratch.path(), "out");
  w->output_bound = kOutputBoundBase + kOutputBoundPerByte * held.bytes.size();
  return PlaceHeld(held, w->input_path, err);
}

// Runs one unpacker on a fresh out/. false + *why when it failed or left
// something else than the directory lists; *installed says whether it ran.
bool TryUnpacker(const Unpacker& u, const Workplace& w, const std::vector<Member>& members,
                 int out_fd, bool* installed, std::string* why) {
  if (u.in_process != nullptr) {
    *installed = true;
    return u.in_process(w.input_path, w.out, why) && Complete(members, w.out, why);
  }
  if (FindBackend(std::string(u.name)).empty()) {
    *why = "not installed";
    return false;
  }
  *installed = true;
  return RunBackend(u.args(w.input), u.in_out_dir ? w.out : w.scratch.path(), w.output_bound, out_fd,
                    why) &&
         Complete(members, w.out, why);
}

std::string JoinNotes(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += "; ";
    out += n;
  }
  return out;
}

// Tries the chain in order; the first that leaves the whole tree has it moved
// into DIR.
int RunChain(const Request& req, const std::string& archive, const HeldFile& held,
             const std::vector<Member>& members, const Reporter& report) {
  std::vector<const Unpacker*> chain = ChainFor(req.spec->format, members);
  Workplace w;
  std::string err;
  if (!MakeWorkplace(req, held, &w, &err)) return report.Fail(archive, err);
  std::vector<std::string> notes;
  bool installed = false;
  for (const Unpacker* u : chain) {
    RemoveTree(w.out);
    if (::mkdir(w.out.c_str(), 0755) != 0) {
      return report.Fail(archive, host::ErrnoMessage("make", w.out));
    }
    report.Progress("Unpacking " + archive + " with " + std::string(u->name));
    std::string why;
    if (TryUnpacker(*u, w, members, report.out_fd(), &installed, &why)) {
      if (!MoveTree(w.out, req.dir, &err)) return report.Fail(archive, err);
      return kStandinOk;
    }
    notes.push_back(std::string(u->name) + ": " + why);
    report.Progress(std::string(u->name) + " failed (" + why + ")");
  }
  if (!installed) {
    return report.Fail(archive, "no unpacker is installed; install the Debian package " +
                                    PackageOf(chain.front()->name));
  }
  return report.Fail(archive, "could not be unpacked (" + JoinNotes(notes) + ")");
}

}  // namespace

int Unpack(const Request& req, const Reporter& report) {
  const StandinSpec& spec = *req.spec;
  std::string archive = FindArchive(req.base, spec.extension);
  if (archive.empty()) {
    return report.Fail(NewArchiveName(req.base, spec.extension), "no such archive");
  }
  // Opened once: the checks below and every back-end see this one file.
  HeldFile held;
  std::string err;
  if (!OpenHeld(archive, false, &held, &err)) return report.Fail(archive, err);
  struct stat st;
  if (::stat(req.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return report.Fail(archive, "cannot unpack into '" + req.dir + "': not a directory");
  }
  std::vector<Member> members;
  if (!ListMembers(spec.format, held.bytes, &members, &err) ||
      !AllAccepted(spec.format, members, &err)) {
    return report.Fail(archive, err);
  }
  if (members.empty()) {
    report.Progress("Archive " + archive + " holds no members");
    return kStandinOk;
  }
  return RunChain(req, archive, held, members, report);
}

}  // namespace packrat::archivers
