#include "host/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ascii.h"
#include "tests/support/temp_dir.h"

namespace {

void Touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(DirListing, FindsEveryLetterCaseAsTheDirectoryReadDoes) {
  test_support::TempDir tmp("listing_test");
  for (const char* name : {"FOO.ZIP", "foo.zip", "Foo.Zip", "bar.ARC", "BAZ", "baz.", "\xC4.ZIP",
                           "\xE4.ZIP", "[.ZIP", "{.ZIP"}) {
    Touch(tmp / name);
  }
  ASSERT_EQ(::mkdir((tmp / "Sub.Dir").c_str(), 0700), 0);
  host::DirListing listing;
  std::string err;
  ASSERT_TRUE(listing.Read(tmp.path(), &err)) << err;
  EXPECT_EQ(listing.size(), 11u);

  static const struct {
    const char* name;
    const char* found;  // the smallest spelling in byte order, or ""
  } cases[] = {
      {"foo.zip", "FOO.ZIP"},  // the exact name is no better than another spelling
      {"FOO.zip", "FOO.ZIP"},
      {"BAR.arc", "bar.ARC"},
      {"baz", "BAZ"},
      {"baz.", "baz."},     // a trailing dot is part of the name
      {"BAZ.", "baz."},
      {"ba", ""},           // no prefix matches
      {"bazz", ""},
      {"sub.dir", "Sub.Dir"},  // any kind of entry
      {"\xC4.zip", "\xC4.ZIP"},  // only A-Z fold: the Latin-1 pair stays apart
      {"\xE4.ZIP", "\xE4.ZIP"},
      {"[.zip", "[.ZIP"},  // '[' and '{' sit between the capitals and the small letters
      {"{.zip", "{.ZIP"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing.FindIgnoringCase(c.name), c.found) << c.name;
    EXPECT_EQ(listing.FindIgnoringCase(c.name), host::FindEntryIgnoringCase(tmp.path(), c.name))
        << c.name;
  }
  // Every spelling that begins so, the folded order keeping them together.
  using Names = std::vector<std::string>;
  EXPECT_EQ(listing.StartingWithIgnoringCase("FOO"), (Names{"FOO.ZIP", "Foo.Zip", "foo.zip"}));
  EXPECT_EQ(listing.StartingWithIgnoringCase("ba"), (Names{"bar.ARC", "BAZ", "baz."}));
  EXPECT_EQ(listing.StartingWithIgnoringCase("baz."), (Names{"baz."}));
  EXPECT_EQ(listing.StartingWithIgnoringCase("q"), Names{});
  EXPECT_EQ(listing.StartingWithIgnoringCase("").size(), 11u);
  EXPECT_TRUE(listing.Contains("foo.zip"));
  EXPECT_FALSE(listing.Contains("FOO.zip"));

  // The caller's own changes keep it current.
  listing.Removed("FOO.ZIP");
  EXPECT_EQ(listing.FindIgnoringCase("foo.ZIP"), "Foo.Zip");
  listing.Removed("Foo.Zip");
  listing.Removed("foo.zip");
  listing.Removed("foo.zip");  // removing what is not held changes nothing
  EXPECT_EQ(listing.FindIgnoringCase("foo.zip"), "");
  listing.Added("fOO.ZIP");
  EXPECT_EQ(listing.FindIgnoringCase("FOO.ZIP"), "fOO.ZIP");

  EXPECT_FALSE(listing.Read(tmp / "missing", &err));
  EXPECT_NE(err.find("cannot read directory '"), std::string::npos) << err;
  EXPECT_EQ(listing.size(), 0u);
}

class DirListingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(back_, sizeof back_), nullptr);
    ASSERT_EQ(::mkdir((tmp_ / "one").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tmp_ / "two").c_str(), 0700), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(back_), 0); }

  test_support::TempDir tmp_{"listings_test"};
  char back_[4096];
};

TEST_F(DirListingsTest, ReadsEachDirectoryOnceWhateverItIsCalled) {
  Touch(tmp_ / "one/a.ZIP");
  Touch(tmp_ / "two/B.zip");
  host::DirListings listings;
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "one", "A.ZIP"), "a.ZIP");
  ASSERT_EQ(::chdir((tmp_ / "one").c_str()), 0);
  EXPECT_EQ(listings.FindEntryIgnoringCase("", "A.zip"), "a.ZIP");
  EXPECT_EQ(listings.FindEntryIgnoringCase(".", "b.zip"), "");
  EXPECT_EQ(listings.reads(), 1);
  // Another directory, reached from here by a relative name.
  EXPECT_EQ(listings.FindEntryIgnoringCase("../two", "b.ZIP"), "B.zip");
  EXPECT_EQ(listings.reads(), 2);

  // What the caller makes and removes is known without a read; relative
  // paths name entries of the current directory.
  Touch(tmp_ / "one/C.zip");
  listings.Added("C.zip");
  ASSERT_EQ(::unlink((tmp_ / "two/B.zip").c_str()), 0);
  listings.Removed(tmp_ / "two/B.zip");
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "one", "c.ZIP"), "C.zip");
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "two", "B.ZIP"), "");
  EXPECT_EQ(listings.reads(), 2);

  // An entry that someone else removed is noticed, and the next spelling
  // taken; one that someone else made in another case is not.
  Touch(tmp_ / "two/d.zip");
  Touch(tmp_ / "two/D.ZIP");
  listings.Added(tmp_ / "two/d.zip");
  listings.Added(tmp_ / "two/D.ZIP");
  ASSERT_EQ(::unlink((tmp_ / "two/D.ZIP").c_str()), 0);
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "two", "D.Zip"), "d.zip");
  ASSERT_EQ(::unlink((tmp_ / "two/d.zip").c_str()), 0);
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "two", "D.Zip"), "");
  Touch(tmp_ / "two/e.zip");
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "two", "E.ZIP"), "");

  // Forgotten, a directory is read again; one that cannot be read has no
  // listing and answers nothing.
  listings.Forget(tmp_ / "two");
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "two", "E.ZIP"), "e.zip");
  EXPECT_EQ(listings.reads(), 3);
  EXPECT_EQ(listings.FindEntryIgnoringCase(tmp_ / "missing", "E.ZIP"), "");
  listings.Added(tmp_ / "missing/E.ZIP");  // nothing held there: no effect
  EXPECT_EQ(listings.reads(), 3);
}

}  // namespace
