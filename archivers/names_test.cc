/*
 * Checks the naming rule on plain strings, then the lookup on real files in a temporary directory,
 * which needs a file system that tells letter case apart.
 */
#include "archivers/names.h"

#include <fstream>

#include <gtest/gtest.h>

#include "host/listing.h"
#include "tests/support/temp_dir.h"

namespace packrat {
namespace {

// The "/srv/lower/GAME" row shows that small letters in the directories do not count.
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
  // Two spellings of one name test the tie: 'Z' (0x5A) sorts before 'z' (0x7A), so "/baz" must
  // find baz.ZIP once the preferred baz.zip is missing.
  std::ofstream(dir + "/baz.zIp") << "x";
  static const struct {
    const char* base;
    const char* found;  // below `dir`, or "" for none
  } cases[] = {
      {"/FOO", "/FOO.ZIP"}, {"/foo", "/FOO.ZIP"}, {"/BAR", "/bar.Zip"},
      {"/baz", "/baz.ZIP"}, {"/none", ""},        {"/nodir/FOO", ""},
  };
  // The directory read each time, and the listing read once: alike.
  host::DirListings listings;
  for (host::DirListings* with : {static_cast<host::DirListings*>(nullptr), &listings}) {
    for (const auto& c : cases) {
      std::string want = *c.found != '\0' ? dir + c.found : "";
      EXPECT_EQ(FindArchive(dir + c.base, ".Zip", with), want) << c.base << (with ? " listed" : "");
    }
  }
  // One read serves every lookup in the directory, and the missing "/nodir" adds none to the
  // count.
  EXPECT_EQ(listings.reads(), 1);
}

}  // namespace
}  // namespace packrat
