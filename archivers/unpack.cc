#include "archivers/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "archivers/backend_copy.h"
#include "archivers/backends.h"
#include "archivers/held_file.h"
#include "archivers/member_files.h"
#include "archivers/members.h"
#include "archivers/names.h"
#include "archivers/own_decoders.h"
#include "archivers/standin.h"
#include "archivers/tree.h"
#include "archivers/zoo_glue.h"
#include "host/ascii.h"
#include "host/errors.h"
#include "host/paths.h"
#include "host/unique_fd.h"

namespace packrat::archivers {
namespace {

// One way to unpack: a Debian archiver started on the archive's plain name
// in the scratch directory, or our own reader in-process.
struct Unpacker {
  std::string_view name;
  bool in_out_dir;  // started inside out/ (it has no option for a target)
  std::vector<std::string> (*args)(const std::string& input);  // nullptr: in-process
  bool (*in_process)(const std::string& archive, const std::string& out, std::string* why);
  bool latin1_names;  // writes each byte of a name as the character of that number, in UTF-8
};

bool OwnZooReader(const std::string& archive, const std::string& out, std::string* why) {
  ZooExtract r = ExtractZoo(archive, out, why);
  if (r == ZooExtract::kNeedsOtherReader) *why = "a member needs another reader";
  return r == ZooExtract::kOk;
}

const Unpacker kUnpackers[] = {
    {"nomarch", true,
     [](const std::string& in) { return std::vector<std::string>{"nomarch", "-U", "../" + in}; },
     nullptr, false},
    {"arc", true,
     [](const std::string& in) { return std::vector<std::string>{"arc", "x", "../" + in}; }, nullptr,
     false},
    {"unzip", false,
     [](const std::string& in) { return std::vector<std::string>{"unzip", "-o", in, "-d", "out"}; },
     nullptr, false},
    {"7z", false,
     [](const std::string& in) { return std::vector<std::string>{"7z", "x", "-y", "-oout", in}; },
     nullptr, false},
    // Told to read names as ISO 8859-1 (it guesses a code page otherwise),
    // so that the UTF-8 it writes leads back to the stored bytes.
    {"unar", false,
     [](const std::string& in) {
       return std::vector<std::string>{"unar", "-f", "-D", "-e", "ISO-8859-1", "-o", "out", in};
     },
     nullptr, true},
    {"own ZOO reader", false, nullptr, OwnZooReader, false},
};

// The unpackers of a format, in order of trust. The members of PAK's own
// methods (10 and 11) and ZIP's reduced ones never reach them: our own
// decoders read those.
struct Chain {
  Format format;
  std::vector<std::string_view> unpackers;
};

const Chain kChains[] = {
    {Format::kArc, {"nomarch", "arc", "unar"}},
    {Format::kZip, {"unzip", "7z", "unar"}},
    {Format::kZoo, {"own ZOO reader", "unar"}},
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

std::vector<const Unpacker*> ChainFor(Format format) {
  std::vector<const Unpacker*> chain;
  for (const Chain& c : kChains) {
    if (c.format != format) continue;
    for (std::string_view name : c.unpackers) chain.push_back(&UnpackerNamed(name));
  }
  return chain;
}

// Whether `m` may be unpacked; false + *why naming the member.
bool MemberAccepted(Format format, const Member& m, std::string* why) {
  bool separator = m.name.find_first_of("/\\") != std::string::npos;
  if (!IsSafeMemberName(m.name) || (format == Format::kArc && separator)) {
    *why = "member '" + m.name + "' would be written outside the directory; refused";
  } else if (m.name.find('\0') != std::string::npos) {
    // The host's name ends at the NUL: two members could land on one file.
    *why = "member '" + m.name + "' has a NUL byte in its name; refused";
  } else if (m.is_symlink) {
    *why = "member '" + m.name + "' is a symbolic link; refused";
  } else if (m.encrypted) {
    *why = "member '" + m.name + "' is encrypted";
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

// Each byte as the character of that number, in UTF-8: what an unpacker
// with latin1_names writes for a stored name.
std::string Latin1ToUtf8(std::string_view bytes) {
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

// One member on its way into the tree: the file that holds it (in own/ or
// out/ of the scratch directory) and the bytes of its stored name.
struct Placement {
  size_t index;      // in the archive's directory
  std::string from;  // relative to the scratch directory
};

// The scratch directory of one unpack: the archive (or its copy) under a
// plain name for the back-ends, their out/, our decoders' own/, and the tree
// that is moved into DIR at the end.
struct Workplace {
  ScratchDir scratch;
  std::string input;  // the archive's plain name in it
  std::string input_path;
  std::string out, own, tree;
  uint64_t output_bound = 0;  // what a back-end may say
};

bool MakeWorkplace(const Request& req, const HeldFile& held, Workplace* w, std::string* err) {
  // The caller's scratch directory when it gave one that is clean; a fresh
  // one in DIR otherwise.
  std::string own = req.scratch.empty() ? "" : host::JoinPath(req.scratch, "unpack");
  std::string ignored;
  if (own.empty() || !MakeOrTakeDir(own, &ignored) || !w->scratch.Reuse(own, &ignored)) {
    if (!w->scratch.Make(req.dir, err)) return false;
  }
  w->input = InputName(req.spec->format);
  w->input_path = host::JoinPath(w->scratch.path(), w->input);
  w->output_bound = kOutputBoundBase + kOutputBoundPerByte * held.bytes.size();
  w->out = host::JoinPath(w->scratch.path(), "out");
  w->own = host::JoinPath(w->scratch.path(), "own");
  w->tree = host::JoinPath(w->scratch.path(), "tree");
  return MakeOrTakeDir(w->own, err) && MakeOrTakeDir(w->tree, err);
}

// What the back-ends get: the checked archive itself (PlaceHeld), or, when
// `chosen` is not every member or a name has a byte above ASCII (which a
// back-end may write re-encoded), a copy of the chosen members under names of
// digits. *names gets each chosen member's name in what they read.
bool PrepareInput(Format format, const HeldFile& held, const std::vector<Member>& members,
                  const std::vector<size_t>& chosen, bool copy, const Workplace& w,
                  std::vector<std::string>* names, std::string* err) {
  const std::string& path = w.input_path;
  const std::string& data = held.bytes;
  names->clear();
  if (!copy) {
    for (size_t i : chosen) names->push_back(members[i].name);
    return PlaceHeld(held, path, err);
  }
  for (size_t i : chosen) names->push_back(CopyName(i));
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    *err = host::ErrnoMessage("create", path);
    return false;
  }
  return format == Format::kZip ? WriteZipCopy(data, members, chosen, fd.get(), err)
                                : WriteArcCopy(data, members, chosen, fd.get(), err);
}

// Runs one unpacker on a fresh out/. false + *why when it failed or left
// something else than `expected`; *installed says whether it ran.
bool TryUnpacker(const Unpacker& u, const Workplace& w, const std::vector<Member>& expected,
                 int out_fd, bool* installed, std::string* why) {
  if (u.in_process != nullptr) {
    *installed = true;
    return u.in_process(w.input_path, w.out, why) && Complete(expected, w.out, why);
  }
  if (FindBackend(std::string(u.name)).empty()) {
    *why = "not installed";
    return false;
  }
  *installed = true;
  return RunBackend(u.args(w.input), u.in_out_dir ? w.out : w.scratch.path(), w.output_bound, out_fd,
                    why) &&
         Complete(expected, w.out, why);
}

std::string JoinNotes(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += "; ";
    out += n;
  }
  return out;
}

// Tries the chain in order on the members `chosen`, named `names` in the
// input, until one leaves exactly them in out/; each then goes on the list
// of placements under the name it came out with.
bool RunChain(const Request& req, const std::string& archive, const std::vector<Member>& members,
              const std::vector<size_t>& chosen, const std::vector<std::string>& names,
              const Workplace& w, const Reporter& report, std::vector<Placement>* placements,
              std::string* err) {
  std::vector<const Unpacker*> chain = ChainFor(req.spec->format);
  std::vector<std::string> notes;
  bool installed = false;
  for (const Unpacker* u : chain) {
    // Each unpacker starts from an empty out/.
    EmptyDir(w.out);
    if (!MakeOrTakeDir(w.out, err)) return false;
    report.Progress("Unpacking " + archive + " with " + std::string(u->name));
    std::vector<Member> expected;
    for (size_t k = 0; k < chosen.size(); ++k) {
      Member m;
      m.name = u->latin1_names ? Latin1ToUtf8(names[k]) : names[k];
      m.size = members[chosen[k]].size;
      expected.push_back(std::move(m));
    }
    std::string why;
    if (TryUnpacker(*u, w, expected, report.out_fd(), &installed, &why)) {
      for (size_t k = 0; k < chosen.size(); ++k) {
        placements->push_back({chosen[k], host::JoinPath("out", expected[k].name)});
      }
      return true;
    }
    notes.push_back(std::string(u->name) + ": " + why);
    report.Progress(std::string(u->name) + " failed (" + why + ")");
  }
  if (!installed) {
    *err = "no unpacker is installed; install the Debian package " + PackageOf(chain.front()->name);
  } else {
    *err = "could not be unpacked (" + JoinNotes(notes) + ")";
  }
  return false;
}

// Our own decoders, each member into own/ under its copy name.
bool DecodeOwn(const std::string& archive, const std::string& data, bool zip,
               const std::vector<Member>& members, const std::vector<size_t>& chosen,
               const Workplace& w, const Reporter& report, std::vector<Placement>* placements,
               std::string* err) {
  report.Progress("Unpacking " + archive + " with own decoders");
  for (size_t i : chosen) {
    const Member& m = members[i];
    host::UniqueFd fd;
    std::string why;
    if (!CreateMemberFile(w.own, CopyName(i), &fd, err)) return false;
    if (!DecodeOwnMember(data, zip, m, fd.get(), &why)) {
      *err = "member '" + m.name + "' (" + OwnMethodName(zip, m) + "): " + why;
      return false;
    }
    placements->push_back({i, host::JoinPath("own", CopyName(i))});
  }
  return true;
}

// Puts every file under the bytes of its stored name in tree/ (a later
// member of a name replacing an earlier one), makes the directory entries,
// and dates each file from the archive's directory.
bool BuildTree(const std::vector<Member>& members, std::vector<Placement> placements,
               const Workplace& w, std::string* err) {
  std::sort(placements.begin(), placements.end(),
            [](const Placement& a, const Placement& b) { return a.index < b.index; });
  std::map<std::string, size_t> last;  // name -> index of its last member
  for (const Placement& p : placements) last[members[p.index].name] = p.index;
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].is_dir && !MakeMemberDirs(w.tree, members[i].name, true, err)) return false;
  }
  for (const Placement& p : placements) {
    const Member& m = members[p.index];
    if (last[m.name] != p.index) continue;
    if (!PlaceMemberFile(w.tree, m.name, host::JoinPath(w.scratch.path(), p.from), err) ||
        !SetMemberTime(w.tree, m.name, m.mtime, err)) {
      return false;
    }
  }
  return true;
}

// Reads the members: ours first, then the rest through the chain; then the
// tree is built and moved into DIR.
int UnpackMembers(const Request& req, const std::string& archive, const HeldFile& held,
                  const std::vector<Member>& members, const Reporter& report) {
  const std::string& data = held.bytes;
  Format format = req.spec->format;
  bool zip = format == Format::kZip;
  std::vector<size_t> own, rest;
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].is_dir) continue;
    (format != Format::kZoo && OwnDecoderReads(zip, members[i]) ? own : rest).push_back(i);
  }
  bool copy = !own.empty();
  for (const Member& m : members) {
    for (char c : m.name) copy = copy || static_cast<unsigned char>(c) >= 0x80;
  }
  copy = copy && format != Format::kZoo;  // our ZOO reader keeps names; unar is told how

  Workplace w;
  std::string err;
  std::vector<Placement> placements;
  std::vector<std::string> names;
  bool ok = MakeWorkplace(req, held, &w, &err) &&
            (own.empty() || DecodeOwn(archive, data, zip, members, own, w, report, &placements, &err)) &&
            (rest.empty() ||
             (PrepareInput(format, held, members, rest, copy, w, &names, &err) &&
              RunChain(req, archive, members, rest, names, w, report, &placements, &err))) &&
            BuildTree(members, placements, w, &err) && MoveTree(w.tree, req.dir, &err);
  return ok ? kStandinOk : report.Fail(archive, err);
}

}  // namespace

int Unpack(const Request& req, const Reporter& report) {
  const StandinSpec& spec = *req.spec;
  std::string archive = FindArchive(req.base, spec.extension, req.listings);
  if (archive.empty()) {
    return report.Fail(NewArchiveName(req.base, spec.extension), "no such archive");
  }
  // Opened once: the checks below, our decoders and every back-end read
  // this one file.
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
  for (Member& m : members) {
    for (char& c : m.name) {
      if (c == '\\') c = '/';
    }
  }
  return UnpackMembers(req, archive, held, members, report);
}

}  // namespace packrat::archivers
