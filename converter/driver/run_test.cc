// The conversion run end to end, with fake archivers (tar files under the
// archivers' names) in a temporary archiver directory: the packrat program
// for exit codes, files and fatal stops; the run in-process for the screen's
// text and colours.
#include "converter/driver/run.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "archivers/standin.h"
#include "archivers/standin_table.h"
#include "converter/driver/options.h"
#include "converter/dos/interpreter.h"
#include "host/listing.h"
#include "host/process.h"
#include "converter/dos/screen.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace packrat {
namespace {

using Members = std::map<std::string, std::string>;

using test_support::Slurp;
using test_support::Spit;

// Runs tar from "/", not from the caller's directory, so the paths passed in have to be absolute.
// The exit status comes back unchecked and each caller compares it with 0.
int Tar(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tar"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::RunProgram(argv, "/").status;
}

// Gives each test its own temporary tree. The collection directory is DL. The fake archivers, the
// log and the scratch directories lie beside it, not in it, so they can neither become candidates
// for conversion nor turn up in Entries().
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    dir_ = root_ + "/DL";
    fakes_ = root_ + "/fakes";
    log_ = root_ + "/log";
    fs::create_directory(dir_);
    fs::create_directory(fakes_);
    std::string fake = std::string(PACKRAT_SOURCE_DIR) + "/converter/driver/testdata/fake_archiver.sh";
    // Every archiver name is a link to the same script. The log lines begin with the name that was
    // called, which is how the tests tell an unpacker from a packer.
    for (const std::string& name : archivers::StandinNames()) {
      fs::create_symlink(fake, fakes_ + "/" + name);
    }
    // The log exists from the start, so Log() has a file to read, and gives an empty list, even
    // when no archiver was run.
    Spit(log_, "");
  }

  // An "archive" of the fakes: a tar file holding `members`.
  void MakeArchive(const std::string& path, const Members& members) {
    // Members are laid out as files and then packed from inside the stage, so their names carry no
    // path of the host. The stage is cleared first as well as last: a failed ASSERT leaves only
    // this helper, and its leftovers would otherwise get into the next archive.
    std::string stage = root_ + "/stage";
    fs::remove_all(stage);
    fs::create_directory(stage);
    for (const auto& [name, data] : members) {
      // A member such as sub/DEEP.ARC needs its directory made first. For a plain name the parent
      // is the stage itself and nothing is created.
      fs::create_directories(fs::path(stage + "/" + name).parent_path());
      Spit(stage + "/" + name, data);
    }
    ASSERT_EQ(Tar({"-cf", path, "-C", stage, "."}), 0);
    fs::remove_all(stage);
  }
  // The regular files inside a fake archive.
  Members ReadArchive(const std::string& path) {
    // Unpacks into an empty directory and maps each file's relative path to its contents.
    // Directories are left out of the result. A failed tar is reported but does not stop the test;
    // the map then holds whatever was unpacked.
    std::string out = root_ + "/out";
    fs::remove_all(out);
    fs::create_directory(out);
    EXPECT_EQ(Tar({"-xf", path, "-C", out}), 0) << path;
    Members m;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) m[fs::relative(e.path(), out).string()] = Slurp(e.path());
    }
    fs::remove_all(out);
    return m;
  }
  // Gives one entry for each line the fakes logged, in the order they ran. Only the line feed is
  // stripped: a carriage return at the end stays, which is why the comment text is expected as
  // "stdin=Hello BBS\r".
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Lists files, links and directories of the top level only. The sort is by byte value, so
  // capitals come before small letters: A.ZIP, T.ZIP, low.zip.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Result {
    int status;
    std::string screen;  // standard error: the converter's screen
  };
  // Runs the packrat program in the collection directory.
  Result Packrat(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::vector<std::string>& prefix = {}) {
    test_support::RunOptions options;
    options.prefix = prefix;
    // The archiver directory and the log come first, and the caller's variables, such as FAKE_MODE
    // or PACKRAT, are added after them.
    options.env = {"PACKRAT_ARCHIVERS=" + fakes_, "FAKE_LOG=" + log_};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.separate_error = true;  // the archivers' output is not the screen
    // The program starts in the collection directory, so it is named by its full path.
    std::vector<std::string> argv = {std::string(PACKRAT_BIN_DIR) + "/packrat"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunResult r = test_support::RunProgram(argv, dir_, options);
    return {r.status, r.error};
  }

  // Runs the conversion in-process onto a recording screen.
  int RunInProcess(const std::vector<std::string>& args, RecordingScreen* screen,
                   const std::string& comment = "", host::DirListings* listings = nullptr) {
    // The archiver directory is handed straight to the interpreter below, so PACKRAT_ARCHIVERS is
    // not set here. The comment has to be in the environment before SetDefaults reads it.
    test_support::Environment env({"FAKE_LOG=" + log_});
    if (!comment.empty()) env.Set("PACKRAT=" + comment);
    RunSettings settings;
    // The environment's defaults go in before the options are parsed. In the other order a default
    // could overwrite what the command line asked for.
    SetDefaults(&settings, env.envp());
    ParseOptions(args, &settings);
    // The archivers write to the null device, so the recording screen holds only the converter's
    // own text. The interpreter gets bare descriptor numbers, so this owner must outlive it.
    host::UniqueFd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    Interpreter interpreter(*screen, fakes_, {"/usr/bin", "/bin"}, env.envp(),
                            {0, null_fd.get(), null_fd.get()});
    // The working directory belongs to the whole process, and the run has to start in the
    // collection. It is put back afterwards so that later tests are not left standing in this
    // test's temporary directory.
    std::string cwd = fs::current_path();
    fs::current_path(dir_);
    // The listings pointer is null unless a test wants to count directory reads through an object
    // of its own.
    archivers::StandinContext standins{listings, ""};
    int status = ConvertRun(settings, *screen, interpreter, {}, &standins);
    fs::current_path(cwd);
    return status;
  }

  // Runs the packrat program with its screen on a terminal 80 columns wide
  // (TERM=`term`); returns what the terminal received.
  std::string PackratOnTerminal(const std::vector<std::string>& args, const std::string& term) {
    // Opens a pseudo-terminal: the program writes to the slave end and the test reads the master
    // end. If that fails, the result is "no pty", which holds none of the texts the callers look
    // for, so their checks fail visibly.
    host::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return "no pty";
    // 24 rows and 80 columns. The size is set before the program starts, because the place of the
    // progress count depends on the width.
    struct winsize ws = {24, 80, 0, 0};
    ioctl(master.get(), TIOCSWINSZ, &ws);
    host::UniqueFd slave(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    host::UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    test_support::Environment env({"PACKRAT_ARCHIVERS=" + fakes_, "FAKE_LOG=" + log_, "TERM=" + term});
    host::SpawnSpec spec;
    spec.path = std::string(PACKRAT_BIN_DIR) + "/packrat";
    spec.argv = {"packrat"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.envp = env.envp();
    spec.cwd = dir_;
    spec.stdin_fd = null_fd.get();
    spec.stdout_fd = null_fd.get();
    // Only standard error goes to the terminal. Input and output are the null device, so the text
    // read back is the screen without the archivers' output.
    spec.stderr_fd = slave.get();
    std::string err;
    // Nothing reads the terminal until the program has ended, so what it writes must fit in the
    // terminal's buffer. A run with far more files could block here.
    int status = host::RunAndWait(spec, &err);
    // The test's own slave descriptor counts as a writer. Left open, it would make the read loop
    // below wait for ever once the output is drained.
    slave.Reset();
    // What the program wrote waits in the terminal until it is read; the
    // read fails once it is all taken and no writer is left.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    // A failing run is returned with its status in front, so the cause appears in the message of
    // whichever check fails.
    return status == 0 ? out : "status " + std::to_string(status) + " " + err + out;
  }

  test_support::TempDir temp_{"run_test"};
  std::string root_, dir_, fakes_, log_;
};

TEST_F(RunTest, TypicalRunConvertsErasesAndCleansUp) {
  // The length 3 is given because the data starts with a NUL byte; built from the bare literal,
  // the string would be empty. It shows that binary members survive the conversion.
  MakeArchive(dir_ + "/FOO.ARC", {{"READ.ME", "hello\n"}, {"DATA.BIN", std::string("\0\1\2", 3)}});
  Result r = Packrat({"-FPKARC", "-TZIP", "-D"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen, "Comment: \nFound 1 files to convert.\nConverting: " + dir_ + "/FOO.ARC\n" +
                          "packrat: 1 found, 1 converted, 1 erased, 0 kept\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{"pkxarc|-r|" + dir_ + "/FOO|Convert.Tmp",
                                             "pkzip|-a|" + dir_ + "/FOO|Convert.Tmp/*.*"}));
  // One entry left means that the old file is gone and that the work directory was removed as
  // well.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"FOO.ZIP"}));
  EXPECT_EQ(ReadArchive(dir_ + "/FOO.ZIP"),
            (Members{{"READ.ME", "hello\n"}, {"DATA.BIN", std::string("\0\1\2", 3)}}));
}

TEST_F(RunTest, NormalScreenWithCommentTextAndColours) {
  MakeArchive(dir_ + "/A.ARC", {{"X", "x"}});
  MakeArchive(dir_ + "/B.ARC", {{"Y", "y"}});
  RecordingScreen screen;
  EXPECT_EQ(RunInProcess({"-D"}, &screen, "Hello BBS"), 0);
  // Directory order is the host's; find which came first.
  std::string text = screen.text();
  // The screen shows the files in the order they were converted, so the positions of the two names
  // tell which came first. Everything expected below is built from that.
  std::string first = text.find("A.ARC") < text.find("B.ARC") ? "A" : "B";
  std::string second = first == "A" ? "B" : "A";
  // Neighbouring text of one colour is joined into a single run, so both Converting lines appear
  // together under colour 11.
  EXPECT_EQ(screen.runs(), (std::vector<ScreenRun>{
                               {12, "Comment: Hello BBS\n"},
                               {14, "Found 2 files to convert.\n"},
                               {11, "\nConverting: " + dir_ + "/" + first + ".ARC\n" +
                                        "\nConverting: " + dir_ + "/" + second + ".ARC\n"},
                               {7, "packrat: 2 found, 2 converted, 2 erased, 0 kept\n"},
                           }));
  // Colour settings are recorded even when they repeat the current colour. The comment and the
  // count give a pair each (12, 7 and 14, 7), the two files give 11, 7 twice, and the summary adds
  // the last 7: nine in all.
  EXPECT_EQ(screen.colour_changes(), (std::vector<int>{12, 7, 14, 7, 11, 7, 11, 7, 7}));
  // Entry 0 is the first file's unpacking. The packer gets -z only because a comment is set, and
  // the next entry is the comment it read from its standard input, ended by a carriage return.
  EXPECT_EQ(Log()[1], "pkzip|-a|-z|" + dir_ + "/" + first + "|Convert.Tmp/*.*");
  EXPECT_EQ(Log()[2], "stdin=Hello BBS\r");
}

TEST_F(RunTest, QuietScreenOverwritesTheLineWithLabels) {
  MakeArchive(dir_ + "/FOO.ARC", {{"X", "x"}});
  RecordingScreen screen;
  EXPECT_EQ(RunInProcess({"-Q", "-TZIP"}, &screen), 0);
  // Each label starts with a carriage return, so on a real screen it is written over the line
  // before it. The line feed comes only after the last label, which leaves one line for each file.
  EXPECT_EQ(screen.runs(), (std::vector<ScreenRun>{
                               {12, "Comment: \n"},
                               {14, "Found 1 files to convert.\n"},
                               {11, "Converting.....................: " + dir_ + "/FOO.ARC" +
                                        "\rUn-Arcing file.......\r\rPk-Zipping file...\n"},
                               {7, "packrat: 1 found, 1 converted, 0 erased, 0 kept\n"},
                           }));
  EXPECT_EQ(Log()[0], "pkxarc|-r|" + dir_ + "/FOO|Convert.Tmp");  // " >nul" is no argument
}


TEST_F(RunTest, SummaryCountsConvertedErasedAndKept) {
  // "Kept" counts files held back against the request, not every file still there. Without -D two
  // conversions give 0 erased and 0 kept, while a taken new name gives 1 kept even without -D. A
  // hint at the NOT lines follows only when something was kept.
  static const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    void (*prepare)(const std::string& dir);
    const char* summary;
  } cases[] = {
      {"all converted and erased", {"-D"}, {}, nullptr, "packrat: 2 found, 2 converted, 2 erased, 0 kept"},
      {"not asked to erase", {"-Q"}, {}, nullptr, "packrat: 2 found, 2 converted, 0 erased, 0 kept"},
      {"one read-only", {"-D"}, {},
       [](const std::string& d) { chmod((d + "/B.ARC").c_str(), 0444); },
       "packrat: 2 found, 2 converted, 1 erased, 1 kept: see the NOT lines above"},
      {"one new name taken", {"-TZIP"}, {},
       [](const std::string& d) { Spit(d + "/B.ZIP", "unrelated"); },
       "packrat: 2 found, 1 converted, 0 erased, 1 kept: see the NOT lines above"},
      {"one unpack failed", {"-D", "-Q"}, {"FAKE_MODE=fail-unpack", "FAKE_FAIL_BASE=B"}, nullptr,
       "packrat: 2 found, 1 converted, 1 erased, 1 kept: see the NOT lines above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new directory, since the one before may have erased archives, left
    // new ones or made a file read-only.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakeArchive(dir_ + "/A.ARC", {{"A", "a"}});
    MakeArchive(dir_ + "/B.ARC", {{"B", "b"}});
    if (c.prepare != nullptr) c.prepare(dir_);
    Result r = Packrat(c.args, c.env);
    // The line feed in front makes sure that the summary is a whole line and not the tail of
    // another; ends_with makes sure that nothing follows it.
    EXPECT_TRUE(r.screen.ends_with(std::string("\n") + c.summary + "\n")) << r.screen;
  }
}

TEST_F(RunTest, ProgressCountOnlyOnATerminalAndNeverOverTheText) {
  MakeArchive(dir_ + "/A.ARC", {{"A", "a"}});
  MakeArchive(dir_ + "/B.ARC", {{"B", "b"}});
  // The terminal turns each line end into a carriage return and a line feed.
  std::string out = PackratOnTerminal({"-TZOO"}, "xterm");
  for (const char* name : {"A", "B"}) {
    // The escape sequence moves the cursor to column 75. A count such as [1/2] is five characters
    // and fills columns 75 to 79, so the last of the 80 columns stays free.
    EXPECT_NE(out.find("Converting: " + dir_ + "/" + name + ".ARC\x1b[75G["), std::string::npos)
        << Printable(out);
  }
  // Which file is first depends on the directory, so the counts are looked for apart from the
  // names. Each must be followed directly by the line end.
  EXPECT_NE(out.find("[1/2]\r\n"), std::string::npos) << Printable(out);
  EXPECT_NE(out.find("[2/2]\r\n"), std::string::npos) << Printable(out);
  // The old archives stay because -D is not given, so the same two files can be converted again.
  // The new ones have to go, or the next run would find their names taken and convert nothing.
  fs::remove(dir_ + "/A.ZOO");
  fs::remove(dir_ + "/B.ZOO");

  // Quiet labels overwrite the line; a terminal without cursor movement and
  // a redirected screen get no count.
  for (const auto& [args, term] : {std::pair<std::vector<std::string>, std::string>{{"-TZOO", "-Q"}, "xterm"},
                                   {{"-TZOO"}, "dumb"}}) {
    out = PackratOnTerminal(args, term);
    // "/2]" is part of both [1/2] and [2/2], so one search rules out either count. The summary is
    // checked as well, so that a run that failed early cannot pass for one without a count.
    EXPECT_EQ(out.find("/2]"), std::string::npos) << Printable(out);
    EXPECT_NE(out.find("packrat: 2 found, 2 converted"), std::string::npos) << Printable(out);
    fs::remove(dir_ + "/A.ZOO");
    fs::remove(dir_ + "/B.ZOO");
  }
  // Here the screen is captured by the test and is no terminal, so it must hold neither a count
  // nor a single escape character.
  Result r = Packrat({"-TZOO"});
  EXPECT_EQ(r.screen.find("/2]"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << r.screen;
}

TEST_F(RunTest, NothingFoundEndsCleanly) {
  Spit(dir_ + "/NOTE.TXT", "x");
  Result r = Packrat({"-FZIP"});
  // Finding nothing is no failure: the exit code is 0. The screen ends with the message and has no
  // summary line.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, "Comment: \nNo such File!\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NOTE.TXT"}));
  EXPECT_TRUE(Log().empty());
}

TEST_F(RunTest, OnlyPatternSelectsAndItsFallbackMustNameAFile) {
  MakeArchive(dir_ + "/MAP.ARC", {{"M", "m"}});
  MakeArchive(dir_ + "/OTHER.ARC", {{"O", "o"}});
  fs::create_directory(dir_ + "/sub");
  MakeArchive(dir_ + "/sub/DEEP.ARC", {{"D", "d"}});

  // The options are given in small and mixed letters. "-forM*.Arc" must be read as the pattern
  // M*.Arc and not as -f with the kind "orM*.Arc"; only MAP.ARC being converted shows that it was.
  Result r = Packrat({"-forM*.Arc", "-fPKARC", "-tPKZIP"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find("Found 1 files to convert."), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ + "/MAP.ZIP"));
  EXPECT_FALSE(fs::exists(dir_ + "/OTHER.ZIP"));

  // A path that the one-directory search cannot list stands in for it.
  r = Packrat({"-ONLYsub/DEEP.ARC"});
  EXPECT_EQ(r.status, 0) << r.screen;
  // The path is shown as it was typed, without the collection directory in front, and the new
  // archive is made beside the old one in sub.
  EXPECT_NE(r.screen.find("Found 1 files to convert.\nConverting: sub/DEEP.ARC\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ + "/sub/DEEP.ZIP"));

  // A pattern that names no file is an empty search, not a conversion.
  Spit(log_, "");
  r = Packrat({"-ONLYNONE*.ARC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, "Comment: \nNo such File!\n");
  EXPECT_TRUE(Log().empty());
}

TEST_F(RunTest, TheCommentFileIsNeverACandidate) {
  // The first spelling is a name the directory search could match. The second is a path, which
  // goes to the fallback, so both ways to a candidate are tried.
  for (const char* only : {"-ONLYRatNotes.Tmp", "-ONLY./RatNotes.Tmp"}) {
    SCOPED_TRACE(only);
    Result r = Packrat({"-FASC", "-D", only}, {"PACKRAT=my comment"});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.screen, "Comment: my comment\nNo such File!\n");
    EXPECT_TRUE(Log().empty());
  }
}

TEST_F(RunTest, KeepDateGivesEachArchiveItsOwnOldDate) {
  MakeArchive(dir_ + "/OLD.ARC", {{"X", "x"}});
  MakeArchive(dir_ + "/RO.ARC", {{"Y", "y"}});
  // The two entries are the access and the modification time. Each file has its own seconds and
  // nanoseconds, so a date rounded to seconds or taken from the wrong file is noticed.
  struct timespec old_times[2] = {{600000000, 123456789}, {600000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/OLD.ARC").c_str(), old_times, 0), 0);
  struct timespec ro_times[2] = {{500000000, 987654321}, {500000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/RO.ARC").c_str(), ro_times, 0), 0);
  chmod((dir_ + "/RO.ARC").c_str(), 0444);
  // No -D here: with it the read-only file could not be erased, and the run would not end with 0.
  Result r = Packrat({"-SD"});
  EXPECT_EQ(r.status, 0) << r.screen;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/OLD.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  // A read-only old file still gives its date.
  ASSERT_EQ(stat((dir_ + "/RO.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
}

TEST_F(RunTest, OldFileIsKeptUnlessItsConversionDemonstrablyWorked) {
  // The mode goes to the fakes as FAKE_MODE, and the reason is what the screen must give in
  // brackets. With nowrite-pack the complaint is about the missing archive and not about the
  // packer, so the new file itself is looked for too.
  struct Case {
    std::string mode;
    std::string reason;
  } cases[] = {
      {"fail-unpack", "unpack failed"},
      {"crash-unpack", "unpack failed"},
      {"fail-pack", "pack failed"},
      {"nowrite-pack", "new archive missing"},
      {"cut-pack", "pack failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    MakeArchive(dir_ + "/FOO.ARC", {{"X", "precious"}});
    std::string before = Slurp(dir_ + "/FOO.ARC");
    Result r = Packrat({"-D"}, {"FAKE_MODE=" + c.mode});
    EXPECT_EQ(r.status, kExitSomeFailed);
    EXPECT_NE(r.screen.find(dir_ + "/FOO.ARC NOT deleted (" + c.reason + ")\n"), std::string::npos)
        << r.screen;
    EXPECT_EQ(Slurp(dir_ + "/FOO.ARC"), before);
    // Clears any new archive the case left, so that the next one is not turned away for a taken
    // name. Removing a file that is not there is no error.
    fs::remove(dir_ + "/FOO.ZIP");
  }
}

// Converted old files are erased a batch at a time, once their new
// archives are on the disk: one that another file took the place of
// meanwhile is kept.
TEST_F(RunTest, AnOldFileReplacedWhileItsEraseWaitsIsKept) {
  MakeArchive(dir_ + "/A.ARC", {{"A.TXT", "a\n"}});
  MakeArchive(dir_ + "/B.ARC", {{"B.TXT", "b\n"}});
  Result r = Packrat({"-FPKARC", "-TZIP", "-D"}, {"FAKE_MODE=replace-converted"});
  EXPECT_EQ(r.status, kExitSomeFailed) << r.screen;
  // Which file gets replaced depends on the order of conversion. The one whose old name still
  // exists is the replaced one, and its contents must be those of the newcomer.
  std::string kept = fs::exists(dir_ + "/A.ARC") ? "A" : "B";
  EXPECT_EQ(Slurp(dir_ + "/" + kept + ".ARC"), "another file\n");
  EXPECT_NE(r.screen.find(dir_ + "/" + kept + ".ARC NOT deleted (not the archive that was unpacked)\n"),
            std::string::npos)
      << r.screen;
  // Both conversions count as done, because both new archives were made. Only the erasing of one
  // old file was refused.
  EXPECT_NE(r.screen.find("packrat: 2 found, 2 converted, 1 erased, 1 kept: see the NOT lines above"),
            std::string::npos)
      << r.screen;
  // The place of the kept file in the list varies: A.ARC sorts before A.ZIP, while B.ARC falls
  // between A.ZIP and B.ZIP. Hence the sort.
  std::vector<std::string> left = {"A.ZIP", "B.ZIP", kept + ".ARC"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Entries(), left);
}

TEST_F(RunTest, ReadOnlyOldFileIsNotErased) {
  MakeArchive(dir_ + "/RO.ARC", {{"X", "x"}});
  chmod((dir_ + "/RO.ARC").c_str(), 0444);
  Result r = Packrat({"-D"});
  EXPECT_EQ(r.status, kExitSomeFailed);
  EXPECT_NE(r.screen.find(dir_ + "/RO.ARC NOT deleted (read-only)\n"), std::string::npos) << r.screen;
  EXPECT_TRUE(fs::exists(dir_ + "/RO.ARC"));
  EXPECT_TRUE(fs::exists(dir_ + "/RO.ZIP"));

  RecordingScreen screen;
  // RO.ZIP exists from the first run, so this one converts to ZOO to find a free name and reach
  // the erasing again.
  RunInProcess({"-D", "-TZOO"}, &screen);
  // Guards the size() - 2 below, which would wrap round to a huge index if fewer than two runs
  // were recorded.
  ASSERT_GE(screen.runs().size(), 2u);
  EXPECT_EQ(screen.runs()[screen.runs().size() - 2],
            (ScreenRun{140, dir_ + "/RO.ARC NOT deleted (read-only)\n"}));
  EXPECT_EQ(screen.runs().back(),
            (ScreenRun{7, "packrat: 1 found, 1 converted, 0 erased, 1 kept: see the NOT lines above\n"}));
}

TEST_F(RunTest, ForeignWorkFilesStopTheRunBeforeAnythingIsConverted) {
  MakeArchive(dir_ + "/FOO.ARC", {{"X", "x"}});
  // Each case builds one state of Convert.Tmp that the run must not take for its own. The function
  // gets the root as well, for things that have to lie outside the collection.
  struct Case {
    std::string what;
    void (*make)(const std::string& dir, const std::string& root);
  } cases[] = {
      {"a file in the work directory",
       [](const std::string& d, const std::string&) {
         fs::create_directory(d + "/Convert.Tmp");
         Spit(d + "/Convert.Tmp/LEFT.TXT", "left over");
       }},
      {"a file in the inner work directory",
       [](const std::string& d, const std::string&) {
         fs::create_directories(d + "/Convert.Tmp/Convert.Tmp");
         Spit(d + "/Convert.Tmp/Convert.Tmp/LEFT.TXT", "left over");
       }},
      {"the work directory a link",
       [](const std::string& d, const std::string& root) {
         fs::create_directory(root + "/elsewhere");
         Spit(root + "/elsewhere/KEEP.TXT", "keep");
         fs::create_directory_symlink(root + "/elsewhere", d + "/Convert.Tmp");
       }},
      {"the work directory open to everyone",
       [](const std::string& d, const std::string&) {
         fs::create_directory(d + "/Convert.Tmp");
         // The mode given at creation is cut down by the umask, so it is set explicitly
         // afterwards.
         chmod((d + "/Convert.Tmp").c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(dir_, root_);
    Spit(log_, "");
    Result r = Packrat({"-D"});
    // The exit code 80 is the same number as in the runtime error on the screen. The empty log and
    // the old archive show that the stop came before any archiver was started.
    EXPECT_EQ(r.status, 80) << r.screen;
    EXPECT_NE(r.screen.find("Runtime error 080 at 0002:0001."), std::string::npos) << r.screen;
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(fs::exists(dir_ + "/FOO.ARC"));
    // Only the link case makes this directory. Its file must survive: clearing the work directory
    // through the link would have deleted it.
    if (fs::exists(root_ + "/elsewhere")) {
      EXPECT_TRUE(fs::exists(root_ + "/elsewhere/KEEP.TXT"));
    }
    // Applied to a link, remove_all takes away the link and not what it leads to, so the target
    // directory needs the removal of its own below.
    fs::remove_all(dir_ + "/Convert.Tmp");
    fs::remove_all(root_ + "/elsewhere");
  }
}

// The work files live in the run's private directory: names planted in the
// collection where earlier runs kept them, or spelt like them, are other
// people's files, neither used nor touched.
TEST_F(RunTest, NamesPlantedInTheCollectionAreNeitherUsedNorTouched) {
  struct Case {
    std::string what;
    void (*make)(const std::string& dir, const std::string& root);
  } cases[] = {
      {"a comment file that is a link",
       [](const std::string& d, const std::string& root) {
         Spit(root + "/target", "keep");
         fs::create_symlink(root + "/target", d + "/RatNotes.Tmp");
       }},
      {"another spelling of the work directory",
       [](const std::string& d, const std::string&) { fs::create_directory(d + "/convert.tmp"); }},
      {"a comment file that is a FIFO",
       [](const std::string& d, const std::string&) {
         // A plain open of a FIFO waits for the other end, so a run that used this name would most
         // likely hang rather than fail.
         ASSERT_EQ(mkfifo((d + "/RatNotes.Tmp").c_str(), 0644), 0);
       }},
      {"a comment file that is a second name of another file",
       [](const std::string& d, const std::string& root) {
         Spit(root + "/target", "keep");
         // Through a second name, writing the comment would change the target's contents, although
         // no link is there to be seen.
         ASSERT_EQ(link((root + "/target").c_str(), (d + "/RatNotes.Tmp").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeArchive(dir_ + "/FOO.ARC", {{"X", "x"}});
    c.make(dir_, root_);
    Spit(log_, "");
    Result r = Packrat({"-D"}, {"PACKRAT=the comment"});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(ReadArchive(dir_ + "/FOO.ZIP"), (Members{{"X", "x"}}));
    EXPECT_FALSE(fs::exists(dir_ + "/FOO.ARC"));
    // Only the symbolic link and the second name have a target; the other two cases skip this
    // check.
    if (fs::exists(root_ + "/target")) {
      EXPECT_EQ(Slurp(root_ + "/target"), "keep");
    }
    // symlink_status looks at the entry itself and does not follow it, so the planted link is what
    // has to be there still.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ + "/RatNotes.Tmp")) || fs::exists(dir_ + "/convert.tmp"));
    // The run's own directory must be gone. In a file system that tells letter cases apart, the
    // planted convert.tmp is a different entry and stays.
    EXPECT_FALSE(fs::exists(dir_ + "/Convert.Tmp"));
    EXPECT_EQ(Log().back(), "stdin=the comment\r") << "the run's own comment reached the packer";
    for (const char* n : {"/RatNotes.Tmp", "/convert.tmp", "/FOO.ZIP"}) fs::remove_all(dir_ + n);
    fs::remove(root_ + "/target");
  }
}

TEST_F(RunTest, ALinkIsConvertedOnlyToTheRunningUsersOwnFileAndErasedItself) {
  MakeArchive(root_ + "/mine.arc", {{"M", "mine"}});
  MakeArchive(root_ + "/theirs.arc", {{"T", "theirs"}});
  // Gives the file to some other user. Changing an owner takes root's rights, so without them the
  // test ends here with a failure.
  ASSERT_EQ(lchown((root_ + "/theirs.arc").c_str(), geteuid() + 1, getegid()), 0);
  fs::create_symlink(root_ + "/mine.arc", dir_ + "/MINE.ARC");
  fs::create_symlink(root_ + "/theirs.arc", dir_ + "/THEIRS.ARC");
  std::string theirs = Slurp(root_ + "/theirs.arc");
  Result r = Packrat({"-D"});
  // One refused file is enough for this exit code, although MINE.ARC is converted and erased in
  // the same run.
  EXPECT_EQ(r.status, kExitSomeFailed) << r.screen;
  EXPECT_NE(r.screen.find(dir_ + "/THEIRS.ARC NOT converted (a link to another user's file)\n"), std::string::npos)
      << r.screen;
  EXPECT_FALSE(fs::exists(dir_ + "/THEIRS.ZIP"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/THEIRS.ARC"));
  EXPECT_EQ(Slurp(root_ + "/theirs.arc"), theirs);
  // -D erases the link, never the file it leads to.
  EXPECT_EQ(ReadArchive(dir_ + "/MINE.ZIP"), (Members{{"M", "mine"}}));
  // The link itself is asked for, since an ordinary exists would follow it to the file outside.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/MINE.ARC")));
  EXPECT_TRUE(fs::exists(root_ + "/mine.arc"));
}

TEST_F(RunTest, AnUnrelatedArchiveOfTheNewNameIsNeverMergedInto) {
  MakeArchive(dir_ + "/FOO.ARC", {{"X", "x"}});
  MakeArchive(dir_ + "/FOO.ZIP", {{"OTHER", "unrelated"}});
  std::string before = Slurp(dir_ + "/FOO.ZIP");
  Result r = Packrat({"-D"});
  EXPECT_EQ(r.status, kExitSomeFailed);
  EXPECT_NE(r.screen.find(dir_ + "/FOO.ARC NOT converted ('" + dir_ + "/FOO.ZIP' exists already)"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(Slurp(dir_ + "/FOO.ZIP"), before);
  EXPECT_TRUE(fs::exists(dir_ + "/FOO.ARC"));

  // In Quiet mode the message takes a line of its own.
  r = Packrat({"-D", "-Q"});
  EXPECT_NE(r.screen.find("Converting.....................: " + dir_ + "/FOO.ARC\n" + dir_ +
                          "/FOO.ARC NOT converted"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(Slurp(dir_ + "/FOO.ZIP"), before);
}

TEST_F(RunTest, WhatTheRunMadeIsSeenInEveryLetterCaseWithoutReadingTheDirectoryAgain) {
  // FOO.ARC and foo.arc come to FOO.ZIP and foo.zip, one name in any letter
  // case: whichever comes second must meet the first one's archive. The
  // other files' new names are all misses of the exact spelling.
  MakeArchive(dir_ + "/FOO.ARC", {{"A", "upper"}});
  MakeArchive(dir_ + "/foo.arc", {{"A", "lower"}});
  for (int i = 0; i < 20; ++i) MakeArchive(dir_ + "/F" + std::to_string(i) + ".arc", {{"B", "b"}});
  RecordingScreen screen;
  // Counts how often the directory is read. With 22 files to look up new names for, one read means
  // that the archives made by the run were added to the listing in memory.
  host::DirListings listings;
  EXPECT_EQ(RunInProcess({"-D", "-Q"}, &screen, "", &listings), kExitSomeFailed);
  std::string text = screen.text();
  bool upper_first = text.find(dir_ + "/FOO.ARC") < text.find(dir_ + "/foo.arc");
  std::string second = dir_ + (upper_first ? "/foo.arc" : "/FOO.ARC");
  std::string made = dir_ + (upper_first ? "/FOO.ZIP" : "/foo.zip");
  EXPECT_NE(text.find(second + " NOT converted ('" + made + "' exists already)"), std::string::npos)
      << text;
  EXPECT_TRUE(fs::exists(second));
  // The two old files hold different text, so the contents show that the archive came from the
  // first of them and was not replaced by the second.
  EXPECT_EQ(ReadArchive(made), (Members{{"A", upper_first ? "upper" : "lower"}}));
  EXPECT_EQ(Entries().size(), 22u);  // 20 + 1 new archives, one old file kept
  EXPECT_EQ(listings.reads(), 1);
}

TEST_F(RunTest, SeveralFilesAtOnceShowTheSerialScreenAndNeverMakeOneNameTwice) {
  // FOO.ARC and foo.arc both come to the one name FOO.ZIP/foo.zip: run at
  // once, the second would make its own archive; in turn, it meets the
  // first one's. OUTER.ARC holds an inner archive for -ALL; BAD.ARC fails.
  auto fill = [&] {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (int i = 0; i < 8; ++i) MakeArchive(dir_ + "/F" + std::to_string(i) + ".ARC", {{"B", std::to_string(i)}});
    MakeArchive(dir_ + "/FOO.ARC", {{"A", "upper"}});
    MakeArchive(dir_ + "/foo.arc", {{"A", "lower"}});
    MakeArchive(root_ + "/INNER.ARC", {{"I", "inner"}});
    MakeArchive(dir_ + "/OUTER.ARC", {{"INNER.ARC", Slurp(root_ + "/INNER.ARC")}});
    Spit(dir_ + "/BAD.ARC", "no tar");
  };
  static const struct {
    std::vector<std::string> args;
  } cases[] = {{{"-D"}}, {{"-D", "-Q"}}, {{"-D", "-ALL"}}, {{"-ALL", "-SD"}}};
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    fill();
    // This run has neither a job option nor PACKRAT_JOBS and is the measure for all the others.
    // The two checks below make sure that it really contains the failure and the name clash.
    Result serial = Packrat(c.args);
    std::vector<std::string> made = Entries();
    EXPECT_EQ(serial.status, kExitSomeFailed) << serial.screen;
    EXPECT_NE(serial.screen.find("exists already"), std::string::npos) << serial.screen;
    // Covers a number given as an option, the option without a number, the variable alone, and
    // both at once with different numbers.
    static const struct {
      const char* option;  // "" for none
      const char* env;
    } jobs[] = {{"-J1", ""}, {"-J4", ""}, {"-j", ""}, {"", "PACKRAT_JOBS=3"}, {"-J2", "PACKRAT_JOBS=1"}};
    for (const auto& j : jobs) {
      fill();
      std::vector<std::string> args = c.args;
      if (*j.option != '\0') args.push_back(j.option);
      std::vector<std::string> env;
      if (*j.env != '\0') env.push_back(j.env);
      Result r = Packrat(args, env);
      EXPECT_EQ(r.status, serial.status) << what << j.option << j.env;
      // An inner archive is shown where it is: in the work directory of the
      // job that converted its file.
      std::string screen = std::regex_replace(r.screen, std::regex("/Convert\\.Tmp/Job\\.[0-9]+/"), "/Convert.Tmp/");
      EXPECT_EQ(screen, serial.screen) << what << j.option << j.env;
      EXPECT_EQ(Entries(), made) << what << j.option << j.env;
      EXPECT_EQ(ReadArchive(dir_ + "/" + (fs::exists(dir_ + "/FOO.ZIP") ? "FOO.ZIP" : "foo.zip")).size(), 1u);
    }
  }
}

TEST_F(RunTest, EachJobLearnsWhatTheOtherJobsMade) {
  // Ten pairs Pk.ARC / pk.arc, one name in any letter case, among 60 other
  // files: more than the jobs hold at once, whatever the directory's order.
  // The second of a pair mostly lands on another job than the first; it must
  // still meet the first one's archive, which that job never saw being made
  // (a job that missed it would make a second archive beside it).
  auto fill = [&] {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (int i = 0; i < 60; ++i) MakeArchive(dir_ + "/F" + std::to_string(i) + ".ARC", {{"B", std::to_string(i)}});
    for (int k = 0; k < 10; ++k) {
      MakeArchive(dir_ + "/P" + std::to_string(k) + ".ARC", {{"A", "upper"}});
      MakeArchive(dir_ + "/p" + std::to_string(k) + ".arc", {{"A", "lower"}});
    }
  };
  fill();
  Result serial = Packrat({"-D", "-Q"});
  const std::vector<std::string> made = Entries();
  ASSERT_EQ(made.size(), 80u);  // 70 new archives, one old file of each pair kept
  for (const char* jobs : {"-J2", "-J3", "-J8"}) {
    fill();
    Result r = Packrat({"-D", "-Q", jobs});
    EXPECT_EQ(r.status, serial.status) << jobs;
    EXPECT_EQ(r.screen, serial.screen) << jobs;
    // The names are compared, not the count. If a job missed the other's archive, P3.ZIP and
    // p3.zip would both be made and both old files erased, and the directory would still hold 80
    // entries.
    EXPECT_EQ(Entries(), made) << jobs;
  }
}

TEST_F(RunTest, PlainFilesGetBaseNamesBesideThemAndNeverShareAnArchive) {
  Spit(dir_ + "/READ.ME", "me");
  Spit(dir_ + "/READ.TXT", "txt");
  Spit(dir_ + "/A.C", "c");
  Spit(dir_ + "/README", "readme");
  Result r = Packrat({"-FASC", "-D"});
  EXPECT_EQ(r.status, kExitSomeFailed) << r.screen;
  // One of READ.ME and READ.TXT made READ.ZIP; the other is kept.
  EXPECT_TRUE(fs::exists(dir_ + "/READ.ZIP"));
  // Two truth values that differ: exactly one of the files is still there, whichever the directory
  // listed first.
  EXPECT_NE(fs::exists(dir_ + "/READ.ME"), fs::exists(dir_ + "/READ.TXT"));
  EXPECT_EQ(ReadArchive(dir_ + "/A.ZIP"), (Members{{"A.C", "c"}}));
  EXPECT_EQ(ReadArchive(dir_ + "/README.ZIP"), (Members{{"README", "readme"}}));
  EXPECT_FALSE(fs::exists(dir_ + "/A.C"));
  // The run's own comment file was never a candidate.
  EXPECT_EQ(r.screen.find("RatNotes.Tmp"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/RatNotes.ZIP"));
}

TEST_F(RunTest, OnlyTheFromKindsOwnFilesAreErased) {
  MakeArchive(dir_ + "/FOO.EXE", {{"X", "x"}});
  MakeArchive(dir_ + "/FOO.ZIP", {{"Z", "z"}});
  // The pattern picks FOO.EXE while the from kind is ZIP. Archivers are given the name without its
  // extension, so FOO may stand for FOO.ZIP instead. A file that was not itself unpacked must not
  // be erased.
  Result r = Packrat({"-FZIP", "-TZOO", "-D", "-ONLY*.EXE"});
  EXPECT_EQ(r.status, kExitSomeFailed);
  EXPECT_NE(r.screen.find(dir_ + "/FOO.EXE NOT deleted (not the archive that was unpacked)"),
            std::string::npos)
      << r.screen;
  EXPECT_TRUE(fs::exists(dir_ + "/FOO.EXE"));
}

TEST_F(RunTest, PlainFilesAreNeverPackedIntoThemselves) {
  MakeArchive(dir_ + "/T.ZIP", {{"OLD", "old"}});
  MakeArchive(dir_ + "/low.zip", {{"L", "l"}});
  Spit(dir_ + "/A.TXT", "a");
  const std::string t_before = Slurp(dir_ + "/T.ZIP");
  const std::string low_before = Slurp(dir_ + "/low.zip");
  // With -FASC the archives are candidates like any other file, but T.ZIP and low.zip would become
  // archives of their own names. A.TXT is there to show that the rest of the run goes on.
  Result r = Packrat({"-FASC", "-TZIP", "-D"});
  EXPECT_EQ(r.status, kExitSomeFailed) << r.screen;
  for (const char* name : {"/T.ZIP", "/low.zip"}) {
    EXPECT_NE(r.screen.find(dir_ + name + " NOT converted (it is the new archive itself)\n"),
              std::string::npos)
        << r.screen;
  }
  EXPECT_EQ(Slurp(dir_ + "/T.ZIP"), t_before);
  EXPECT_EQ(Slurp(dir_ + "/low.zip"), low_before);
  EXPECT_EQ(ReadArchive(dir_ + "/A.ZIP"), (Members{{"A.TXT", "a"}}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A.ZIP", "T.ZIP", "low.zip"}));
}

TEST_F(RunTest, AStopSaysItsCauseBeforeTheReport) {
  // Only root can start the program under another user's ID, so the test is skipped for anyone
  // else.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  MakeArchive(dir_ + "/FOO.ARC", {{"X", "x"}});
  const std::vector<std::string> before = Entries();
  // The collection directory is root's: another user may read it, not write
  // (the run directory, which holds the comment file, is the first to fail).
  Result r = Packrat({"-D"}, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(r.status, 5);
  // The whole screen is compared. There is no "Comment:" line, so the stop comes before the first
  // normal output, and the cause stands above the runtime error whose number is also the exit
  // code.
  EXPECT_EQ(r.screen,
            "packrat: cannot make the run directory 'Convert.Tmp': Permission denied\n"
            "Runtime error 005 at 0002:0001.\n");
  EXPECT_EQ(Entries(), before);
  EXPECT_TRUE(Log().empty());
}

TEST_F(RunTest, ConvertingIntoItsOwnNameUpdatesInPlaceAndNeverErases) {
  MakeArchive(dir_ + "/SAME.ZIP", {{"X", "x"}});
  // Old and new archive are one file here, so erasing the old one as -D asks would destroy the
  // result. It is left alone without a NOT line and without a failure code.
  Result r = Packrat({"-FZIP", "-TZIP", "-C4", "-D"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(ReadArchive(dir_ + "/SAME.ZIP"), (Members{{"X", "x"}}));
  EXPECT_EQ(r.screen.find("NOT"), std::string::npos);
}

TEST_F(RunTest, InnerArchivesOfTheFromKindAreConvertedOneLevelDeep) {
  MakeArchive(root_ + "/INNER.ARC", {{"I", "inner"}});
  MakeArchive(root_ + "/DEEP.ARC", {{"D", "deep"}});
  // Only INNER.ARC is both of the from kind and at the top level. DEEP.ARC lies in a subdirectory,
  // and OTHER.ZOO is of another kind and not even a real archive; both must come through byte for
  // byte.
  MakeArchive(dir_ + "/OUTER.ARC", {{"INNER.ARC", Slurp(root_ + "/INNER.ARC")},
                                    {"OTHER.ZOO", "zoo bytes"},
                                    {"sub/DEEP.ARC", Slurp(root_ + "/DEEP.ARC")},
                                    {"TEXT.TXT", "t"}});
  RecordingScreen screen;
  EXPECT_EQ(RunInProcess({"-ALL", "-D"}, &screen), 0);
  Members outer = ReadArchive(dir_ + "/OUTER.ZIP");
  // Stops the test if the member is missing. The [] further down would otherwise add an empty
  // entry and hide the reason.
  ASSERT_EQ(outer.count("INNER.ZIP"), 1u);
  EXPECT_EQ(outer.count("INNER.ARC"), 0u);
  EXPECT_EQ(outer["OTHER.ZOO"], "zoo bytes");
  EXPECT_EQ(outer["sub/DEEP.ARC"], Slurp(root_ + "/DEEP.ARC"));
  EXPECT_EQ(outer["TEXT.TXT"], "t");
  // ReadArchive takes a path, so the inner archive is first written out to a file of its own.
  Spit(root_ + "/inner.zip", outer["INNER.ZIP"]);
  EXPECT_EQ(ReadArchive(root_ + "/inner.zip"), (Members{{"I", "inner"}}));
  std::string inner_entry = dir_ + "/Convert.Tmp/Convert.Tmp/INNER.ARC";  // where the work directory is
  // The inner archive gets its own count line and its own colour, 3 instead of 11. The summary
  // still says 1 found and 1 converted: it counts the files of the collection, not those within
  // them.
  EXPECT_EQ(screen.runs(), (std::vector<ScreenRun>{
                               {12, "Comment: \n"},
                               {14, "Found 1 files to convert.\n"},
                               {11, "Converting: " + dir_ + "/OUTER.ARC\n"},
                               {7, "Found 1 more files to convert.\n"},
                               {12, "\rConverting files WITHIN file...:\n"},
                               {3, "Converting: " + inner_entry + "\n"},
                               {7, "packrat: 1 found, 1 converted, 1 erased, 0 kept\n"},
                           }));
  EXPECT_FALSE(fs::exists(dir_ + "/OUTER.ARC"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"OUTER.ZIP"}));
}

TEST_F(RunTest, FailedInnerConversionKeepsTheInnerArchiveInTheNewOne) {
  MakeArchive(root_ + "/INNER.ARC", {{"I", "inner"}});
  MakeArchive(dir_ + "/OUTER.ARC", {{"INNER.ARC", Slurp(root_ + "/INNER.ARC")}});
  // The failure is limited to INNER, so the outer archive unpacks and packs normally. The message
  // comes although -D is not given, and the exit code reports the inner failure even though
  // OUTER.ZIP was made.
  Result r = Packrat({"-ALL", "-Q"}, {"FAKE_MODE=fail-unpack", "FAKE_FAIL_BASE=INNER"});
  EXPECT_EQ(r.status, kExitSomeFailed) << r.screen;
  EXPECT_NE(r.screen.find(dir_ + "/Convert.Tmp/Convert.Tmp/INNER.ARC NOT deleted. (unpack failed)"), std::string::npos)
      << r.screen;
  Members outer = ReadArchive(dir_ + "/OUTER.ZIP");
  EXPECT_EQ(outer["INNER.ARC"], Slurp(root_ + "/INNER.ARC"));
}

TEST_F(RunTest, NamesAreShownNotObeyed) {
  MakeArchive(dir_ + "/\x1b[2J.ARC", {{"X", "x"}});
  Result r = Packrat({"-TZIP"}, {"PACKRAT=\x1b]0;owned\x07"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen.find('\x1b'), std::string::npos);
  // Control characters are shown as a caret and the character 64 places higher: escape, 27,
  // becomes ^[ (91) and the bell, 7, becomes ^G (71). The file name's own bracket follows the
  // shown escape, hence ^[[2J below.
  EXPECT_NE(r.screen.find("Comment: ^[]0;owned^G"), std::string::npos);
  EXPECT_NE(r.screen.find("Converting: " + dir_ + "/^[[2J.ARC"), std::string::npos);
}

}  // namespace
}  // namespace packrat
