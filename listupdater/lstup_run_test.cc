// Whole runs of the built lstup in temporary directories, with a fake
// LSTUPBAT on a temporary PATH that records its argument and makes the ZIP
// files a test asks for.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kLstup = std::string(PACKRAT_BIN_DIR) + "/lstup";
const std::string kBanner =
    "LSTUP: Reads DLINDEX.BBS, Converts ARC to ZIP, and Updates DLINDEX.\n"
    "LSTUP: Beginning...\n";
constexpr uid_t kNobody = 65534;

// The fake batch command. It logs "argc|argument", says something on standard
// output, makes the ZIP file that cfg/<argument> asks for ("NAME SIZE"), and
// at the call that sleep_at names, notes its pid and sleeps.
const char kBatchScript[] = R"sh(#!/bin/sh
D="$LSTUP_TEST_DIR"
printf '%s\n' "$#|$1" >> "$D/args.log"
echo "LSTUPBAT says $1"
if [ -f "$D/cfg/$1" ]; then
  read zip size < "$D/cfg/$1"
  truncate -s "$size" -- "$zip"
fi
if [ -f "$D/sleep_at" ] && [ "$(wc -l < "$D/args.log")" -eq "$(cat "$D/sleep_at")" ]; then
  echo $$ > "$D/sleeping"
  exec sleep 60
fi
)sh";

using test_support::Slurp;

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

// Empties the directory `dir` and removes `files`.
void Clear(const std::string& dir, const std::vector<std::string>& files = {}) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
  for (const std::string& f : files) fs::remove(f, ec);
}

// A list line: `head` blank-padded to columns 0 to 20, then a date with its
// dashes in columns 25 and 28 and the description.
std::string Row(std::string head, const std::string& tail = "  03-15-89  Description\n") {
  head.resize(21, ' ');
  return head + tail;
}

// Every line feed as a carriage return and line feed.
std::string Dos(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct RunResult {
  int status = -1;
  std::string out;  // standard output and error together
};

using Files = std::map<std::string, std::string>;

class LstupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    ASSERT_FALSE(root_.empty());
    dl_ = root_ + "/dl";
    for (const char* d : {"/dl", "/bin", "/cfg"}) ASSERT_EQ(::mkdir((root_ + d).c_str(), 0755), 0);
    WriteFile(root_ + "/bin/LSTUPBAT", kBatchScript, 0755);
  }

  void List(const std::string& bytes) { WriteFile(dl_ + "/DLINDEX.BBS", bytes); }
  // LSTUPBAT called with `argument` makes `zip` of `size` bytes.
  void MakesZip(const std::string& argument, const std::string& zip, long size) {
    WriteFile(root_ + "/cfg/" + argument, zip + " " + std::to_string(size) + "\n");
  }

  // The environment of a run: the fake bin directory (or `path_dirs`) first
  // on PATH, and where the fake finds its files.
  std::vector<std::string> Env(const std::string& path_dirs = "") {
    return {"PATH=" + (path_dirs.empty() ? root_ + "/bin" : path_dirs) + ":/usr/bin:/bin",
            "LSTUP_TEST_DIR=" + root_};
  }

  // Runs lstup in the download directory, behind `prefix` (setpriv, prlimit).
  RunResult Run(const std::vector<std::string>& prefix = {}, const std::string& path_dirs = "") {
    std::vector<std::string> argv = {kLstup};
    argv.insert(argv.end(), args_.begin(), args_.end());
    test_support::RunResult r =
        test_support::RunProgram(argv, dl_, test_support::Options(prefix, Env(path_dirs), 60000));
    return {r.status, r.output};
  }

  // Starts lstup in the download directory, its output to `out_fd`.
  pid_t Start(int out_fd) {
    pid_t pid = test_support::StartProgram({kLstup}, dl_, Env(), out_fd);
    EXPECT_GT(pid, 0);
    return pid;
  }

  // The download directory: regular files with their bytes, other things by kind.
  Files DlFiles() {
    Files files;
    DIR* d = ::opendir(dl_.c_str());
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      ::lstat((dl_ + "/" + name).c_str(), &st);
      if (S_ISREG(st.st_mode)) {
        files[name] = Slurp(dl_ + "/" + name);
      } else {
        files[name] = S_ISDIR(st.st_mode) ? "<dir>" : S_ISLNK(st.st_mode) ? "<link>" : "<other>";
      }
    }
    ::closedir(d);
    return files;
  }

  std::vector<std::string> Args() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(root_ + "/args.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The program to drop to the unprivileged user, or "" (the test skips).
  static std::vector<std::string> AsNobody() {
    std::string setpriv = host::FindProgram("setpriv", {"/usr/bin", "/bin"}, false);
    if (setpriv.empty() || ::geteuid() != 0) return {};
    return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }

  test_support::TempDir tmp_{"lstup_run"};
  std::string root_, dl_;
  std::vector<std::string> args_;  // lstup's own arguments
};

