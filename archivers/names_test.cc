#include "archivers/names.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace packrat {
namespace {

TEST(NewArchiveName, ExtensionFollowsTheCaseOfTheLastNamePart) {
  struct {
    const char* base;
    const char* ext;
    const char* name;
  } cases[] = {
      {"FOO", ".Zip", "FOO.ZIP"},         {"foo", ".Zip", "foo.zip"},
      {"Foo", ".Zip", "Foo.zip"},         {"/srv/dl/GAME", ".Arc", "/srv/dl/GAME.ARC"},
      {"/srv/dl/game", ".Arc", "/srv/dl/game.arc"}, {"/srv/lower/GAME", ".Zoo", "/srv/lower/GAME.ZOO"},
      {"123", ".Pak", "123.PAK"},         {"my file", ".Zip", "my file.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewArchiveName(c.base, c.ext), c.name) << c.base;
}

TEST(FindArchive, ExactFormFirstThenAnyLetterCase) {
  test_support::TempDir tmp("names_test");
  const std::string& dir = tmp.path();
  std::ofstream(dir + "/FOO.ZIP") << "x";
  std::ofstream(dir + "/bar.Zip") << "x";
  std::ofstream(dir + "/baz.ZIP") << "x";
  std::ofstream(dir + "/baz.zIp") << "x";
  EXPECT_EQ(FindArchive(dir + "/FOO", ".Zip"), dir + "/FOO.ZIP");
  EXPECT_EQ(FindArchive(dir + "/foo", ".Zip"), dir + "/FOO.ZIP");
  EXPECT_EQ(FindArchive(dir + "/BAR", ".Zip"), dir + "/bar.Zip");
  EXPECT_EQ(FindArchive(dir + "/baz", ".Zip"), dir + "/baz.ZIP");
  EXPECT_EQ(FindArchive(dir + "/none", ".Zip"), "");
  EXPECT_EQ(FindArchive(dir + "/nodir/FOO", ".Zip"), "");
}

}  // namespace
}  // namespace packrat
