/*
 * Runs commands through the interpreter in a real scratch directory tree and checks what they
 * leave behind: exit statuses, files, screen text, and what a started program saw. The fixture
 * links one record program under the names of archivers and tools; its starts add to one record
 * file, named to it by RECORD_FILE, which the tests parse after the run. Relative names resolve
 * from start/, the current directory when a test begins. The environment has to be set before an
 * interpreter is made, because the interpreter is handed a pointer into the fixture's own array.
 */
#include "converter/dos/interpreter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/process.h"
#include "converter/dos/screen.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/inherited_fds.h"

namespace fs = std::filesystem;
using packrat::Command;
using packrat::Interpreter;
using packrat::SimpleCommand;
using packrat::Word;

namespace {

// One start of the record program.
struct Record {
  std::vector<std::string> argv;
  std::string cwd;
  std::string fds;
  std::string in;
};

using test_support::Slurp;

// Splits the record file into starts. A line "record" opens an entry; a field is a line with name
// and byte count, then that many bytes and a newline. The count lets values hold newlines: for
// "new\nline" the header is "arg 8", eight bytes are taken whole and the position moves on by
// nine. The first line has to be "record", since fields go into the last entry.
std::vector<Record> ReadRecords(const std::string& path) {
  std::string all = Slurp(path);
  std::vector<Record> records;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    std::string head = all.substr(pos, nl - pos);
    pos = nl + 1;
    if (head == "record") {
      records.emplace_back();
      continue;
    }
    size_t blank = head.find(' ');
    std::string name = head.substr(0, blank);
    size_t len = std::stoul(head.substr(blank + 1));
    std::string value = all.substr(pos, len);
    pos += len + 1;
    Record& r = records.back();
    if (name == "arg") r.argv.push_back(value);
    if (name == "cwd") r.cwd = value;
    if (name == "fds") r.fds = value;
    if (name == "stdin") r.in = value;
  }
  return records;
}

using test_support::InheritedFds;

// Replaces an existing file. Binary mode and the string's own length keep "\r\n" and NUL bytes as
// given, and the temporary stream closes at the end of the statement, so the content is in place
// before the next step.
void Touch(const std::string& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary) << content;
}

