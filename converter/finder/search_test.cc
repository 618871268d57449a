/*
 * Runs SearchFiles against real files in a temporary directory. The search reads the current
 * directory, so the fixture enters the temporary one before each test and goes back afterwards.
 * Most tests create files with Touch and compare through Names, which strips the directory and
 * sorts; those about order, count or a reused list call SearchFiles directly.
 */
#include "converter/finder/search.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace packrat {
namespace {

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // Taken before the change of directory, as an absolute path, so TearDown can return even when
    // a test has removed the directory it stands in.
    saved_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  // The names a search gives, without the search directory, sorted.
  std::vector<std::string> Names(const std::string& pattern, int* count = nullptr) {
    // Sorting makes the expected lists independent of readdir order. It goes by byte value, so a
    // point comes before capitals and capitals before small letters: .hidden.arc, GAME.ARC,
    // Mixed.Arc, tools.arc. Expected lists must be written in that order.
    FoundList list;
    int n = SearchFiles(pattern, &list);
    if (count != nullptr) *count = n;
    std::vector<std::string> names;
    for (const std::string& full : list) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // It needs `dir_` in the same form as getcwd reports it.
      EXPECT_EQ(full.rfind(dir_ + "/", 0), 0u) << full;
      names.push_back(full.substr(dir_.size() + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  test_support::TempDir temp_{"search_test"};
  std::string dir_;
  fs::path saved_;
};

using NameList = std::vector<std::string>;

TEST_F(SearchTest, PatternsAgainstMixedNames) {
  for (const char* n : {"GAME.ARC", "tools.arc", "Mixed.Arc", "README", "notes.txt", ".hidden.arc", "x.arcx"}) {
    Touch(n);
  }
  EXPECT_EQ(Names("*.arc"), (NameList{".hidden.arc", "GAME.ARC", "Mixed.Arc", "tools.arc"}));
  EXPECT_EQ(Names("*.ARC"), Names("*.arc"));
  EXPECT_EQ(Names("*.*"),
            (NameList{".hidden.arc", "GAME.ARC", "Mixed.Arc", "README", "notes.txt", "tools.arc", "x.arcx"}));
  EXPECT_EQ(Names("*."), (NameList{"README"}));
  EXPECT_EQ(Names("?AME.ARC"), (NameList{"GAME.ARC"}));
  EXPECT_EQ(Names("game.arc"), (NameList{"GAME.ARC"}));
  int count = 0;
  EXPECT_EQ(Names("*.zip", &count), NameList{});
  // An empty result is reported as -1, not 0.
  EXPECT_EQ(count, -1);
}

TEST_F(SearchTest, DosWildcardRulesOnARealDirectory) {
  const NameList all = {".arc",       "A.B.ARC",   "FILE.TXT",     "FILE1.TXT",      "FILE12.TXT",
                        "GAMES.ARC",  "LONGNAME.ARC", "LONGERNAME.ARC", "M.ARC",      "MA.ARC",
                        "MABC.ARC",   "MABCD.ARC", "NOTES.",       "README",         "TOP",
                        "TOP.A",      "TOP.ABC",   "TOP.ARCX",     "TOP.BAC",        "X1.TXT",
                        "file2.txt"};
  for (const std::string& n : all) Touch(n);
  // In sorted order, unlike `all`: LONGERNAME.ARC precedes LONGNAME.ARC because E sorts before N.
  // TOP.ARCX is absent, as its four-letter extension is longer than the pattern's three.
  const NameList arcs = {".arc",     "A.B.ARC", "GAMES.ARC", "LONGERNAME.ARC", "LONGNAME.ARC",
                         "M.ARC",    "MA.ARC",  "MABC.ARC",  "MABCD.ARC"};
  const NameList txts = {"FILE.TXT", "FILE1.TXT", "FILE12.TXT", "X1.TXT", "file2.txt"};
  const NameList bare = {"NOTES.", "README", "TOP"};
  NameList sorted_all = all;
  std::sort(sorted_all.begin(), sorted_all.end());
  const struct {
    const char* pattern;
    NameList names;
  } cases[] = {
      // '?' also takes no character once the name's field has ended.
      {"FILE?.TXT", {"FILE.TXT", "FILE1.TXT", "file2.txt"}},
      {"M???.ARC", {"M.ARC", "MA.ARC", "MABC.ARC"}},
      // Every ARC name of up to eight characters before the point (the
      // hidden one has none); a longer host name is not taken.
      {"????????.ARC",
       {".arc", "A.B.ARC", "GAMES.ARC", "LONGNAME.ARC", "M.ARC", "MA.ARC", "MABC.ARC", "MABCD.ARC"}},
      // Letters after a star are ignored, as on DOS: more files than typed.
      {"*1.TXT", txts},
      {"*.TXT", txts},
      {"TOP.A*C", {"TOP.A", "TOP.ABC", "TOP.ARCX"}},
      {"TOP.A*", {"TOP.A", "TOP.ABC", "TOP.ARCX"}},
      // No extension: "*." and "*" alike; a name ending in a point has none.
      {"*.", bare},
      {"*", bare},
      {"TOP", {"TOP"}},
      {"TOP.*", {"TOP", "TOP.A", "TOP.ABC", "TOP.ARCX", "TOP.BAC"}},
      {"*.*", sorted_all},
      // Two points: the extension follows the last one.
      {"*.arc", arcs},
      {"A.B.*", {"A.B.ARC"}},
      {"A.*", {}},
      {"?.ARC", {".arc", "M.ARC"}},
  };
  // Searching changes nothing on disk, so one set of files serves every case. "A.*" finds nothing
  // because A.B.ARC splits into "A.B" and "ARC", and the one-letter field "A" does not cover
  // "A.B".
  for (const auto& c : cases) {
    EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;
  }
}

TEST_F(SearchTest, OnlyRegularFilesAreListed) {
  Touch("FILE.ARC");
  fs::create_directory(dir_ + "/DIR.ARC");
  // The link targets bear on the result too: `target` does not match the pattern itself, so a
  // directory could only show up through LINKDIR.ARC, while LINKFILE.ARC is listed under its own
  // name beside FILE.ARC.
  fs::create_directory(dir_ + "/target");
  fs::create_directory_symlink(dir_ + "/target", dir_ + "/LINKDIR.ARC");
  fs::create_symlink(dir_ + "/FILE.ARC", dir_ + "/LINKFILE.ARC");
  fs::create_symlink(dir_ + "/missing", dir_ + "/DANGLING.ARC");
  // Asserted, since without the FIFO the comparison below would pass without testing one.
  ASSERT_EQ(mkfifo((dir_ + "/FIFO.ARC").c_str(), 0644), 0);
  EXPECT_EQ(Names("*.arc"), (NameList{"FILE.ARC", "LINKFILE.ARC"}));
}

TEST_F(SearchTest, OrderIsTheDirectorysOwn) {
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);  // named: see NoCapOnCountOrNameLength
    Touch("F" + n + ".ARC");
  }
  std::vector<std::string> direct;
  DIR* d = opendir(".");
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // All 50 files match the pattern, so leaving out the two dot entries is enough to get the
    // expected list.
    if (n != "." && n != "..") direct.push_back(dir_ + "/" + n);
  }
  closedir(d);
  FoundList list;
  EXPECT_EQ(SearchFiles("*.arc", &list), 50);
  // Compared unsorted: two passes over an unchanged directory are expected to agree in order.
  EXPECT_EQ(list, direct);
}

