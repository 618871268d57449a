/*
 * Turns a name and its words into one pack or unpack job: the name selects a table row, the row's
 * forms check the words, and then the caller's shared settings are added and the job is handed on.
 */
#include "archivers/standin.h"

#include "archivers/pack.h"
#include "archivers/request.h"
#include "archivers/standin_table.h"
#include "archivers/unpack.h"
#include "host/ascii.h"

namespace packrat::archivers {
namespace {

// "pkxarc, pkunpak, ... or pak", for a name that is none of them.
std::string EveryName() {
  std::vector<std::string> names = StandinNames();
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

int RunStandin(std::string_view name, const std::vector<std::string>& args, int in_fd, int out_fd,
               int err_fd, const StandinContext* context) {
  const StandinSpec* spec = FindStandin(name);
  // Built before the name is checked, because an unknown name is reported through it too, in small
  // letters.
  Reporter report(spec != nullptr ? spec->name : host::AsciiLowerCase(name), in_fd, out_fd, err_fd);
  if (spec == nullptr) return report.Usage("run as " + EveryName());
  Request req;
  if (!ParseRequest(*spec, args, &req)) return report.Usage(spec->usage);
  if (context != nullptr) {
    req.listings = context->listings;
    req.scratch = context->scratch;
    req.caller_syncs = context->caller_syncs;
  }
  return req.pack ? Pack(req, report) : Unpack(req, report);
}

}  // namespace packrat::archivers