// A scratch tree: arch/ (the archiver directory), path/ (a PATH directory)
// and start/, the current directory while a test runs.
class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/interpreter_test.XXXXXX";
    root_ = mkdtemp(tmpl);
    arch_ = root_ + "/arch";
    path_ = root_ + "/path";
    start_ = root_ + "/start";
    records_ = root_ + "/records";
    fs::create_directory(arch_);
    fs::create_directory(path_);
    fs::create_directory(start_);
    fs::create_directory(start_ + "/Convert.Tmp");
    old_cwd_ = fs::current_path();
    fs::current_path(start_);
    // Close-on-exec keeps these three out of a child except where they are passed as its standard
    // descriptors; otherwise the comparisons with InheritedFds() would fail.
    null_.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Truncated once here and then held open, so the output of a test's commands adds up in the
    // file: Out() and Err() return what was written since SetUp.
    out_.Reset(open((root_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    err_.Reset(open((root_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    SetEnv({});
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  // Installs the record program as `name` in `dir`.
  void Install(const std::string& dir, const std::string& name) {
    // A relative link target would be looked up from the link's own directory, so RECORD_PROGRAM
    // has to be an absolute path.
    fs::create_symlink(RECORD_PROGRAM, dir + "/" + name);
  }
  // The children's environment: RECORD_FILE and `extra`.
  void SetEnv(std::vector<std::string> extra) {
    // Starts from scratch, so settings of an earlier call do not linger: RECORD_SIGNAL=15 after
    // RECORD_EXIT=3 leaves no exit setting. An interpreter made before a call was given the old
    // array pointer, which may no longer be valid, so SetEnv comes before Make.
    env_ = {"RECORD_FILE=" + records_, "PATH=" + path_};
    env_.insert(env_.end(), extra.begin(), extra.end());
    envp_.clear();
    // The pointers lead into env_'s strings, so env_ must be complete first: a string added later
    // could move them all.
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  Interpreter Make(std::vector<std::string> path_dirs = {}) {
    if (path_dirs.empty()) path_dirs = {path_};
    return Interpreter(screen_, arch_, path_dirs, envp_.data(),
                       packrat::StdFds{null_.get(), out_.get(), err_.get()});
  }
  static Command One(std::string program, std::vector<Word> args) {
    SimpleCommand s;
    s.program = std::move(program);
    s.args = std::move(args);
    return Command{{s}};
  }
  std::string Out() { return Slurp(root_ + "/out"); }
  std::string Err() { return Slurp(root_ + "/err"); }
  std::vector<Record> Records() { return ReadRecords(records_); }

  std::string root_, arch_, path_, start_, records_;
  fs::path old_cwd_;
  host::UniqueFd null_, out_, err_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  packrat::RecordingScreen screen_;
};

TEST_F(InterpreterTest, DosNamesFindEntriesInAnyLetterCase) {
  fs::create_directory("Convert.Tmp/Convert.Tmp");
  Touch("RatNotes.Tmp");
  Touch("both");
  // Needs a file system that tells letter cases apart; elsewhere this would overwrite "both"
  // instead of making a second entry.
  Touch("BOTH");
  Touch("Both.Txt");
  // Neither spelling equals the "both.txt" asked for below. They first differ at the second
  // letter, where 'O' (0x4F) sorts before 'o' (0x6F), so BOTH.TXT is the one expected.
  Touch("BOTH.TXT");
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"convert.tmp", "Convert.Tmp"},
      {"CONVERT.TMP\\convert.tmp", "Convert.Tmp/Convert.Tmp"},
      {"convert.tmp\\*.*", "Convert.Tmp/*.*"},
      {"*.*\\convert.tmp", "*.*/convert.tmp"},  // nothing after a pattern is looked up
      {"ratnotes.tmp", "RatNotes.Tmp"},
      {"missing\\ratnotes.tmp", "missing/ratnotes.tmp"},
      {"both", "both"},           // an exact entry wins
      {"both.txt", "BOTH.TXT"},   // otherwise the smallest in byte order
      {"nul", "nul"},             // a device only as a redirection target
  };
  packrat::DosNameMemo memo;
  for (const Case& c : cases) {
    EXPECT_EQ(packrat::MapDosName(c.dos), c.host) << c.dos;
    EXPECT_EQ(packrat::MapDosName(c.dos, &memo), c.host) << c.dos;
    EXPECT_EQ(packrat::MapDosName(c.dos, &memo), c.host) << c.dos << " remembered";
  }
  // A remembered entry that is gone is looked for again.
  fs::rename("Convert.Tmp", "CONVERT.tmp");
  EXPECT_EQ(packrat::MapDosName("convert.tmp", &memo), "CONVERT.tmp");
  fs::rename("CONVERT.tmp", "Convert.Tmp");
  fs::current_path("Convert.Tmp");
  EXPECT_EQ(packrat::MapDosName("..\\RATNOTES.TMP"), "../RatNotes.Tmp");
}

TEST_F(InterpreterTest, EveryNameArrivesWholeWithoutAnyShell) {
  Install(arch_, "PKZIP");  // letter case ignored
  // A shell anywhere on PATH would write a record of its own.
  Install(path_, "sh");
  Install(path_, "bash");
  Interpreter interp = Make();
  // Under a shell many of these would be split, expanded, run or taken as redirections. The list
  // also has names that look like options, an empty one, one with a newline, and bytes that are
  // not valid UTF-8 (0xFF, 0xFE).
  const std::string names[] = {
      "a b",       "it's",      "say \"hi\"", "$HOME",   "$(touch pwned)", "`touch pwned`",
      "a;touch pwned", "a|b",  "a&b",        "*",       "?.*",            "<in",
      ">pwned",    "back\\slash", "new\nline", "-rf",    "--",             "",
      "\xff\xfe latin",
  };
  for (const std::string& name : names) {
    Command c = One("pkzip", {Word::Literal("-a"), Word::HostPath(name), Word::DosName("convert.tmp\\*.*")});
    EXPECT_EQ(interp.Run(c), 0) << name;
  }
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), std::size(names));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].argv,
              (std::vector<std::string>{"pkzip", "-a", names[i], "Convert.Tmp/*.*"}));
    EXPECT_EQ(records[i].cwd, start_);
    EXPECT_EQ(records[i].fds, InheritedFds());  // no descriptor of ours leaks in
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("in"));
  EXPECT_TRUE(screen_.text().empty()) << screen_.text();
}