const std::string kGames = "GAMES.ARC       98765  03-15-89  Arcade games collection\n";
const std::string kGamesZip = "GAMES.ZIP     123,456  03-15-89  Arcade games collection\n";
const std::string kTools = "TOOLS.ARC       12345  11-02-88  Disk utilities\n";
const std::string kBigset = "BIGSET.ARC     999999  06-30-89  Large set\n";
const std::string kBigsetZip = "BIGSET.ZIP   1234,567  06-30-89  Large set\n";

TEST_F(LstupRunTest, HelpAndVersionTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out_start;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: lstup\n"},
      {{"--version"}, "lstup "},
      {{"x", "--version", "--help"}, "lstup "},
  };
  for (const Case& c : cases) {
    List(kGames);
    MakesZip("GAMES.ARC", "GAMES.ZIP", 10);
    args_ = c.args;
    RunResult r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
    EXPECT_EQ(DlFiles(), (Files{{"DLINDEX.BBS", kGames}}));
    EXPECT_TRUE(Args().empty());
  }
  args_ = {"--version"};
  EXPECT_TRUE(std::regex_match(Run().out, std::regex("lstup [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

TEST_F(LstupRunTest, OtherArgumentsAreIgnoredAndTheListIsUpdated) {
  List(kGames);
  MakesZip("GAMES.ARC", "GAMES.ZIP", 123456);
  args_ = {"--HELP", "-h", "--version=1"};
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(DlFiles()["DLINDEX.BBS"], "GAMES.ZIP     123,456  03-15-89  Arcade games collection\r\n");
}

TEST_F(LstupRunTest, CompleteRunRewritesConvertedEntries) {
  const std::string old_list = Dos("Files of the board\n" + kGames) + "No entry: bare line feed\n" +
                               Dos(kTools + "\n" + kBigset);
  List(old_list);
  WriteFile(dl_ + "/DLINDEX.BAK", "an older backup\r\n");
  MakesZip("GAMES.ARC", "GAMES.ZIP", 123456);
  MakesZip("BIGSET.ARC", "BIGSET.ZIP", 1234567);

  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "LSTUP: Calling LSTUPBAT GAMES.ARC   \n"
                       "LSTUPBAT says GAMES.ARC\n"
                       "a|" + kGames + "z|" + kGamesZip +
                       "LSTUP: Calling LSTUPBAT TOOLS.ARC   \n"
                       "LSTUPBAT says TOOLS.ARC\n"
                       "Conversion FAILED\n"
                       "LSTUP: Calling LSTUPBAT BIGSET.ARC  \n"
                       "LSTUPBAT says BIGSET.ARC\n"
                       "a|" + kBigset + "z|" + kBigsetZip);
  EXPECT_EQ(Args(), (std::vector<std::string>{"1|GAMES.ARC", "1|TOOLS.ARC", "1|BIGSET.ARC"}));
  Files files = DlFiles();
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(files["DLINDEX.BAK"], old_list);
  EXPECT_EQ(files["DLINDEX.BBS"],
            Dos("Files of the board\n" + kGamesZip + "No entry: bare line feed\n" + kTools + "\n" +
                kBigsetZip));
  EXPECT_EQ(files["GAMES.ZIP"].size(), 123456u);
}

// Runs that complete: the list as read, the ZIP files the batch command makes
// (or that are there before), and what comes out.
TEST_F(LstupRunTest, CompleteRunTable) {
  const std::string p1 = Row("LONG.ARC        98765", "  03-15-89  " + std::string(46, 'd'));
  const std::string p1_zip = Row("LONG.ZIP        4,321", "  03-15-89  " + std::string(46, 'd'));
  ASSERT_EQ(p1.size(), 79u);
  // The continuation piece looks like an entry: it must stay what it is.
  const std::string p2 = Row("FAKE.ARC        11111", "  03-15-89  Description");
  const struct {
    const char* what;
    std::string list;
    std::vector<std::vector<std::string>> zips;  // argument, ZIP name, size
    Files before;                                // other files in the directory
    std::string want_list;
    std::string want_out;  // behind the banner
    std::vector<std::string> want_args;
  } cases[] = {
      {"empty list", "", {}, {}, "", "", {}},
      {"no entries; bare line feeds become CR LF; no line end at the end",
       "Heading\n\r\nREADME.TXT       2048  03-15-89  Read me first\nlast", {}, {},
       "Heading\r\n\r\nREADME.TXT       2048  03-15-89  Read me first\r\nlast", "", {}},
      {"converted last line without line end",
       Dos(kTools) + kGames.substr(0, kGames.size() - 1),
       {{"GAMES.ARC", "GAMES.ZIP", "123456"}}, {},
       Dos(kTools) + kGamesZip.substr(0, kGamesZip.size() - 1),
       "LSTUP: Calling LSTUPBAT TOOLS.ARC   \nLSTUPBAT says TOOLS.ARC\nConversion FAILED\n"
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\n"
       "a|" + kGames.substr(0, kGames.size() - 1) + "z|" + kGamesZip.substr(0, kGamesZip.size() - 1),
       {"1|TOOLS.ARC", "1|GAMES.ARC"}},
      {"long entry: first piece rewritten, the rest copied", p1 + p2 + "\r\n",
       {{"LONG.ARC", "LONG.ZIP", "4321"}}, {}, p1_zip + p2 + "\r\n",
       "LSTUP: Calling LSTUPBAT LONG.ARC    \nLSTUPBAT says LONG.ARC\n"
       "a|" + p1 + "z|" + p1_zip,
       {"1|LONG.ARC"}},
      {"no entry behind the first Ctrl-Z; it and what follows it copied unchanged",
       "top\n" + Dos(kGames) + "\x1a" + kTools + "\x1a\n", {}, {},
       Dos("top\n" + kGames) + "\x1a" + kTools + "\x1a\n",
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\nConversion FAILED\n",
       {"1|GAMES.ARC"}},
      {"a Ctrl-Z in the middle of an entry: the entry before it is one",
       kGames.substr(0, 40) + "\x1a" + kGames.substr(40) + Dos(kTools),
       {{"GAMES.ARC", "GAMES.ZIP", "123456"}}, {},
       kGamesZip.substr(0, 40) + "\x1a" + kGames.substr(40) + Dos(kTools),
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\n"
       "a|" + kGames.substr(0, 40) + "z|" + kGamesZip.substr(0, 40),
       {"1|GAMES.ARC"}},
      {"a list that ends with its Ctrl-Z keeps it", Dos(kTools) + "\x1a", {}, {},
       Dos(kTools) + "\x1a",
       "LSTUP: Calling LSTUPBAT TOOLS.ARC   \nLSTUPBAT says TOOLS.ARC\nConversion FAILED\n",
       {"1|TOOLS.ARC"}},
      {"an entry twice runs the command twice", Dos(kGames + kGames),
       {{"GAMES.ARC", "GAMES.ZIP", "123456"}}, {}, Dos(kGamesZip + kGamesZip),
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\na|" + kGames + "z|" +
           kGamesZip + "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\na|" +
           kGames + "z|" + kGamesZip,
       {"1|GAMES.ARC", "1|GAMES.ARC"}},
      {"a ZIP that was there before counts", Dos(kTools), {}, {{"TOOLS.ZIP", "12345"}},
       Dos("TOOLS.ZIP       0,005  11-02-88  Disk utilities\n"),
       "LSTUP: Calling LSTUPBAT TOOLS.ARC   \nLSTUPBAT says TOOLS.ARC\n"
       "a|" + kTools + "z|TOOLS.ZIP       0,005  11-02-88  Disk utilities\n",
       {"1|TOOLS.ARC"}},
      {"ZIP file in other letter case; the list gets the capital name", Dos(kGames),
       {{"GAMES.ARC", "games.zip", "123456"}}, {}, Dos(kGamesZip),
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\na|" + kGames + "z|" +
           kGamesZip,
       {"1|GAMES.ARC"}},
      {".ARC cut off by the name field: copied, no command", Dos(Row("ABCDEFGHIJ.ARC   765")), {},
       {}, Dos(Row("ABCDEFGHIJ.ARC   765")), "", {}},
      {"a size the field cannot show leaves the entry", Dos(kGames),
       {{"GAMES.ARC", "GAMES.ZIP", "100000000"}}, {}, Dos(kGames),
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\n"
       "LSTUP: cannot enter 'GAMES.ZIP' in the list: its 100000000 bytes do not fit the size "
       "field; the entry stays as it was\n",
       {"1|GAMES.ARC"}},
      {"99,999,999 bytes still fit", Dos(kGames), {{"GAMES.ARC", "GAMES.ZIP", "99999999"}}, {},
       Dos("GAMES.ZIP   99999,999  03-15-89  Arcade games collection\n"),
       "LSTUP: Calling LSTUPBAT GAMES.ARC   \nLSTUPBAT says GAMES.ARC\na|" + kGames +
           "z|GAMES.ZIP   99999,999  03-15-89  Arcade games collection\n",
       {"1|GAMES.ARC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear(dl_, {root_ + "/args.log"});
    Clear(root_ + "/cfg");
    List(c.list);
    for (const auto& z : c.zips) MakesZip(z[0], z[1], std::stol(z[2]));
    for (const auto& [name, bytes] : c.before) WriteFile(dl_ + "/" + name, bytes);
    RunResult r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.want_out);
    EXPECT_EQ(Args(), c.want_args);
    Files files = DlFiles();
    EXPECT_EQ(files["DLINDEX.BBS"], c.want_list);
    EXPECT_EQ(files["DLINDEX.BAK"], c.list);
    EXPECT_EQ(files.count("DLINDEX.NEW"), 0u);
  }
}

TEST_F(LstupRunTest, NamesReachTheCommandUnchanged) {
  const std::vector<std::string> names = {"A&B.ARC", "^(X)'.ARC", "$HOME.ARC", "`id`!.ARC",
                                          "%PATH%.ARC", "-N.ARC"};
  std::string list;
  std::vector<std::string> want_args;
  for (const std::string& n : names) {
    list += Dos(Row(n + std::string(16 - n.size(), ' ') + "12345"));
    want_args.push_back("1|" + n);
    MakesZip(n, n.substr(0, n.size() - 4) + ".ZIP", 1000);
  }
  List(list);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Args(), want_args);
  std::string want_list;
  for (const std::string& n : names) {
    std::string zip = n.substr(0, n.size() - 4) + ".ZIP";
    want_list += Dos(Row(zip + std::string(16 - zip.size(), ' ') + "1,000"));
    EXPECT_NE(r.out.find("LSTUP: Calling LSTUPBAT " + n + std::string(12 - n.size(), ' ') + "\n"),
              std::string::npos);
  }
  EXPECT_EQ(DlFiles()["DLINDEX.BBS"], want_list);
}

TEST_F(LstupRunTest, NamesInOwnLinesReachTheTerminalEscaped) {
  // A DOS name may hold any byte above 127: these two make a terminal's
  // "clear the screen" (CSI 2 J in UTF-8). lstup's own lines show them
  // escaped, as the a|/z| lines do.
  const std::string name = "\xc2\x9b" "2J.ARC";
  WriteFile(root_ + "/bin/LSTUPBAT",
            "#!/bin/sh\nzip=\"${1%.ARC}.ZIP\"\n"
            "[ -e \"$zip\" ] || truncate -s \"$(cat \"$LSTUP_TEST_DIR/size\")\" -- \"$zip\"\n",
            0755);
  const struct {
    const char* what;
    const char* zip_size;  // what the command makes; "" when a directory is in the way
    int want_status;
    std::string want_line;
  } cases[] = {
      {"converted", "1234", 0, "LSTUP: Calling LSTUPBAT \\x9b2J.ARC    \n"},
      {"too large for the list", "100000000", 0,
       "LSTUP: cannot enter '\\x9b2J.ZIP' in the list: its 100000000 bytes do not fit the size "
       "field; the entry stays as it was\n"},
      {"ZIP name is a directory", "", 255, "\nUnexpected Error: Unable to open '\\x9b2J.ZIP'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear(dl_);
    List(Dos(Row(name + "        98765")));
    WriteFile(root_ + "/size", c.zip_size);
    if (*c.zip_size == '\0') {
      ASSERT_EQ(::mkdir((dl_ + "/\xc2\x9b" "2J.ZIP").c_str(), 0755), 0);
    }
    RunResult r = Run();
    EXPECT_EQ(r.status, c.want_status) << r.out;
    EXPECT_NE(r.out.find(c.want_line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
  }
}

TEST_F(LstupRunTest, TheBatchCommandHoldsNoFileOfTheRun) {
  // The command (and whatever it starts) must not be able to write the
  // backup that the run reads nor the new list it writes.
  WriteFile(root_ + "/bin/LSTUPBAT",
            "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done >> \"$LSTUP_TEST_DIR/fds\"\n",
            0755);
  List(Dos(kTools + kGames));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream fds(Slurp(root_ + "/fds"));
  int seen = 0;
  for (std::string target; std::getline(fds, target); ++seen) {
    EXPECT_NE(target.rfind(dl_ + "/", 0), 0u) << target;
  }
  EXPECT_GT(seen, 0);
}

TEST_F(LstupRunTest, BatchCommandComesFromPathOnly) {
  // An upload in the download directory must never run, whatever PATH says.
  ::unlink((root_ + "/bin/LSTUPBAT").c_str());
  WriteFile(dl_ + "/LSTUPBAT", "#!/bin/sh\ntouch \"$LSTUP_TEST_DIR/ran\"\n", 0755);
  WriteFile(dl_ + "/lstupbat", "#!/bin/sh\ntouch \"$LSTUP_TEST_DIR/ran\"\n", 0755);
  List(Dos(kGames));
  RunResult r = Run({}, ".::dl:../dl");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "LSTUP: Calling LSTUPBAT GAMES.ARC   \nConversion FAILED\n");
  EXPECT_NE(::access((root_ + "/ran").c_str(), F_OK), 0);

  // A small-letter name along PATH is found; a script without "#!" runs under sh.
  WriteFile(root_ + "/bin/lstupbat",
            "printf '%s\\n' \"$#|$1\" >> \"$LSTUP_TEST_DIR/args.log\"\n"
            "truncate -s 7 GAMES.ZIP\n",
            0755);
  r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Args(), std::vector<std::string>{"1|GAMES.ARC"});
  EXPECT_EQ(DlFiles()["DLINDEX.BBS"],
            Dos("GAMES.ZIP       0,007  03-15-89  Arcade games collection\n"));
}

TEST_F(LstupRunTest, ListInOtherLetterCase) {
  WriteFile(dl_ + "/dlindex.bbs", Dos(kGames));
  WriteFile(dl_ + "/dlindex.bak", "older");
  MakesZip("GAMES.ARC", "GAMES.ZIP", 123456);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.out;
  Files files = DlFiles();
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files["DLINDEX.BBS"], Dos(kGamesZip));
  EXPECT_EQ(files["DLINDEX.BAK"], Dos(kGames));
}

// Failures that stop the run: what is printed, and the directory afterwards.
TEST_F(LstupRunTest, FailuresRestoreTheList) {
  const std::string list = Dos("top\n" + kTools + kGames + "end\n");
  const struct {
    const char* what;
    std::function<void(const std::string& dl)> prepare;
    std::string want_out;  // behind the banner
    Files want_files;      // besides DLINDEX.BBS holding the list
  } cases[] = {
      {"no list",
       [](const std::string& dl) { ::unlink((dl + "/DLINDEX.BBS").c_str()); },
       "Unable to Find 'DLINDEX.BBS'\n", {{"DLINDEX.BBS", "<none>"}}},
      {"read-only old backup",
       [](const std::string& dl) { WriteFile(dl + "/DLINDEX.BAK", "old", 0444); },
       "LSTUP: cannot rename 'DLINDEX.BBS' to 'DLINDEX.BAK': 'DLINDEX.BAK' is read-only\n",
       {{"DLINDEX.BAK", "old"}}},
      {"old backup that is a directory",
       [](const std::string& dl) {
         ::mkdir((dl + "/DLINDEX.BAK").c_str(), 0755);
         WriteFile(dl + "/DLINDEX.BAK/x", "");
       },
       "LSTUP: cannot rename 'DLINDEX.BBS' to 'DLINDEX.BAK': cannot delete 'DLINDEX.BAK': Is a "
       "directory\n",
       {{"DLINDEX.BAK", "<dir>"}}},
      {"ZIP name is a directory",
       [](const std::string& dl) { ::mkdir((dl + "/TOOLS.ZIP").c_str(), 0755); },
       "LSTUP: Calling LSTUPBAT TOOLS.ARC   \nLSTUPBAT says TOOLS.ARC\n"
       "\nUnexpected Error: Unable to open 'TOOLS.ZIP'\n",
       {{"TOOLS.ZIP", "<dir>"}}},
      {"ZIP name is a FIFO",
       [](const std::string& dl) { ::mkfifo((dl + "/TOOLS.ZIP").c_str(), 0644); },
       "LSTUP: Calling LSTUPBAT TOOLS.ARC   \nLSTUPBAT says TOOLS.ARC\n"
       "\nUnexpected Error: Unable to open 'TOOLS.ZIP'\n",
       {{"TOOLS.ZIP", "<other>"}}},
      {"read error of the backup",
       [](const std::string& dl) {
         // Reading a process's memory at address 0 fails with EIO.
         ::unlink((dl + "/DLINDEX.BBS").c_str());
         ASSERT_EQ(::symlink("/proc/self/mem", (dl + "/DLINDEX.BBS").c_str()), 0);
       },
       "\nLSTUP: cannot read 'DLINDEX.BBS': Input/output error\n", {{"DLINDEX.BBS", "<link>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear(dl_);
    List(list);
    c.prepare(dl_);
    RunResult r = Run();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBanner + c.want_out);
    Files want = {{"DLINDEX.BBS", list}};
    for (const auto& [name, bytes] : c.want_files) want[name] = bytes;
    if (want["DLINDEX.BBS"] == "<none>") want.erase("DLINDEX.BBS");
    EXPECT_EQ(DlFiles(), want);
  }
}

TEST_F(LstupRunTest, FullDiskRestoresTheList) {
  std::string prlimit = host::FindProgram("prlimit", {"/usr/bin", "/bin"}, false);
  if (prlimit.empty()) GTEST_SKIP() << "no prlimit";
  // 1000 lines of 25 characters: 25,000 bytes with bare line feeds, 26,000
  // with CR LF; the limit lies between.
  std::string lines;
  for (int i = 0; i < 1000; ++i) {
    char line[32];
    snprintf(line, sizeof line, "line %04d of a long list\n", i);
    lines += line;
  }
  const struct {
    const char* what;
    std::string list;
    std::string want_out;
  } cases[] = {
      {"the backup does not fit", Dos(lines), "\nLSTUP: cannot write 'DLINDEX.BAK': File too large\n"},
      {"the backup fits, the new list with its CR LF does not", lines,
       "\nLSTUP: cannot write 'DLINDEX.BBS': File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear(dl_);
    List(c.list);
    RunResult r = Run({prlimit, "--fsize=25500"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBanner + c.want_out);
    EXPECT_EQ(DlFiles(), (Files{{"DLINDEX.BBS", c.list}}));
  }
}

TEST_F(LstupRunTest, PermissionFailuresRestoreTheList) {
  std::vector<std::string> nobody = AsNobody();
  if (nobody.empty()) GTEST_SKIP() << "needs root and setpriv";
  const std::string list = Dos(kTools + kGames);
  WriteFile(root_ + "/args.log", "", 0666);

  // The directory is not the user's: the new list cannot be created.
  List(list);
  RunResult r = Run(nobody);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBanner + "\nUnable to open 'DLINDEX.BBS'\n");
  EXPECT_EQ(DlFiles(), (Files{{"DLINDEX.BBS", list}}));

  // The user's directory, but a list the user may not read.
  ASSERT_EQ(::chown(dl_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((dl_ + "/DLINDEX.BBS").c_str(), kNobody, kNobody), 0);
  ::chmod((dl_ + "/DLINDEX.BBS").c_str(), 0);
  r = Run(nobody);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBanner + "\nUnable to open 'DLINDEX.BAK'\n");
  EXPECT_EQ(DlFiles(), (Files{{"DLINDEX.BBS", list}}));

  // A ZIP file the user may not read.
  ::chmod((dl_ + "/DLINDEX.BBS").c_str(), 0644);
  WriteFile(dl_ + "/TOOLS.ZIP", "zip", 0);
  r = Run(nobody);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBanner + "LSTUP: Calling LSTUPBAT TOOLS.ARC   \nLSTUPBAT says TOOLS.ARC\n" +
                       "\nUnexpected Error: Unable to open 'TOOLS.ZIP'\n");
  EXPECT_EQ(DlFiles(), (Files{{"DLINDEX.BBS", list}, {"TOOLS.ZIP", "zip"}}));
}

TEST_F(LstupRunTest, ClosedStandardOutputNeverReachesTheList) {
  // The first file opened takes the lowest free descriptor: with standard
  // output closed that would be the new list, and the console text its lines.
  List(Dos(kGames));
  MakesZip("GAMES.ARC", "GAMES.ZIP", 123456);
  pid_t pid = Start(-1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(host::Wait(pid, 60000), 0);
  EXPECT_EQ(DlFiles(), (Files{{"DLINDEX.BBS", Dos(kGamesZip)}, {"DLINDEX.BAK", Dos(kGames)},
                              {"GAMES.ZIP", std::string(123456, '\0')}}));
}

TEST_F(LstupRunTest, ListOfAnotherOwnerUnderProtectedHardLinks) {
  // The user may not give root's list a second name; the run still completes.
  std::vector<std::string> nobody = AsNobody();
  if (nobody.empty()) GTEST_SKIP() << "needs root and setpriv";
  if (Slurp("/proc/sys/fs/protected_hardlinks") != "1\n") GTEST_SKIP() << "no protected links";
  ASSERT_EQ(::chown(dl_.c_str(), kNobody, kNobody), 0);
  List(Dos(kGames));
  MakesZip("GAMES.ARC", "GAMES.ZIP", 123456);
  ::chmod((root_ + "/cfg").c_str(), 0777);
  WriteFile(root_ + "/args.log", "", 0666);
  RunResult r = Run(nobody);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DlFiles(),
            (Files{{"DLINDEX.BBS", Dos(kGamesZip)}, {"DLINDEX.BAK", Dos(kGames)},
                   {"GAMES.ZIP", std::string(123456, '\0')}}));
}

TEST_F(LstupRunTest, KilledWhileTheCommandRunsLeavesAWholeList) {
  // A long list with entries spread over it; lstup is killed while the batch
  // command of the k-th entry sleeps.
  std::string list, converted;
  for (int i = 0; i < 20000; ++i) {
    if (i % 2000 == 7) {
      char base[8];
      snprintf(base, sizeof base, "F%05d", i);
      const std::string tail = "  03-15-89  File " + std::to_string(i) + "\n";
      list += Dos(Row(std::string(base) + ".ARC      98765", tail));
      converted += Dos(Row(std::string(base) + ".ZIP      1,234", tail));
      MakesZip(std::string(base) + ".ARC", std::string(base) + ".ZIP", 1234);
    } else {
      std::string plain = "Description line " + std::to_string(i) + " of the board's list\r\n";
      list += plain;
      converted += plain;
    }
  }
  for (int k : {1, 5, 10}) {
    SCOPED_TRACE(k);
    Clear(dl_, {root_ + "/args.log", root_ + "/sleeping"});
    List(list);
    WriteFile(root_ + "/sleep_at", std::to_string(k) + "\n");
    host::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    pid_t pid = Start(null_fd.get());
    std::string sleeper;
    for (int waited = 0; waited < 20000 && sleeper.empty(); waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sleeper = Slurp(root_ + "/sleeping");
    }
    ASSERT_FALSE(sleeper.empty()) << "the batch command never slept";
    ::kill(pid, SIGKILL);
    host::Wait(pid);
    ::kill(std::stoi(sleeper), SIGKILL);
    // (Compared as a whole: a diff of 20000 lines helps nobody.)
    EXPECT_TRUE(DlFiles()["DLINDEX.BBS"] == list);

    ::unlink((root_ + "/sleep_at").c_str());
    RunResult r = Run();
    EXPECT_EQ(r.status, 0);
    Files files = DlFiles();
    EXPECT_TRUE(files["DLINDEX.BBS"] == converted);
    EXPECT_TRUE(files["DLINDEX.BAK"] == list);
    // The killed run's temporary list and lock file are gone: nothing is
    // left to clear by hand.
    EXPECT_NE(r.out.find("LSTUP: removed 'DLINDEX.NEW."), std::string::npos) << r.out;
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(name == "DLINDEX.BBS" || name == "DLINDEX.BAK" || name.ends_with(".ZIP")) << name;
    }
  }
}

}  // namespace
