#include "archivers/standin_table.h"

#include "host/ascii.h"

namespace packrat::archivers {

const StandinSpec* FindStandin(std::string_view name) {
  for (const StandinSpec& s : kStandins) {
    if (host::EqualIgnoringCase(name, s.name)) return &s;
  }
  return nullptr;
}

std::vector<std::string> StandinNames() {
  std::vector<std::string> names;
  for (const StandinSpec& s : kStandins) names.emplace_back(s.name);
  return names;
}

}  // namespace packrat::archivers