TEST_F(InterpreterTest, ScriptWithoutInterpreterLineIsNotHandedToAShell) {
  std::string script = arch_ + "/pkzip";
  Touch(script, "touch " + start_ + "/ran\n");
  // The execute bit is set, so the start fails on the content: with no "#!" line execve gives
  // ENOEXEC, the case in which execvp would fall back to a shell. The touch in the script or the
  // "sh" on PATH would betray such a fallback.
  chmod(script.c_str(), 0755);
  Install(path_, "sh");
  Interpreter interp = Make();
  EXPECT_EQ(interp.Run(One("pkzip", {})), host::kStatusNotExecutable);
  EXPECT_FALSE(fs::exists("ran"));
  EXPECT_TRUE(Records().empty());
}

TEST_F(InterpreterTest, RedirectionsSupplyInputAndSilenceOutput) {
  Install(arch_, "pkzip");
  Touch("RatNotes.Tmp", "the comment\r\n");
  SetEnv({"RECORD_STDOUT=chatter", "RECORD_STDERR=complaint"});
  Interpreter interp = Make();

  Command c = One("pkzip", {Word::Literal("-a")});
  c.stages[0].input = Word::DosName("ratnotes.tmp");
  c.stages[0].output = Word::DosName("NUL");
  EXPECT_EQ(interp.Run(c), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "complaint");  // ">nul" takes standard output only

  c.stages[0].output.reset();
  EXPECT_EQ(interp.Run(c), 0);
  EXPECT_EQ(Out(), "chatter");

  // From the work directory the comment file is one level up.
  fs::current_path("Convert.Tmp");
  c.stages[0].input = Word::DosName("..\\RatNotes.Tmp");
  c.stages[0].output = Word::DosName("listing");
  EXPECT_EQ(interp.Run(c), 0);
  EXPECT_EQ(Slurp("listing"), "chatter");

  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 3u);
  for (const Record& r : records) EXPECT_EQ(r.in, "the comment\r\n");
  EXPECT_EQ(records[2].cwd, start_ + "/Convert.Tmp");
}

