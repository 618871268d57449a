#include "archivers/request.h"

#include "archivers/standin.h"
#include "host/ascii.h"
#include "host/fd_io.h"
#include "host/printable.h"

namespace packrat::archivers {
namespace {

// PKZIP's levels 1 (fastest) to 4 (smallest) on zip's 1 to 9.
constexpr int kZipLevel[5] = {0, 1, 3, 6, 9};

bool ParseUnpack(const std::vector<std::string>& args, Request* req) {
  if (args.size() != 3) return false;
  req->base = args[1];
  req->dir = args[2];
  return !req->base.empty() && !req->dir.empty();
}

// DIR/*.* arrives literally; "*.*" stands for every file below DIR.
bool ParsePack(const std::vector<std::string>& args, size_t base_at, Request* req) {
  if (args.size() != base_at + 2) return false;
  req->pack = true;
  req->base = args[base_at];
  const std::string& pattern = args[base_at + 1];
  // Whole strings moved in: a literal assigned gives GCC 12 a false
  // -Wrestrict at -O3.
  if (pattern == "*.*") {
    req->dir = std::string(".");
  } else if (pattern.size() > 4 && pattern.ends_with("*.*") &&
             (pattern[pattern.size() - 4] == '/' || pattern[pattern.size() - 4] == '\\')) {
    req->dir = pattern.substr(0, pattern.size() - 4);
    if (req->dir.empty()) req->dir = std::string("/");
  } else {
    return false;
  }
  return !req->base.empty();
}

// A level option "-eaN", "-ebN" or "-eN" (N from 1 to 4): its level into *level.
bool LevelOption(std::string_view opt, std::string_view prefix, int* level) {
  if (!opt.starts_with(prefix) || opt.size() != prefix.size() + 1) return false;
  char digit = opt.back();
  if (digit < '1' || digit > '4') return false;
  *level = digit - '0';
  return true;
}

// PKZIP's options between "-a" and BASE.
bool ParseZipOptions(const std::vector<std::string>& args, Request* req) {
  if (args.size() < 3) return false;
  int level_a = 0, level_b = 0, level_any = 0;
  for (size_t i = 1; i + 2 < args.size(); ++i) {
    std::string opt = host::AsciiLowerCase(args[i]);
    if (opt == "-z") {
      req->read_comment = true;
    } else if (opt == "-o") {
      req->date_newest = true;
    } else if (!LevelOption(opt, "-ea", &level_a) && !LevelOption(opt, "-eb", &level_b) &&
               !LevelOption(opt, "-e", &level_any)) {
      return false;
    }
  }
  // -ea and -eb name their own kind of member; -e stands for both.
  req->level_text = kZipLevel[level_a ? level_a : level_any];
  req->level_binary = kZipLevel[level_b ? level_b : level_any];
  return ParsePack(args, args.size() - 2, req);
}

}  // namespace

bool ParseRequest(const StandinSpec& spec, const std::vector<std::string>& args, Request* req) {
  if (args.empty()) return false;
  req->spec = &spec;
  std::string verb = host::AsciiLowerCase(args[0]);
  if (!spec.unpack_verb.empty() && verb == spec.unpack_verb) return ParseUnpack(args, req);
  if (spec.pack_verb.empty()) return false;
  if (spec.comment_verb && verb == std::string(spec.pack_verb) + "x") {
    req->drop_comment = true;
    return ParsePack(args, 1, req);
  }
  if (verb != spec.pack_verb) return false;
  return spec.zip_options ? ParseZipOptions(args, req) : ParsePack(args, 1, req);
}

// Messages and progress go where they can; a failed write changes nothing.
// Names of files and members and what back-ends said are in them: every
// line reaches the terminal escaped.
int Reporter::Fail(const std::string& archive, const std::string& message) const {
  host::WriteAll(err_fd_, host::Printable(name_ + ": " + archive + ": " + message) + "\n");
  return kStandinFailed;
}

void Reporter::Progress(const std::string& text) const {
  host::WriteAll(out_fd_, host::Printable(text) + "\n");
}

int Reporter::Usage(std::string_view text) const {
  host::WriteAll(err_fd_, host::Printable(name_ + ": usage: " + std::string(text)) + "\n");
  return kStandinUsage;
}

}  // namespace packrat::archivers