TEST_F(SearchTest, NoCapOnCountOrNameLength) {
  for (int i = 0; i < 1000; ++i) {
    // Named first: a literal prepended to a temporary string gives GCC 12 a
    // false -Wrestrict at -O3.
    const std::string n = std::to_string(i);
    Touch("F" + n + ".ARC");
  }
  // 200 letters and the 4 of ".ARC" make a 204-byte name, far beyond DOS's eight and three; with
  // the 1000 short names that gives 1001.
  std::string long_name = std::string(200, 'L') + ".ARC";
  Touch(long_name);
  FoundList list;
  EXPECT_EQ(SearchFiles("*.arc", &list), 1001);
  EXPECT_NE(std::find(list.begin(), list.end(), dir_ + "/" + long_name), list.end());
}

TEST_F(SearchTest, ASecondSearchStartsAfresh) {
  Touch("A.ARC");
  Touch("B.ARC");
  Touch("C.ZIP");
  FoundList list;
  EXPECT_EQ(SearchFiles("*.arc", &list), 2);
  // 1 and not 3: the two ARC names from the first search must be gone.
  EXPECT_EQ(SearchFiles("*.zip", &list), 1);
  EXPECT_EQ(list, (FoundList{dir_ + "/C.ZIP"}));
  EXPECT_EQ(SearchFiles("*.pak", &list), -1);
  EXPECT_TRUE(list.empty());
}

TEST_F(SearchTest, RemovedCurrentDirectoryGivesNothing) {
  fs::create_directory(dir_ + "/gone");
  // The directory has to be entered before it is removed, so that the process is left standing in
  // one that no longer has a name.
  fs::current_path(dir_ + "/gone");
  fs::remove(dir_ + "/gone");
  // The old entry shows that the list is emptied even when the search fails before reading any
  // directory.
  FoundList list{"stale"};
  EXPECT_EQ(SearchFiles("*.*", &list), -1);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace packrat