// A FIFO in a redirection's place does not hold the open, and the stage
// still gets blocking descriptors, as from any file.
TEST_F(InterpreterTest, RedirectionsToFifosReachTheStageBlocking) {
  ASSERT_EQ(mkfifo("in.fifo", 0600), 0);
  ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
  // Our ends: a writer for the input (O_RDWR: no reader needed to open it)
  // and a reader for the output.
  host::UniqueFd feed(open("in.fifo", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  // Has to be open before the command runs: opening a FIFO for writing without blocking fails with
  // ENXIO while it has no reader.
  host::UniqueFd drain(open("out.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(feed.valid() && drain.valid());
  Install(arch_, "pkzip");
  Interpreter interp = Make();
  // -1 stands for "never called"; fcntl also returns it on failure, so the two ASSERT_NE checks
  // cover both before the flags are looked at.
  int in_flags = -1, out_flags = -1;
  interp.SetInProcessPrograms({{"pkzip", [&](const std::vector<std::string>&, packrat::StdFds fds) {
                                  in_flags = fcntl(fds.in, F_GETFL);
                                  out_flags = fcntl(fds.out, F_GETFL);
                                  return 0;
                                }}});
  Command c = One("pkzip", {});
  c.stages[0].input = Word::DosName("IN.FIFO");
  c.stages[0].output = Word::DosName("Out.Fifo");
  EXPECT_EQ(interp.Run(c), 0);
  ASSERT_NE(in_flags, -1);
  ASSERT_NE(out_flags, -1);
  EXPECT_EQ(in_flags & O_NONBLOCK, 0);
  EXPECT_EQ(out_flags & O_NONBLOCK, 0);
}

TEST_F(InterpreterTest, MissingInputFileIsReportedAndNothingRuns) {
  Install(arch_, "pkzip");
  Interpreter interp = Make();
  Command c = One("pkzip", {});
  c.stages[0].input = Word::DosName("RatNotes.Tmp");
  EXPECT_EQ(interp.Run(c), 1);
  EXPECT_EQ(screen_.text(), "cannot open 'RatNotes.Tmp' for input: No such file or directory\n");
  EXPECT_TRUE(Records().empty());
}

TEST_F(InterpreterTest, MissingProgramIsReportedAndTheCallerGoesOn) {
  Install(arch_, "pkzip");
  Interpreter interp = Make();
  EXPECT_EQ(interp.Run(One("pkxarc", {Word::Literal("-r")})), host::kStatusNotFound);
  EXPECT_EQ(screen_.text(), "Bad command or file name\n");
  EXPECT_EQ(interp.Run(One("pkzip", {})), 0);
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(interp.Run(Command{}), host::kStatusNotFound);  // nothing ran: no success
}

TEST_F(InterpreterTest, ExitStatusReachesTheCaller) {
  Install(arch_, "pkzip");
  SetEnv({"RECORD_EXIT=3"});
  EXPECT_EQ(Make().Run(One("pkzip", {})), 3);
  SetEnv({"RECORD_SIGNAL=15"});
  // Gives 143: the added 128 marks a death by signal. A new interpreter is made each time because
  // SetEnv has rebuilt the array.
  EXPECT_EQ(Make().Run(One("pkzip", {})), 128 + 15);
  // A pipeline's status is its last stage's.
  SetEnv({"RECORD_EXIT=4"});
  // The first stage exits with 4 and the builtin echo with 0; the 0 returned shows that a failure
  // earlier in the pipe is not passed on.
  Command piped{{SimpleCommand{"pkzip", {}, {}, {}}, SimpleCommand{"echo", {}, {}, {}}}};
  EXPECT_EQ(Make().Run(piped), 0);
}

TEST_F(InterpreterTest, ArchiverDirectoryFirstThenAbsolutePathEntriesOnly) {
  Install(arch_, "pkzip");
  // /bin/false exits with 1, so the status tells which pkzip ran: 0 is the archiver directory's, 1
  // would be the one from PATH.
  fs::create_symlink("/bin/false", path_ + "/pkzip");
  fs::create_symlink("/bin/false", path_ + "/zoo");
  EXPECT_EQ(Make().Run(One("pkzip", {})), 0);
  EXPECT_EQ(Make().Run(One("ZOO", {})), 1);

  // Members of an uploaded archive lie in the current directory: one named
  // like an archiver never runs, whatever relative entries PATH holds.
  fs::create_directory("bin");
  Install(start_, "pak");
  Install(start_ + "/bin", "pak");
  // None of these places is absolute: the archiver directory ".", and in PATH an empty entry, ".",
  // "bin" and "./bin", where an empty entry by convention means the current directory. The pak
  // links are there to be found if one of them were searched.
  Interpreter relative(screen_, ".", host::AbsolutePathDirs(":.:bin:./bin"), envp_.data(),
                       packrat::StdFds{null_.get(), out_.get(), err_.get()});
  EXPECT_EQ(relative.Run(One("pak", {})), host::kStatusNotFound);
  EXPECT_EQ(Records().size(), 1u);  // the first pkzip only
}

TEST_F(InterpreterTest, InProcessProgramsReplaceOnlyArchiverDirectoryPrograms) {
  Install(arch_, "pkzip");
  Install(path_, "zoo");
  Interpreter interp = Make();
  std::vector<std::vector<std::string>> calls;
  auto fake = [&](const std::vector<std::string>& argv, packrat::StdFds fds) {
    calls.push_back(argv);
    EXPECT_EQ(fds.out, out_.get());
    return 5;
  };
  interp.SetInProcessPrograms({{"pkzip", fake}, {"zoo", fake}});
  // The table key is lower case and still matches PkZip; the function sees argv[0] as written and
  // the DOS name already in its host form.
  EXPECT_EQ(interp.Run(One("PkZip", {Word::DosName("convert.tmp")})), 5);
  EXPECT_EQ(interp.Run(One("zoo", {})), 0);  // found on PATH: spawned
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"PkZip", "Convert.Tmp"}}));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(InterpreterTest, PipeFeedsOneStageIntoTheNext) {
  Install(arch_, "pkzip");
  Interpreter interp = Make();
  Command c{{SimpleCommand{"ECHO", {Word::Literal("a b"), Word::Literal("c")}, {}, {}},
             SimpleCommand{"pkzip", {}, {}, {}}}};
  EXPECT_EQ(interp.Run(c), 0);
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].in, "a b c\n");
  EXPECT_EQ(records[0].fds, InheritedFds());
}

