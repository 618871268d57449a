#include "archivers/standin_table.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace packrat::archivers {
namespace {

// CMake's list (the links it makes at build and install time), as it hands
// it to this test: the names separated by blanks.
std::vector<std::string> CMakeNames() {
  std::vector<std::string> names;
  std::stringstream list(PACKRAT_STANDIN_NAMES);
  for (std::string name; list >> name;) names.push_back(name);
  return names;
}

TEST(StandinTable, CMakesListIsTheTable) { EXPECT_EQ(CMakeNames(), StandinNames()); }

TEST(StandinTable, EveryStandinHasAVerbAndAnExtension) {
  std::set<std::string_view> names;
  for (const StandinSpec& s : kStandins) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(names.insert(s.name).second) << "listed twice";
    EXPECT_FALSE(s.unpack_verb.empty() && s.pack_verb.empty());
    EXPECT_EQ(s.extension.size(), 4u);
    EXPECT_EQ(s.usage.substr(0, s.name.size() + 1), std::string(s.name) + " ");
    EXPECT_EQ(FindStandin(s.name), &s);
  }
  EXPECT_EQ(FindStandin("PKZip"), FindStandin("pkzip"));
  EXPECT_EQ(FindStandin("standin"), nullptr);
}

}  // namespace
}  // namespace packrat::archivers
