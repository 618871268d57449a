/*
 * Tests the held file against real directory entries in a temporary directory. The first test runs
 * OpenHeld over a file, a link, a FIFO, a directory and a missing name; the second swaps the file
 * after opening it and checks that PlaceHeld still delivers the old content, by link and, where
 * possible, by copy.
 */
#include "archivers/held_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/whole_file.h"
#include "tests/support/temp_dir.h"

namespace packrat::archivers {
namespace {

TEST(HeldFile, OnlyARegularFileIsHeldAndNeverThroughAnUnexpectedLink) {
  test_support::TempDir tmp("held_file_test");
  std::string err;
  ASSERT_TRUE(host::WriteWholeFile(tmp / "A.ARC", "archive", 0600, &err));
  // The relative target resolves beside the link, inside the temporary directory.
  ASSERT_EQ(::symlink("A.ARC", (tmp / "LINK.ARC").c_str()), 0);
  // Has no writer, so a blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((tmp / "FIFO.ARC").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((tmp / "DIR.ARC").c_str(), 0700), 0);
  static const struct {
    const char* name;
    bool never_follow;
    const char* error;  // "" when held
  } cases[] = {
      {"A.ARC", false, ""},
      {"A.ARC", true, ""},
      {"LINK.ARC", false, ""},  // the entry is a link: it leads to the file
      {"LINK.ARC", true, "not a regular file"},
      {"FIFO.ARC", false, "not a regular file"},  // refused at once, never waited on
      {"DIR.ARC", false, "not a regular file"},
      {"NONE.ARC", false, "cannot open '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.never_follow ? " never following" : ""));
    HeldFile held;
    err.clear();
    bool ok = OpenHeld(tmp / c.name, c.never_follow, &held, &err);
    // An empty error text in the table stands for expected success.
    EXPECT_EQ(ok, *c.error == '\0') << err;
    if (ok) {
      EXPECT_EQ(held.bytes, "archive");
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
}

TEST(HeldFile, APlacedFileIsTheOneCheckedWhateverTakesItsName) {
  test_support::TempDir tmp("held_file_test");
  std::string err;
  ASSERT_TRUE(host::WriteWholeFile(tmp / "A.ARC", "checked", 0600, &err));
  HeldFile held;
  ASSERT_TRUE(OpenHeld(tmp / "A.ARC", false, &held, &err)) << err;
  // Swapped after the check: another file under the name.
  ASSERT_EQ(::rename((tmp / "A.ARC").c_str(), (tmp / "AWAY").c_str()), 0);
  ASSERT_TRUE(host::WriteWholeFile(tmp / "A.ARC", "swapped in", 0600, &err));
  ASSERT_EQ(::mkdir((tmp / "scratch").c_str(), 0700), 0);
  // The first file still has the name AWAY; with no name left it could not be linked again, and
  // the inode comparison below would fail.
  ASSERT_TRUE(PlaceHeld(held, tmp / "scratch/in.arc", &err)) << err;
  std::string placed;
  ASSERT_TRUE(host::ReadWholeFile(tmp / "scratch/in.arc", &placed, &err)) << err;
  EXPECT_EQ(placed, "checked");
  struct stat st;
  ASSERT_EQ(::stat((tmp / "scratch/in.arc").c_str(), &st), 0);
  // Equal content would also fit a copy; only the inode number shows that a link was made.
  EXPECT_EQ(st.st_ino, held.st.st_ino) << "a hard link of the held file";

  // On another file system no link can be made: a private copy of the
  // checked bytes takes its place.
  struct stat shm;
  // Without a second file system the copy cannot be provoked, so the test ends here as passed.
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == held.st.st_dev) return;
  // The process id keeps parallel runs from sharing a name.
  std::string elsewhere = "/dev/shm/held_file_test." + std::to_string(::getpid());
  ASSERT_TRUE(PlaceHeld(held, elsewhere, &err)) << err;
  ASSERT_TRUE(host::ReadWholeFile(elsewhere, &placed, &err, &st)) << err;
  ::unlink(elsewhere.c_str());
  EXPECT_EQ(placed, "checked");
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace packrat::archivers
