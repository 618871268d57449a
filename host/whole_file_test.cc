/*
 * Round-trips bytes through a temporary directory, then checks by message text which step turned
 * down a FIFO, a directory and a missing name.
 */
#include "host/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

TEST(WholeFile, WritesAndReadsBackAndRefusesWhatIsNoRegularFile) {
  test_support::TempDir tmp("whole_file_test");
  std::string err, data = "kept";
  // The length 4 keeps the embedded NUL; built from the literal alone, the string would end after
  // `a`.
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(host::WriteWholeFile(tmp / "f", bytes, 0600, &err)) << err;
  struct stat st;
  ASSERT_TRUE(host::ReadWholeFile(tmp / "f", &data, &err, &st)) << err;
  EXPECT_EQ(data, bytes);
  EXPECT_EQ(st.st_size, 4);
  // One byte over four: without truncation the read would return `x` and three old bytes.
  ASSERT_TRUE(host::WriteWholeFile(tmp / "f", "x", 0600, &err)) << err;
  ASSERT_TRUE(host::ReadWholeFile(tmp / "f", &data, &err));
  EXPECT_EQ(data, "x");

  // A FIFO nobody writes to is refused at once rather than waited on.
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0700), 0);
  struct {
    std::string path;
    const char* message;
  } cases[] = {
      {tmp / "fifo", "': not a regular file"},
      {tmp / "dir", "': not a regular file"},
      {tmp / "missing", "cannot open '"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(host::ReadWholeFile(c.path, &data, &err)) << c.path;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // A directory cannot be opened for writing, so this fails at the open and the message says
  // create, not write.
  EXPECT_FALSE(host::WriteWholeFile(tmp / "dir", "x", 0600, &err));
  EXPECT_EQ(err.find("cannot create '"), 0u) << err;
}

}  // namespace