class CleanOutTest : public InterpreterTest {
 protected:
  // "echo <answer> | del convert.tmp\*.* >nul"
  int CleanOut(const std::string& answer) {
    Command c{{SimpleCommand{"echo", {Word::Literal(answer)}, {}, {}},
               SimpleCommand{"del", {Word::DosName("convert.tmp\\*.*")}, {}, Word::DosName("nul")}}};
    // A new interpreter for each call, so no name remembered from before carries over when a test
    // replaces the directory by a link.
    return Make().Run(c);
  }
  std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CleanOutTest, EmptiesTheDirectoryButLeavesSubdirectories) {
  Touch("Convert.Tmp/FOO.TXT");
  // Hidden names match *.* here, and so does the next one, which has no dot at all; a shell's *.*
  // would by default take neither.
  Touch("Convert.Tmp/.profile");
  Touch("Convert.Tmp/a b;*");
  Touch("outside");
  fs::create_symlink(start_ + "/outside", "Convert.Tmp/link");
  fs::create_directory("Convert.Tmp/Convert.Tmp");
  Touch("Convert.Tmp/Convert.Tmp/kept");
  EXPECT_EQ(CleanOut("y"), 0);
  EXPECT_EQ(Entries("Convert.Tmp"), (std::vector<std::string>{"Convert.Tmp"}));
  EXPECT_TRUE(fs::exists("Convert.Tmp/Convert.Tmp/kept"));
  EXPECT_TRUE(fs::exists("outside"));
  EXPECT_EQ(Out(), "");  // the prompt went to NUL
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(CleanOut("Y"), 0);  // an empty directory is no failure
}

TEST_F(CleanOutTest, DeletesNothingWithoutConfirmationOrThroughALink) {
  Touch("Convert.Tmp/FOO.TXT");
  EXPECT_EQ(CleanOut("n"), 1);
  EXPECT_TRUE(fs::exists("Convert.Tmp/FOO.TXT"));

  // A link where the work directory should be is not followed.
  fs::remove_all("Convert.Tmp");
  fs::create_directory("elsewhere");
  Touch("elsewhere/precious");
  fs::create_directory_symlink(start_ + "/elsewhere", "Convert.Tmp");
  EXPECT_EQ(CleanOut("y"), 1);
  EXPECT_TRUE(fs::exists("elsewhere/precious"));
  EXPECT_NE(Err().find("del: cannot open directory 'Convert.Tmp'"), std::string::npos) << Err();
}

