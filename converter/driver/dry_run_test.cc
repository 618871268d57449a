// The dry run through the built program, over directories of real archives:
// what it shows, and that the directory stays byte for byte as it was.
#include "converter/driver/dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace packrat {
namespace {

using test_support::Slurp;
using test_support::Spit;

// Each test works in DL, a fresh collection directory under temp_. Whatever a test needs but the
// program must not find, such as staging files or a link's target, goes beside DL in temp_.
class DryRunTest : public ::testing::Test {
 protected:
  // A missing tool or sample set skips the test instead of failing it; a skip in SetUp also keeps
  // the test body from running.
  void SetUp() override {
    for (const char* tool : {"arc", "zip"}) {
      if (host::FindProgram(tool, {"/usr/bin", "/bin"}, false).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    samples_ = test_support::SamplesDir();
    if (samples_.empty()) GTEST_SKIP() << "no sample archives";
    dir_ = temp_ / "DL";
    fs::create_directory(dir_);
  }

  // Makes the archive `name` in the collection directory with `tool` ("arc"
  // or "zip") from `members`, each a file name and its bytes.
  void Make(const std::string& tool, const std::string& name,
            const std::map<std::string, std::string>& members) {
    // Emptied for each archive and kept outside dir_, so that neither the program nor a snapshot
    // meets it.
    std::string stage = temp_ / "stage";
    fs::remove_all(stage);
    fs::create_directory(stage);
    // The tool runs inside the stage and gets bare member names, so the names carry no directory
    // part. InnerArchives passes over names with a slash or backslash, and such members would
    // never get a line.
    std::vector<std::string> argv = {tool, tool == "arc" ? "a" : "-q", dir_ + "/" + name};
    for (const auto& [member, bytes] : members) {
      Spit(stage + "/" + member, bytes);
      argv.push_back(member);
    }
    test_support::RunResult r = test_support::RunProgram(argv, stage);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // Every entry of the collection directory: its bytes, mode and time.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
      struct stat st;
      // lstat records a link's own mode and time, not those of the file it points to.
      lstat(e.path().c_str(), &st);
      // The nanoseconds reveal a file that was rewritten with the same bytes within one second.
      files[e.path().filename().string()] = std::to_string(st.st_mode) + " " +
                                            std::to_string(st.st_mtim.tv_sec) + "." +
                                            std::to_string(st.st_mtim.tv_nsec) + " " +
                                            Slurp(e.path().string());
    }
    return files;
  }

  struct Result {
    int status;
    std::string screen;  // standard error
    std::string out;     // standard output
  };
  // Runs the built program inside dir_, since it searches the current directory. The PACKRAT
  // variable supplies the text that the "Comment:" line shows, and the two output streams are kept
  // apart so that a test can check each one.
  Result Packrat(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(PACKRAT_BIN_DIR) + "/packrat"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions options;
    options.env = {"PACKRAT=for the board"};
    options.separate_error = true;
    test_support::RunResult r = test_support::RunProgram(argv, dir_, options);
    return {r.status, r.error, r.output};
  }

  std::string Sample(const std::string& name) { return Slurp(samples_ + "/" + name); }

  test_support::TempDir temp_{"dry_run_test"};
  std::string samples_, dir_;
};

// The screen's lines, less the summary, sorted (the directory gives the
// files in an order of its own).
std::vector<std::string> SortedLines(const std::string& screen) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by a newline counts as a line. The summary line is among the results, so the
  // wanted lists hold it too.
  for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(screen.substr(start, end - start));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(DryRunTest, ShowsEveryDecisionAndChangesNothing) {
  // INNER.ARC gets a line of its own; README.TXT does not match the old kind's pattern and gets
  // none.
  Make("arc", "OUTER.ARC", {{"INNER.ARC", Sample("t.arc")}, {"README.TXT", "read me\r\n"}});
  // An inner archive whose new name another member bears is kept.
  Make("arc", "CLASH.ARC", {{"A.ARC", Sample("t.arc")}, {"A.ZIP", Sample("t.zip")}});
  Spit(dir_ + "/PLAIN.ARC", Sample("t.arc"));
  Spit(dir_ + "/RO.ARC", Sample("t.arc"));
  // Read-only stops the erase but not the conversion, so this file gives two lines and is counted
  // twice.
  chmod((dir_ + "/RO.ARC").c_str(), 0444);
  Spit(dir_ + "/TAKEN.ARC", Sample("t.arc"));
  Spit(dir_ + "/TAKEN.ZIP", Sample("t.zip"));
  // Found by its name and promised like a good archive; the bad contents show only when its
  // members are listed.
  Spit(dir_ + "/BROKEN.ARC", "\x1a\x02 not really an archive");
  Spit(dir_ + "/DOCS.ZOO", Sample("t.zoo"));  // another kind: not found
  const std::map<std::string, std::string> before = Snapshot();

  // The rounds differ in the spelling and letter case of the options, and the last one also names
  // the new kind. All must give the same screen, and since nothing may change, they can share one
  // directory.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-N", "-D", "-ALL"}, std::vector<std::string>{"--dry-run", "-d", "-all"},
        std::vector<std::string>{"-n", "-D", "-ALL", "-tzip"}}) {
    SCOPED_TRACE(args[0]);
    Result r = Packrat(args);
    EXPECT_EQ(r.status, 1) << r.screen;
    const std::string d = dir_ + "/";
    // Five convert (all but TAKEN), four of those are erased (not RO), and two are kept: TAKEN
    // whole and RO after its conversion. RO is in both counts, so 5 and 2 exceed the 6 found.
    // A.ARC enters no count, because a kept inner archive only sets the flag for the exit status.
    std::vector<std::string> want = {
        "Comment: for the board",
        "Found 6 files to convert.",
        "Would convert: " + d + "OUTER.ARC into " + d + "OUTER.ZIP, then erase it",
        "     Would convert within: INNER.ARC into INNER.ZIP",
        "Would convert: " + d + "CLASH.ARC into " + d + "CLASH.ZIP, then erase it",
        "     A.ARC NOT converted ('A.ZIP' exists already)",
        "Would convert: " + d + "PLAIN.ARC into " + d + "PLAIN.ZIP, then erase it",
        "Would convert: " + d + "RO.ARC into " + d + "RO.ZIP",
        d + "RO.ARC NOT deleted (read-only)",
        d + "TAKEN.ARC NOT converted ('" + d + "TAKEN.ZIP' exists already)",
        "Would convert: " + d + "BROKEN.ARC into " + d + "BROKEN.ZIP, then erase it",
        "packrat: dry run, nothing changed: 6 found, 5 to convert, 4 to erase, 2 to keep: "
        "see the NOT lines above",
    };
    std::vector<std::string> got = SortedLines(r.screen);
    // What the broken archive's header reader says is its own affair.
    auto broken = std::find_if(got.begin(), got.end(), [](const std::string& l) {
      return l.starts_with("     inner archives not listed: ");
    });
    EXPECT_NE(broken, got.end()) << r.screen;
    // EXPECT_NE does not end the test, and erasing end() would be undefined. Just one such line is
    // taken out, so a second would fail the comparison below.
    if (broken != got.end()) got.erase(broken);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << r.screen;
    // Sorting lost the order, so the summary's place as the last line is checked on the unsorted
    // screen.
    EXPECT_TRUE(r.screen.ends_with("see the NOT lines above\n")) << r.screen;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(DryRunTest, PlainFilesAndTheirOwnArchiveNames) {
  Spit(dir_ + "/T.ZIP", Sample("t.zip"));
  Spit(dir_ + "/NOTES.TXT", "notes\r\n");
  const std::map<std::string, std::string> before = Snapshot();
  Result r = Packrat({"-N", "-FASC", "-D"});
  EXPECT_EQ(r.status, 1) << r.screen;
  const std::string d = dir_ + "/";
  // T.ZIP would be packed into T.ZIP, its own name, and is therefore kept; NOTES.TXT is the one
  // file converted and erased.
  std::vector<std::string> want = {
      "Comment: for the board",
      "Found 2 files to convert.",
      d + "T.ZIP NOT converted (it is the new archive itself)",
      "Would convert: " + d + "NOTES.TXT into " + d + "NOTES.ZIP, then erase it",
      "packrat: dry run, nothing changed: 2 found, 1 to convert, 1 to erase, 1 to keep: "
      "see the NOT lines above",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedLines(r.screen), want) << r.screen;
  EXPECT_EQ(Snapshot(), before);

  // Nothing kept: exit 0; nothing found: the run's own line.
  fs::remove(dir_ + "/T.ZIP");
  // Without -D the file counts as converted but neither as erased nor as kept, and the summary
  // ends without pointing to NOT lines.
  r = Packrat({"-N", "-FASC"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(r.screen.ends_with("1 found, 1 to convert, 0 to erase, 0 to keep\n")) << r.screen;
  // An empty search returns before the summary, so these two lines are the whole screen.
  r = Packrat({"-N", "-FZOO"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen, "Comment: for the board\nNo such File!\n");
  // The earlier snapshot still holds T.ZIP and no longer fits, so the remaining names are compared
  // instead.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), fs::directory_iterator()),
            std::vector<fs::path>{dir_ + "/NOTES.TXT"});
}

// The run keeps a link to another user's file; the dry run must say so
// rather than promise a conversion and an erase.
TEST_F(DryRunTest, ALinkToAnotherUsersFileIsKeptAsTheRunKeepsIt) {
  const std::string theirs = temp_ / "theirs.arc";
  Spit(theirs, Sample("t.arc"));
  // Giving a file away takes privileges that an ordinary user lacks, hence the skip.
  if (lchown(theirs.c_str(), geteuid() + 1, getegid()) != 0) GTEST_SKIP() << "cannot give a file away";
  fs::create_symlink(theirs, dir_ + "/THEIRS.ARC");
  const std::map<std::string, std::string> before = Snapshot();
  Result r = Packrat({"-N", "-D"});
  EXPECT_EQ(r.status, 1) << r.screen;
  const std::string d = dir_ + "/";
  // With one file found the order is fixed, and the whole screen can be compared. The link is
  // refused before the other checks, so it counts as kept only.
  EXPECT_EQ(r.screen, "Comment: for the board\nFound 1 files to convert.\n" + d +
                          "THEIRS.ARC NOT converted (a link to another user's file)\n"
                          "packrat: dry run, nothing changed: 1 found, 0 to convert, 0 to erase, 1 to keep: "
                          "see the NOT lines above\n");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DryRunTest, ForeignWorkFilesStopItAsTheyStopTheRun) {
  Spit(dir_ + "/PLAIN.ARC", Sample("t.arc"));
  fs::create_directory(dir_ + "/Convert.Tmp");
  // This file makes the work directory non-empty, which is what the message complains of.
  Spit(dir_ + "/Convert.Tmp/LEFT.TXT", "left over");
  const std::map<std::string, std::string> before = Snapshot();
  Result r = Packrat({"-N", "-D"});
  EXPECT_EQ(r.status, 80) << r.screen;
  // The check of the work files comes before any other output, so no comment line precedes the
  // message. EEXIST becomes DOS error 80, which is both the exit status and the number shown.
  EXPECT_EQ(r.screen,
            "packrat: cannot convert: work directory 'Convert.Tmp' is not empty; it is not this "
            "run's own: move it away or remove it, then run again\nRuntime error 080 at 0002:0001.\n");
  // The snapshot does not descend into Convert.Tmp, but an entry added or removed there would
  // change that directory's time.
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace packrat