// A command given a directory runs there, builtins and children alike, and
// its fixed names are the caller's own objects whatever other spelling
// stands beside them; the program stands where it stood before, after.
TEST_F(CleanOutTest, ACommandRunsInItsDirectoryOnTheCallersOwnObjects) {
  fs::create_directories(root_ + "/private/Convert.Tmp");
  Touch(root_ + "/private/Convert.Tmp/MEMBER");
  fs::create_directory(root_ + "/precious");
  Touch(root_ + "/precious/KEEP");
  // In the private directory, an exact "convert.tmp" and another spelling.
  fs::create_directory_symlink(root_ + "/precious", root_ + "/private/convert.tmp");
  fs::create_directory(root_ + "/private/CONVERT.TMP");
  Touch(root_ + "/private/CONVERT.TMP/OTHER");
  // Held to the end of the test, as the interpreter is given the bare number and the caller keeps
  // ownership.
  host::UniqueFd dir(open((root_ + "/private").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Install(path_, "tool");
  Interpreter interp = Make();
  interp.SetDirectory(dir.get());
  // Without this entry the exact "convert.tmp" would win the lookup, and that is the link to
  // precious/.
  interp.SetFixedNames({{"convert.tmp", "Convert.Tmp"}});
  Command c{{SimpleCommand{"echo", {Word::Literal("y")}, {}, {}},
             SimpleCommand{"del", {Word::DosName("convert.tmp\\*.*")}, {}, Word::DosName("nul")}}};
  EXPECT_EQ(interp.Run(c), 0);
  EXPECT_TRUE(fs::is_empty(root_ + "/private/Convert.Tmp"));
  EXPECT_TRUE(fs::exists(root_ + "/precious/KEEP"));
  EXPECT_TRUE(fs::exists(root_ + "/private/CONVERT.TMP/OTHER"));
  EXPECT_EQ(fs::current_path(), fs::path(start_));

  Command run{{SimpleCommand{"tool", {Word::DosName("convert.tmp\\*.*")}, {}, {}}}};
  EXPECT_EQ(interp.Run(run), 0);
  std::vector<Record> records = ReadRecords(records_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cwd, fs::canonical(root_ + "/private").string());
  EXPECT_EQ(records[0].argv.back(), "Convert.Tmp/*.*");
  EXPECT_EQ(fs::current_path(), fs::path(start_));
}

TEST_F(InterpreterTest, CopyKeepsContentAndTimeStampToTheNanosecond) {
  const std::string name = start_ + "/READ ME;*$x";  // taken literally, no pattern
  // The length is spelled out because the text holds a NUL, at which a plain literal would end: 10
  // bytes up to the line feed, the NUL, 6 for "binary" and 0xFF make 18.
  Touch(name, std::string("line one\r\n\0binary\xff", 18));
  struct timespec times[2] = {{0, UTIME_OMIT}, {620000000, 123456789}};  // in 1989
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  Touch("READ ME;and$x");  // would match if the name were taken as a pattern

  Interpreter interp = Make();
  EXPECT_EQ(interp.Run(One("COPY", {Word::HostPath(name), Word::DosName("convert.tmp")})), 0);
  std::string copy = "Convert.Tmp/READ ME;*$x";
  EXPECT_EQ(Slurp(copy), Slurp(name));
  struct stat a, b;
  ASSERT_EQ(stat(name.c_str(), &a), 0);
  ASSERT_EQ(stat(copy.c_str(), &b), 0);
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  EXPECT_EQ(b.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(Out(), "        1 file(s) copied\n");
  EXPECT_FALSE(fs::exists("Convert.Tmp/READ ME;and$x"));

  // Failures: a missing source, and a file onto itself.
  EXPECT_EQ(interp.Run(One("copy", {Word::HostPath("nothing"), Word::DosName("convert.tmp")})), 1);
  // The target is a directory, so the destination becomes the source file itself; opening it with
  // truncation would destroy the content compared next.
  EXPECT_EQ(interp.Run(One("copy", {Word::HostPath(copy), Word::DosName("convert.tmp")})), 1);
  EXPECT_EQ(Slurp(copy), Slurp(name));
  EXPECT_EQ(Err(),
            "copy: cannot open 'nothing': No such file or directory\n"
            "copy: cannot copy 'Convert.Tmp/READ ME;*$x' onto itself\n");

  // Onto another file: that one is replaced whole, however long it was.
  Touch("Convert.Tmp/OLDER", std::string(100, 'o'));
  // OLDER held 100 bytes and the source has 18, so a copy that did not cut the file would leave 82
  // old bytes behind. The existing spelling is kept although the command says "older".
  EXPECT_EQ(interp.Run(One("copy", {Word::HostPath(name), Word::DosName("convert.tmp\\older")})), 0);
  EXPECT_EQ(Slurp("Convert.Tmp/OLDER"), Slurp(name));
}

}  // namespace
