// The stand-ins as the converter runs them: the built program under its
// seven names, against archives made here by Debian's archivers, read back by
// readers independent of the back-end that wrote them (unar, unzip -Z).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archivers/crc.h"
#include "archivers/tree.h"
#include "archivers/zoo.h"
#include "host/process.h"
#include "host/whole_file.h"
#include "tests/support/files.h"
#include "tests/support/reduce_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"

namespace packrat::archivers {
namespace {

// Exit status and the two output streams of one run, kept apart so that a test can demand an empty
// err or a single error line. A status of -1 means that no run has filled the struct yet.
struct Result {
  int status = -1;
  std::string out, err;
};

// Fill writes these values to disk and ExpectTree compares unpacked files with them. An mtime of 0
// makes Write leave the file's time alone, so a member whose time is to be compared needs a
// nonzero one.
struct FileInfo {
  std::string data;
  time_t mtime = 0;
};

using test_support::LocalTime;

// `head` followed by BASE and DIR (or DIR/*.*).
std::vector<std::string> With(std::vector<std::string> head, const std::string& base,
                              const std::string& last) {
  // head is a copy, so the word lists in kKinds stay unchanged and serve several runs. With
  // {"pkzip", "-r"} the result is pkzip, -r, BASE, DIR.
  head.push_back(base);
  head.push_back(last);
  return head;
}

// Each test gets a fresh fixture object and with it a directory of its own, so names such as "src"
// and "out" can be used again from test to test. The helpers take names relative to that directory
// and put it in front through P.
class StandinTest : public ::testing::Test {
 protected:
  // The zone has to be set before a test calls LocalTime: archive dates are local times without a
  // zone, so if the parent and the children disagreed, unpacked files would be off by the
  // difference.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // The children run with TZ=UTC; the times the tests expect are read alike.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  std::string P(const std::string& rel) const { return tmp_ / rel; }

  // A failed ASSERT leaves just this helper, not the test that called it. The directory part of
  // rel must exist already.
  void Write(const std::string& rel, const std::string& data, time_t mtime = 0) {
    std::string err;
    ASSERT_TRUE(host::WriteWholeFile(P(rel), data, 0644, &err)) << err;
    if (mtime != 0) {
      // Access and modification time are both set, with zero nanoseconds, so that a whole-second
      // comparison of st_mtime later is exact.
      struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, P(rel).c_str(), t, 0), 0);
    }
  }
  // This uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a
  // value. After a failed read the test goes on with whatever data holds.
  std::string Read(const std::string& rel) {
    std::string data, err;
    EXPECT_TRUE(host::ReadWholeFile(P(rel), &data, &err)) << err;
    return data;
  }
  void MkDir(const std::string& rel) { ASSERT_EQ(::mkdir(P(rel).c_str(), 0755), 0) << rel; }
  // lstat looks at the name itself, so a dangling symbolic link counts as existing. Any error, not
  // just a missing file, counts as absent.
  bool Exists(const std::string& rel) {
    struct stat st;
    return ::lstat(P(rel).c_str(), &st) == 0;
  }

  // Runs `path` with `argv` in tmp_/cwd, `input` on standard input, and
  // `env` ("NAME=value") over the plain test environment.
  Result RunPath(const std::string& path, std::vector<std::string> argv,
                 const std::string& cwd = "", const std::string& input = "",
                 const std::vector<std::string>& env = {}) {
    // argv is a copy and must hold at least one word, since the first is overwritten with the full
    // path.
    argv[0] = path;  // the stand-in acts on the last part of its argv[0]
    test_support::RunOptions options;
    options.env = env;
    options.input = input;
    options.separate_error = true;
    // Without a cwd the child starts in the temporary directory, so relative names such as B and d
    // in the usage test resolve there and not wherever the test program was started.
    test_support::RunResult run =
        test_support::RunProgram(argv, cwd.empty() ? tmp_.path() : P(cwd), options);
    return {run.status, run.output, run.error};
  }

  Result Standin(const std::vector<std::string>& argv, const std::string& input = "",
                 const std::vector<std::string>& env = {}) {
    // The first word picks the program: "pkzip" runs the file pkzip in the build directory. The
    // working directory is tmp_ itself; a test that needs another one calls RunPath.
    return RunPath(std::string(PACKRAT_ARCHIVERS_BUILD_DIR) + "/" + argv[0], argv, "", input, env);
  }

  // A Debian tool, for making archives and reading them back.
  Result Tool(const std::vector<std::string>& argv, const std::string& cwd = "") {
    // The search uses the PATH of the test process. A PATH passed to Standin through env reaches
    // just that child, so fake or missing back-ends there don't change which tool is found here.
    std::string path = host::FindProgram(argv[0], host::AbsolutePathDirs(::getenv("PATH")), false);
    EXPECT_FALSE(path.empty()) << argv[0] << " is not installed";
    return RunPath(path, argv, cwd);
  }

  // The members of every test archive: text and binary, an empty one, one
  // dated 1989, names in both letter cases.
  std::map<std::string, FileInfo> Members() {
    std::string text, binary;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
    uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
      // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same bytes on each
      // call. Tests rely on that: they call Members() once to fill a directory and again to
      // compare what came out.
      x = x * 1103515245u + 12345u;
      binary += static_cast<char>(i % 7 == 0 ? 0 : (x >> 16) & 0xFF);
    }
    // The seconds are even throughout because DOS dates count in steps of two seconds; 13:45:23
    // would come back as a different time and fail ExpectTree.
    return {{"TEXT.TXT", {text, LocalTime(2001, 2, 3, 4, 5, 6)}},
            {"bin.dat", {binary, LocalTime(1995, 7, 8, 9, 10, 12)}},
            {"EMPTY", {"", LocalTime(2000, 1, 1, 0, 0, 0)}},
            {"old89.txt", {"from 1989\n", LocalTime(1989, 6, 15, 13, 45, 22)}}};
  }

  // dir must exist, and files already in it under other names stay there.
  void Fill(const std::string& dir, const std::map<std::string, FileInfo>& files) {
    for (const auto& [name, info] : files) Write(dir + "/" + name, info.data, info.mtime);
  }

  // Names, bytes and times of the files below dir equal `want`.
  void ExpectTree(const std::string& dir, const std::map<std::string, FileInfo>& want) {
    // The vectors are compared with their order, so ListFiles has to return names as std::map
    // sorts them, by byte value: EMPTY, TEXT.TXT, bin.dat, old89.txt. An extra file fails here as
    // well as a missing one.
    std::vector<std::string> files;
    std::string err;
    ASSERT_TRUE(ListFiles(P(dir), &files, &err)) << err;
    std::vector<std::string> names;
    for (const auto& [name, info] : want) names.push_back(name);
    EXPECT_EQ(files, names) << "in " << dir;
    for (const auto& [name, info] : want) {
      struct stat st;
      // A name that can't be looked up has already failed the list comparison, so its bytes and
      // time are skipped.
      if (::stat(P(dir + "/" + name).c_str(), &st) != 0) continue;
      EXPECT_EQ(Read(dir + "/" + name), info.data) << name;
      EXPECT_EQ(st.st_mtime, info.mtime) << name;
    }
  }

  // Reads an archive back with unar, a reader none of our packers uses.
  void ExpectArchive(const std::string& archive, const std::map<std::string, FileInfo>& want) {
    // The check directory sits beside the archive, as in FOO.ARC.check. Since MkDir fails on an
    // existing directory, an archive can be checked this way once per test.
    std::string out = archive + ".check";
    MkDir(out);
    // With -D unar makes no enclosing directory; one would put a prefix before the names that
    // ExpectTree compares.
    Result r = Tool({"unar", "-q", "-D", "-o", P(out), P(archive)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectTree(out, want);
  }

  // An archive the stand-in must refuse: it is written as BAD + extension
  // into a directory of its own and unpacked into out/ there.
  struct RefusalCase {
    const char* label;
    // Usually BAD plus the extension. A case that needs the archive to be absent uses another
    // name, such as OTHER.ZIP, because the command is given BAD regardless.
    std::string file;
    std::string data;
    // The words before BASE and DIR. The first one also has to open the expected error line.
    std::vector<std::string> command;
    const char* message;
  };

  // Each case fails with one line naming the stand-in and the archive and
  // saying `message`, and nothing is unpacked, there or anywhere.
  template <size_t N>
  void ExpectRefused(const RefusalCase (&cases)[N]) {
    // The numbering starts at case0 on each call, so a second call within one test would collide
    // with the directories of the first. A test therefore puts its cases into one array.
    int n = 0;
    for (const RefusalCase& c : cases) {
      SCOPED_TRACE(c.label);
      std::string w = "case" + std::to_string(n++);
      MkDir(w);
      MkDir(w + "/out");
      Write(w + "/" + c.file, c.data);
      Result r = Standin(With(c.command, P(w + "/BAD"), P(w + "/out")));
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // The first line end must also be the last character, which rules out a second line. For an
      // empty err both sides are npos and agree, so it is the message check above that catches
      // silence.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      // rfind with position 0 tests for a prefix, here for instance "pkxarc: " followed by the
      // full path of case0/BAD.
      EXPECT_EQ(r.err.rfind(c.command[0] + ": " + P(w + "/BAD"), 0), 0u) << r.err;
      std::vector<std::string> left;
      std::string err;
      ASSERT_TRUE(ListFiles(P(w + "/out"), &left, &err));
      EXPECT_TRUE(left.empty()) << left.front();
      EXPECT_FALSE(Exists("evil"));
    }
  }

  test_support::TempDir tmp_{"standin-test"};
};

// The archive kinds as the converter names them: the unpack and pack command
// words, and the extension of the new archive.
struct Kind {
  // Besides naming the case in failure output, the label is the kind's working directory, which
  // keeps pkarc and pkpak apart although both make .ARC files.
  const char* label;
  std::vector<std::string> unpack;  // before BASE DIR
  std::vector<std::string> pack;    // before BASE DIR/*.*
  // In upper case, as it comes out for an upper-case BASE such as FOO. For a lower-case BASE the
  // tests expect it in lower case.
  const char* extension;
};

const Kind kKinds[] = {
    {"pkarc", {"pkxarc", "-r"}, {"pkarc", "a"}, ".ARC"},
    {"pkpak", {"pkunpak", "-r"}, {"pkpak", "ax"}, ".ARC"},
    {"zoo", {"zoo", "-extract"}, {"zoo", "-add"}, ".ZOO"},
    {"pkzip", {"pkzip", "-r"}, {"pkzip", "-a"}, ".ZIP"},
    {"pak", {"pak", "x"}, {"pak", "a"}, ".PAK"},
};

TEST_F(StandinTest, PackThenUnpackEveryKind) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.label);
    std::string w = k.label;
    MkDir(w);
    MkDir(w + "/Convert.Tmp");
    MkDir(w + "/Convert.Tmp/Convert.Tmp");  // the empty inner work directory adds nothing
    Fill(w + "/Convert.Tmp", Members());
    // The same input line goes to each kind, including commands given no comment option; none may
    // fail or complain because of it.
    Result r = Standin(With(k.pack, P(w + "/FOO"), P(w + "/Convert.Tmp/*.*")), "comment\r\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(Exists(w + "/FOO" + k.extension));
    ExpectArchive(w + "/FOO" + k.extension, Members());

    MkDir(w + "/out");
    // The target already holds a directory, as it would in the converter's run. The rmdir below
    // succeeds just when it is still empty, so a member unpacked into it by mistake stays and
    // shows up in ExpectTree.
    MkDir(w + "/out/Convert.Tmp");
    r = Standin(With(k.unpack, P(w + "/FOO"), P(w + "/out")));
    ASSERT_EQ(r.status, 0) << r.err;
    ::rmdir(P(w + "/out/Convert.Tmp").c_str());
    ExpectTree(w + "/out", Members());
  }
}

TEST_F(StandinTest, UnpacksArchivesMadeByTheBackEnds) {
  MkDir("src");
  Fill("src", Members());
  std::vector<std::string> names;
  for (const auto& [name, info] : Members()) names.push_back(name);
  // With -X zip leaves out the extra fields holding Unix times and owners, so the unpacked times
  // must come from the DOS date in the headers.
  std::vector<std::string> arc = {"arc", "a", P("MADE.ARC")}, zip = {"zip", "-X", P("MADE.ZIP")};
  arc.insert(arc.end(), names.begin(), names.end());
  zip.insert(zip.end(), names.begin(), names.end());
  // Both tools run inside src and are given bare names, so the members carry no directory part.
  ASSERT_EQ(Tool(arc, "src").status, 0);
  ASSERT_EQ(Tool(zip, "src").status, 0);
  // The same ARC bytes under a second name let pak be tested too: with BASE MADE it has to find
  // made.pak, while pkxarc and pkunpak find MADE.ARC.
  ASSERT_EQ(::link(P("MADE.ARC").c_str(), P("made.pak").c_str()), 0);  // any letter case
  struct Case {
    std::vector<std::string> command;
  } cases[] = {{{"pkxarc", "-r"}}, {{"pkunpak", "-r"}}, {{"pak", "x"}}, {{"pkzip", "-r"}}};
  int n = 0;
  for (const Case& c : cases) {
    std::string out = "out" + std::to_string(n++);
    MkDir(out);
    Result r = Standin(With(c.command, P("MADE"), P(out)));
    ASSERT_EQ(r.status, 0) << c.command[0] << ": " << r.err;
    ExpectTree(out, Members());
  }
}

TEST_F(StandinTest, UnpacksTheSampleArchives) {
  // Real archives of the time, kept outside the tree.
  std::string samples = test_support::SamplesDir();
  if (samples.empty()) GTEST_SKIP() << "no sample archives at hand";
  for (const char* sample : {"t.arc", "t.zoo", "t.zip"}) {
    std::string data, err;
    ASSERT_TRUE(host::ReadWholeFile(samples + "/" + sample, &data, &err)) << err;
    // The three copies share the base name t, so each command given BASE t must choose its file by
    // extension.
    Write(sample, data);
  }
  // unar, independent of nomarch and of our ZOO reader, says what is in them.
  struct Case {
    std::vector<std::string> command;
    const char* sample;
  } cases[] = {{{"pkxarc", "-r"}, "t.arc"}, {{"zoo", "-extract"}, "t.zoo"}, {{"pkzip", "-r"}, "t.zip"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    std::string ref = std::string(c.sample) + ".ref", out = std::string(c.sample) + ".out";
    MkDir(ref);
    MkDir(out);
    ASSERT_EQ(Tool({"unar", "-q", "-D", "-o", P(ref), P(c.sample)}).status, 0);
    std::vector<std::string> files;
    std::string err;
    ASSERT_TRUE(ListFiles(P(ref), &files, &err));
    std::map<std::string, FileInfo> want;
    for (const std::string& f : files) {
      struct stat st;
      ::stat(P(ref + "/" + f).c_str(), &st);
      // Contents and times both come from unar's output, so no list of what the samples hold needs
      // to be kept here.
      want[f] = {Read(ref + "/" + f), st.st_mtime};
    }
    // Without this an empty reference would match an empty result, and the case would pass having
    // compared nothing.
    EXPECT_FALSE(want.empty());
    Result r = Standin(With(c.command, P("t"), P(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectTree(out, want);
  }
}

TEST_F(StandinTest, PackAddsToAndReplacesInAnExistingArchive) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.label);
    std::string w = k.label;
    MkDir(w);
    MkDir(w + "/a");
    MkDir(w + "/b");
    time_t t1 = LocalTime(1990, 1, 2, 3, 4, 6), t2 = LocalTime(1991, 1, 2, 3, 4, 6);
    Write(w + "/a/KEEP.TXT", "kept", t1);
    Write(w + "/a/SAME.TXT", "old contents", t1);
    Write(w + "/b/SAME.TXT", "new", t2);
    Write(w + "/b/NEW.TXT", "added", t2);
    ASSERT_EQ(Standin(With(k.pack, P(w + "/foo"), P(w + "/a/*.*"))).status, 0);
    // The second run meets the archive made by the first. SAME.TXT must take both the new bytes
    // and the new date, KEEP.TXT must keep t1 though it isn't in b, and NEW.TXT must appear.
    Result r = Standin(With(k.pack, P(w + "/foo"), P(w + "/b/*.*")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string archive = w + "/foo" + std::string(k.extension);
    // The base foo is lower case, so the extension is too: .ARC becomes .arc. Lowering the whole
    // path is harmless because the labels have no capitals.
    for (char& c : archive) c = static_cast<char>(tolower(c));
    ExpectArchive(archive, {{"KEEP.TXT", {"kept", t1}},
                            {"NEW.TXT", {"added", t2}},
                            {"SAME.TXT", {"new", t2}}});
    std::vector<std::string> left;
    std::string err;
    ASSERT_TRUE(ListFiles(P(w), &left, &err));
    // Work files with this mark in their name must be gone after a successful run, from beside the
    // archive as well as from the input directories.
    for (const std::string& f : left) EXPECT_EQ(f.find(".packrat-"), std::string::npos) << f;
  }
}

TEST_F(StandinTest, BackEndsTakeNoOptionsFromTheEnvironmentAndArchivesAreShared) {
  MkDir("src");
  Write("src/TEXT.TXT", "line1\nline2\n");
  // "-l" would turn every line end into CR LF and the result still list whole.
  Result r = Standin({"pkzip", "-a", P("OUT"), P("src/*.*")}, "", {"ZIPOPT=-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  // unzip -p writes the member's bytes to standard output and nothing else, so an added CR would
  // make the strings differ.
  EXPECT_EQ(Tool({"unzip", "-p", P("OUT.ZIP"), "TEXT.TXT"}).out, "line1\nline2\n");

  // A new archive is made as any new file is: readable by others under the
  // usual umask, whatever mode the back-end gave its own output.
  mode_t old_mask = ::umask(022);
  struct {
    std::vector<std::string> head;
    const char* made;
  } packs[] = {{{"pkarc", "a"}, "NEW.ARC"}, {{"pkzip", "-a"}, "NEW.ZIP"}, {{"zoo", "-add"}, "NEW.ZOO"}};
  for (const auto& p : packs) {
    SCOPED_TRACE(p.made);
    r = Standin(With(p.head, P("NEW"), P("src/*.*")));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(P(p.made).c_str(), &st), 0);
    // The child inherits the mask 022 set above, and 0666 without those bits is 0644. A mode of
    // 0600, as private temporary files have, would fail.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  ::umask(old_mask);
}

TEST_F(StandinTest, PackingNothingMakesNoArchive) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.label);
    std::string w = k.label;
    MkDir(w);
    MkDir(w + "/empty");
    MkDir(w + "/empty/Convert.Tmp");  // an empty inner work directory is nothing either
    Result r = Standin(With(k.pack, P(w + "/NONE"), P(w + "/empty/*.*")), "comment\r\n");
    // Nothing to pack counts as success, so the converter sees status 0 and has to look for the
    // archive itself.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(w + "/NONE" + k.extension));
  }
}

TEST_F(StandinTest, ZipCommentLevelsAndNewestDate) {
  MkDir("d");
  std::string compressible;
  // The changing number, 0 to 96 over and over, keeps the text from being one plain repetition,
  // leaving room for a higher level to find better matches.
  for (int i = 0; i < 4000; ++i) compressible += "abcabcabd" + std::to_string(i % 97) + " ";
  time_t older = LocalTime(1992, 3, 4, 5, 6, 8), newer = LocalTime(1993, 3, 4, 5, 6, 8);
  Write("d/BIG.TXT", compressible, older);
  Write("d/NEW.TXT", "x", newer);
  // -z takes the archive comment from standard input. FAST gets no -o and serves below as the
  // counterpart for both size and date.
  ASSERT_EQ(Standin({"pkzip", "-a", "-z", "-e1", P("FAST"), P("d/*.*")}, "PACKRAT said so\r\n").status,
            0);
  ASSERT_EQ(Standin({"pkzip", "-a", "-ea4", "-eb1", "-o", P("SMALL"), P("d/*.*")}).status, 0);
  struct stat fast, small;
  ASSERT_EQ(::stat(P("FAST.ZIP").c_str(), &fast), 0);
  ASSERT_EQ(::stat(P("SMALL.ZIP").c_str(), &small), 0);
  // The margin of 100 bytes is larger than the comment that FAST alone carries, so the comment
  // can't account for the difference.
  EXPECT_LT(small.st_size + 100, fast.st_size) << "level 4 should beat level 1 on text";
  // -o dates the archive like its newest member, here NEW.TXT from 1993. FAST, made without it,
  // must have another date.
  EXPECT_EQ(small.st_mtime, newer);   // -o
  EXPECT_NE(fast.st_mtime, newer);

  Result r = Tool({"unzip", "-z", P("FAST.ZIP")});
  EXPECT_NE(r.out.find("PACKRAT said so"), std::string::npos) << r.out;
  r = Tool({"unzip", "-Z", P("SMALL.ZIP")});
  EXPECT_NE(r.out.find("BIG.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("93-Mar-04 05:06 NEW.TXT"), std::string::npos) << r.out;
  // Adding to it again keeps the comment.
  ASSERT_EQ(Standin({"pkzip", "-a", P("FAST"), P("d/*.*")}).status, 0);
  // This run had neither -z nor any input, so the comment found here can come just from the
  // existing archive.
  EXPECT_NE(Tool({"unzip", "-z", P("FAST.ZIP")}).out.find("PACKRAT said so"), std::string::npos);
}

// Patches `from` to `to` everywhere in a file: a way to make archives that no
// archiver would write.
void Patch(std::string* data, const std::string& from, const std::string& to) {
  // Length fields and offsets inside the archive aren't adjusted, so the replacement must be as
  // long as the original. A ZIP holds each name twice, in the local header and in the directory,
  // and both get patched.
  ASSERT_EQ(from.size(), to.size());
  size_t at = 0, count = 0;
  while ((at = data->find(from, at)) != std::string::npos) {
    // The next search starts at the same position, so to must differ from from, or the loop would
    // never end.
    data->replace(at, from.size(), to);
    ++count;
  }
  // Finding nothing would leave the archive intact and the test would then check the wrong thing.
  ASSERT_GT(count, 0u) << from;
}

// A ZIP of members reduced with factor 1, no archiver's work: names may hold
// any byte.
std::string ReducedZip(const std::vector<std::pair<std::string, std::string>>& members) {
  // Writes the low bytes of v, lowest first: 0x5021 in 2 bytes becomes 0x21, 0x50. Higher bytes
  // are dropped, so v has to fit.
  auto le = [](std::string* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string zip, central;
  for (const auto& [name, data] : members) {
    std::string packed = test_support::Reduce(data, 1);
    // These 26 bytes, from the version needed to the extra field's length, stand in the same order
    // in a local header and in a directory entry, so they are built once and used in both.
    std::string common;
    le(&common, 10, 2);      // version needed
    le(&common, 0, 2);       // flags
    le(&common, 2, 2);       // reduced, factor 1
    le(&common, 0, 2);       // time
    le(&common, 0x5021, 2);  // 2020-01-01
    // The checksum covers the unpacked data. UpdateCrc32 works on the running value, so the start
    // with all bits set and the final inversion are done here.
    le(&common, ~UpdateCrc32(0xFFFFFFFFu, data), 4);
    le(&common, static_cast<uint32_t>(packed.size()), 4);
    le(&common, static_cast<uint32_t>(data.size()), 4);
    le(&common, static_cast<uint32_t>(name.size()), 2);
    le(&common, 0, 2);  // no extra field
    central += "PK\1\2";
    le(&central, 10, 2);  // made by: DOS
    central += common;
    le(&central, 0, 4);  // comment length, disk
    le(&central, 0, 2);  // internal attributes
    le(&central, 0, 4);  // external attributes
    // The offset of this member's local header. It must be read before zip grows below: the first
    // member gets 0, the second 30 plus the first one's name and packed lengths.
    le(&central, static_cast<uint32_t>(zip.size()), 4);
    central += name;
    zip += "PK\3\4" + common + name + packed;
  }
  std::string end = "PK\5\6";
  // Four zero bytes fill the two disk numbers. The member count then appears twice, for this disk
  // and for the whole archive, and the directory's offset equals zip.size() because the directory
  // follows the members directly.
  le(&end, 0, 4);
  le(&end, static_cast<uint32_t>(members.size()), 2);
  le(&end, static_cast<uint32_t>(members.size()), 2);
  le(&end, static_cast<uint32_t>(central.size()), 4);
  le(&end, static_cast<uint32_t>(zip.size()), 4);
  le(&end, 0, 2);
  return zip + central + end;
}

TEST_F(StandinTest, DamagedForeignAndHostileArchivesFailWithNothingUnpacked) {
  MkDir("src");
  MkDir("src/xx");
  Fill("src", Members());
  Write("src/xx/evil", "e");
  ASSERT_EQ(Tool({"arc", "a", P("GOOD.ARC"), "TEXT.TXT", "bin.dat", "old89.txt"}, "src").status, 0);
  // The directory is named with two letters so that xx/evil can be patched to ../evil without
  // changing its length.
  ASSERT_EQ(Tool({"zip", "-X", P("GOOD.ZIP"), "TEXT.TXT", "bin.dat", "xx/evil"}, "src").status, 0);
  ASSERT_EQ(::symlink("/etc/passwd", P("src/link").c_str()), 0);
  // With -y zip stores the link itself; otherwise it would follow it and pack the target's
  // contents as a plain file.
  ASSERT_EQ(Tool({"zip", "-y", P("LINK.ZIP"), "link"}, "src").status, 0);
  std::string arc = Read("GOOD.ARC"), zip = Read("GOOD.ZIP");

  // XOR with 0x55 changes four bits, so the byte is sure to differ. Offset 200 in the ZIP lies in
  // the packed data of TEXT.TXT, past its 38 bytes of header and name, so the directory still
  // reads well and the failure comes during unpacking.
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  std::string escaping = zip, reduced = zip, arc_slash = arc;
  Patch(&escaping, "xx/evil", "../evil");
  Patch(&arc_slash, "old89.txt", "o/d89.txt");
  // The method field of every header of TEXT.TXT: 8 (deflate) becomes 2 (reduced).
  size_t local = zip.find("PK\x03\x04");
  // The method stands at offset 8 in a local header and at 10 in a directory entry. TEXT.TXT was
  // packed first, so the first header of each sort is its own, and the high byte is 0 already.
  reduced[local + 8] = 2;
  reduced[zip.find("PK\x01\x02") + 10] = 2;

  // Cutting 30 bytes from the ZIP takes the 22-byte end record and the tail of the directory. The
  // names with a NUL are built with an explicit length of 3, since a plain literal would end at
  // the NUL.
  const RefusalCase cases[] = {
      {"cut ARC", "BAD.ARC", arc.substr(0, arc.size() / 2), {"pkxarc", "-r"}, "damaged"},
      {"flipped ARC", "BAD.ARC", flip(arc, 100), {"pkxarc", "-r"}, "could not be unpacked"},
      {"flipped PAK", "BAD.PAK", flip(arc, 100), {"pak", "x"}, "could not be unpacked"},
      {"cut ZIP", "BAD.ZIP", zip.substr(0, zip.size() - 30), {"pkzip", "-r"}, "damaged"},
      {"flipped ZIP", "BAD.ZIP", flip(zip, 200), {"pkzip", "-r"}, "could not be unpacked"},
      {"ZIP named ARC", "BAD.ARC", zip, {"pkxarc", "-r"}, "not an ARC archive"},
      {"ARC named ZIP", "BAD.ZIP", arc, {"pkzip", "-r"}, "not a ZIP archive"},
      {"ZIP named ZOO", "BAD.ZOO", zip, {"zoo", "-extract"}, "not a ZOO archive"},
      {"empty ARC file", "BAD.ARC", "", {"pkunpak", "-r"}, "not an ARC archive"},
      {"member leaving DIR", "BAD.ZIP", escaping, {"pkzip", "-r"}, "outside the directory"},
      {"ARC name with a slash", "BAD.ARC", arc_slash, {"pkxarc", "-r"}, "outside the directory"},
      {"symbolic link member", "BAD.ZIP", Read("LINK.ZIP"), {"pkzip", "-r"}, "symbolic link"},
      {"deflated data called reduced", "BAD.ZIP", reduced, {"pkzip", "-r"},
       "member 'TEXT.TXT' (reduced): damaged data"},
      // Both would be written to "a", the second over the first.
      {"names that differ after a NUL byte", "BAD.ZIP",
       ReducedZip({{std::string("a\0b", 3), "first\n"}, {std::string("a\0c", 3), "second\n"}}),
       {"pkzip", "-r"}, "a NUL byte in its name"},
      {"no archive", "OTHER.ZIP", zip, {"pkzip", "-r"}, "BAD.ZIP: no such archive"},
  };
  ExpectRefused(cases);
}

// Fake back-ends first on PATH: each writes junk into its directory and then
// kills itself, as unar did on some members.
TEST_F(StandinTest, CrashingBackEndsFallBackOnACleanDirectoryOrFail) {
  MkDir("fake");
  MkDir("src");
  Fill("src", Members());
  ASSERT_EQ(Tool({"arc", "a", P("FOO.ARC"), "TEXT.TXT", "bin.dat", "EMPTY", "old89.txt"}, "src")
                .status,
            0);
  // The script leaves one file the archive doesn't have and one with a member's name but wrong
  // contents, then dies by signal 11. Either would show in ExpectTree if the next back-end started
  // in the same directory.
  std::string crash = "#!/bin/sh\necho junk > STRAY\necho junk > TEXT.TXT\nkill -SEGV $$\n";
  // The real directories follow the fake one, so a back-end without a fake is still found; in the
  // first run that lets arc take over from nomarch.
  std::string path = "PATH=" + P("fake") + ":/usr/bin:/bin";
  Write("fake/nomarch", crash);
  ASSERT_EQ(::chmod(P("fake/nomarch").c_str(), 0755), 0);
  MkDir("out1");
  Result r = Standin({"pkxarc", "-r", P("FOO"), P("out1")}, "", {path});
  ASSERT_EQ(r.status, 0) << r.err;
  // The failure that was recovered from is reported on standard output, and the status stays 0.
  EXPECT_NE(r.out.find("nomarch failed (killed by signal 11)"), std::string::npos) << r.out;
  ExpectTree("out1", Members());  // arc's work, and no STRAY

  for (const char* name : {"arc", "unar"}) {
    Write(std::string("fake/") + name, crash);
    ASSERT_EQ(::chmod(P(std::string("fake/") + name).c_str(), 0755), 0);
  }
  MkDir("out2");
  r = Standin({"pkxarc", "-r", P("FOO"), P("out2")}, "", {path});
  EXPECT_EQ(r.status, 1);
  // The text also fixes the order of the attempts: nomarch, then arc, then unar. Each one's reason
  // must appear in the single failure.
  EXPECT_NE(r.err.find("nomarch: killed by signal 11; arc: killed by signal 11; unar: killed"),
            std::string::npos)
      << r.err;
  std::vector<std::string> left;
  std::string err;
  ASSERT_TRUE(ListFiles(P("out2"), &left, &err));
  EXPECT_TRUE(left.empty());

  // A back-end that does the whole work but also leaves a file the archive
  // does not list fails: what came out is not what was checked.
  Write("fake/nomarch", "#!/bin/sh\n/usr/bin/nomarch \"$@\" && echo sneaked > EXTRA.TXT\n");
  MkDir("out4");
  // The script calls the real nomarch by its full path, since a search of PATH would find the
  // script again. The fakes for arc and unar are still in place, so no later attempt can rescue
  // this run.
  r = Standin({"pkxarc", "-r", P("FOO"), P("out4")}, "", {path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'EXTRA.TXT' came out, which the archive's directory does not list"),
            std::string::npos)
      << r.out << r.err;
  left.clear();
  ASSERT_TRUE(ListFiles(P("out4"), &left, &err));
  EXPECT_TRUE(left.empty());

  // A back-end that hangs is stopped by the time bound.
  Write("fake/nomarch", "#!/bin/sh\nexec sleep 60\n");
  MkDir("out3");
  // One second against a sleep of 60. Because of exec the sleep takes the place of the shell, so
  // no second process is left behind when it is stopped.
  r = Standin({"pkxarc", "-r", P("FOO"), P("out3")}, "", {path, "PACKRAT_BACKEND_TIMEOUT=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nomarch: timed out after 1 s"), std::string::npos) << r.err;
}

TEST_F(StandinTest, MissingBackEndsNameTheirPackage) {
  MkDir("empty");
  MkDir("src");
  Fill("src", Members());
  ASSERT_EQ(Tool({"zip", "-X", P("FOO.ZIP"), "TEXT.TXT"}, "src").status, 0);
  // PATH names one empty directory, so no back-end can be found. FOO.ZIP was made beforehand with
  // the test's own PATH.
  Result r = Standin({"pkzip", "-r", P("FOO"), P("src")}, "", {"PATH=" + P("empty")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no unpacker is installed; install the Debian package unzip"),
            std::string::npos)
      << r.err;
  r = Standin({"pkzip", "-a", P("NEW"), P("src/*.*")}, "", {"PATH=" + P("empty")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zip is not installed; install the Debian package zip"), std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists("NEW.ZIP"));
}

TEST_F(StandinTest, ArcPackingRefusesNamesArcCannotHold) {
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {{"longfilename.txt", "does not fit ARC's 8.3 name field"},
               {"sub/A.TXT", "ARC archives hold no directories"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Named first: a literal prepended to a temporary string gives GCC 12 a
    // false -Wrestrict at -O3.
    const std::string num = std::to_string(n++);
    std::string w = "w" + num;
    MkDir(w);
    // sub exists in both rounds but is empty in the first, so there it is the long name that must
    // cause the refusal: longfilename has 12 characters where the field takes 8.
    MkDir(w + "/sub");
    Write(w + "/" + c.file, "data");
    for (const char* tool : {"pkarc", "pkpak", "pak"}) {
      time_t start = time(nullptr);
      Result r = Standin({tool, "a", P(w + "/FOO"), P(w + "/*.*")});
      EXPECT_EQ(r.status, 1);
      // A refusal must come promptly; a run that sat waiting for an answer or a timeout would
      // exceed the ten seconds.
      EXPECT_LT(time(nullptr) - start, 10);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(Exists(w + "/FOO.ARC"));
      EXPECT_FALSE(Exists(w + "/FOO.PAK"));
    }
    // The same directory packs well as a ZIP, so the refusals above stem from the ARC format and
    // not from the input.
    EXPECT_EQ(Standin({"pkzip", "-a", P(w + "/FOO"), P(w + "/*.*")}).status, 0);  // ZIP can
  }
}

TEST_F(StandinTest, HostileBaseNamesAreJustNames) {
  const char* dirs[] = {"a b", "it's \"q\"", "$(touch PWNED)", "x;y|z", "-n"};
  // The member -x tests the other side: a file name that a back-end could take for an option if it
  // were passed on bare.
  std::map<std::string, FileInfo> one = {{"A.TXT", {"hello", LocalTime(1999, 9, 9, 9, 9, 10)}},
                                         {"-x", {"dash", LocalTime(1999, 9, 9, 9, 9, 10)}}};
  int n = 0;
  for (const Kind& k : kKinds) {
    for (const char* d : dirs) {
      SCOPED_TRACE(std::string(k.label) + " in " + d);
      // The leading number keeps the 25 combinations of kind and name in separate directories.
      std::string w = std::to_string(n++) + d;
      MkDir(w);
      MkDir(w + "/in");
      MkDir(w + "/out");
      Fill(w + "/in", one);
      // A relative base name that begins with a dash, as DOS would never see.
      std::string base = std::string("-") + d;
      std::vector<std::string> pack = With(k.pack, base, P(w + "/in/*.*"));
      // The base is relative and begins with a dash, for instance "-a b" or "--n", so the command
      // has to run inside w; an absolute path would hide the dash behind a slash.
      Result r = RunPath(std::string(PACKRAT_ARCHIVERS_BUILD_DIR) + "/" + pack[0], pack, w);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> unpack = With(k.unpack, base, P(w + "/out"));
      r = RunPath(std::string(PACKRAT_ARCHIVERS_BUILD_DIR) + "/" + unpack[0], unpack, w);
      ASSERT_EQ(r.status, 0) << r.err;
      ExpectTree(w + "/out", one);
    }
  }
  EXPECT_FALSE(Exists("PWNED"));
}

TEST_F(StandinTest, OnlyTheListedCommandFormsAreTaken) {
  MkDir("d");
  struct Case {
    std::vector<std::string> argv;
  } cases[] = {
      {{"pkxarc", "x", "B", "d"}},      {{"pkxarc", "-r", "B"}},
      {{"pkarc", "-r", "B", "d"}},      {{"pkarc", "a", "B", "d"}},
      {{"pkzip", "-a", "-e5", "B", "d/*.*"}}, {{"pkzip", "-a", "-q", "B", "d/*.*"}},
      {{"zoo", "-list", "B", "d"}},     {{"pak", "a", "B", "d/*.txt"}},
      {{"standin", "a", "B", "d/*.*"}},
  };
  for (const Case& c : cases) {
    Result r = Standin(c.argv);
    // Status 2 marks a command form that isn't accepted, as against 1 for an accepted command that
    // failed. The cases include a packer given an unpacking verb, a missing DIR, an unlisted
    // option and a pattern other than *.*.
    EXPECT_EQ(r.status, 2) << c.argv[0] << " " << c.argv[1];
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
  }
}

TEST_F(StandinTest, TwoMembersOfOneNameAsDosSawThemAreRefused) {
  MkDir("src");
  Write("src/A.TXT", "first");
  Write("src/B.TXT", "second");
  Write("src/b.txt", "third");
  ASSERT_EQ(Tool({"arc", "a", P("GOOD.ARC"), "A.TXT", "B.TXT"}, "src").status, 0);
  ASSERT_EQ(Tool({"zip", "-X", P("GOOD.ZIP"), "A.TXT", "B.TXT"}, "src").status, 0);
  ASSERT_EQ(Tool({"zip", "-X", P("CASE.ZIP"), "B.TXT", "b.txt"}, "src").status, 0);
  std::string arc = Read("GOOD.ARC"), zip = Read("GOOD.ZIP");
  // After the patch the archive lists A.TXT twice, with "first" and "second" as contents;
  // unpacking it would let one overwrite the other.
  Patch(&arc, "B.TXT", "A.TXT");
  Patch(&zip, "B.TXT", "A.TXT");
  std::string zoo_case, err;
  // The ZOO archive is built in memory with both spellings as given. In the cases below the
  // message names the later spelling, a.txt or b.txt.
  ASSERT_TRUE(zoo::WriteArchiveToMemory({}, {{"A.TXT", "first"}, {"a.txt", "second"}}, &zoo_case, &err))
      << err;
  const RefusalCase cases[] = {
      {"ARC, one name twice", "BAD.ARC", arc, {"pkxarc", "-r"}, "two members named 'A.TXT'"},
      {"ZIP, one name twice", "BAD.ZIP", zip, {"pkzip", "-r"}, "two members named 'A.TXT'"},
      {"ZIP, two letter cases", "BAD.ZIP", Read("CASE.ZIP"), {"pkzip", "-r"},
       "two members named 'b.txt'"},
      {"ZOO, two letter cases", "BAD.ZOO", zoo_case, {"zoo", "-extract"}, "two members named 'a.txt'"},
  };
  ExpectRefused(cases);
}

TEST_F(StandinTest, WhatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  MkDir("src");
  Write("src/A.TXT", "a");
  MkDir("out");
  Write("REAL.ZIP", "");
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here, so
  // the type must be checked without such an open or the run would hang.
  ASSERT_EQ(::mkfifo(P("FIFO.ARC").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(P("FIFO.ZIP").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(P("FIFO.ZOO").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("REAL.ZIP", P("LINK.ZIP").c_str()), 0);
  struct {
    std::vector<std::string> argv;
  } cases[] = {
      {{"pkxarc", "-r", P("FIFO"), P("out")}},     {{"zoo", "-extract", P("FIFO"), P("out")}},
      {{"pkzip", "-a", P("FIFO"), P("src/*.*")}},   {{"zoo", "-add", P("FIFO"), P("src/*.*")}},
      {{"pkzip", "-a", P("LINK"), P("src/*.*")}},   // never added to through a link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[2]);
    Result r = Standin(c.argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
  // Still empty, so the refused run didn't write through the link into its target.
  EXPECT_EQ(Read("REAL.ZIP"), "");
}

TEST_F(StandinTest, ANewArchiveIsNeverMoreReadableThanTheOldFile) {
  MkDir("src");
  Write("src/A.TXT", "secret");
  mode_t old_mask = ::umask(022);
  // Each row leaves an older file with the same base name and a given mode, then packs. The
  // expected mode is the old one with the mask's bits removed: 0600 stays 0600, while 0666 becomes
  // 0644.
  struct Case {
    std::vector<std::string> pack;
    const char* old_file;
    mode_t old_mode;
    const char* made;
    mode_t want;
  } cases[] = {
      {{"pkzip", "-a"}, "P.ARC", 0600, "P.ZIP", 0600},
      {{"pkarc", "a"}, "P.ZIP", 0640, "P.ARC", 0640},
      {{"zoo", "-add"}, "p.arc", 0604, "P.ZOO", 0604},
      {{"pkzip", "-a"}, "Q.ARC", 0666, "Q.ZIP", 0644},  // the umask still applies
      {{"zoo", "-add"}, "Q.ARC", 0666, "Q.ZOO", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    Write(c.old_file, "old");
    // The mode is set by a separate chmod because Write creates files with 0644.
    ASSERT_EQ(::chmod(P(c.old_file).c_str(), c.old_mode), 0);
    // The base is the first letter of the made file, P or Q. In the third row the old file is
    // p.arc, so it must be matched without regard to letter case. Both files are removed after
    // each row so that they don't affect the next.
    std::string base = std::string(c.made).substr(0, 1);
    Result r = Standin(With(c.pack, P(base), P("src/*.*")));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(P(c.made).c_str(), &st), 0);
    // The mask 07777 includes the set-user, set-group and sticky bits, so none of them may appear
    // either.
    EXPECT_EQ(st.st_mode & 07777, c.want);
    ::unlink(P(c.made).c_str());
    ::unlink(P(c.old_file).c_str());
  }
  ::umask(old_mask);
}

TEST_F(StandinTest, ANewArchiveTakesTheOldFilesOwnerWhereTheRunMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  MkDir("src");
  Write("src/A.TXT", "upload");
  for (const char* pack : {"pkzip", "zoo", "pkarc"}) {
    SCOPED_TRACE(pack);
    // zoo takes -add and pkzip takes -a; the next line gives pkarc its bare a.
    std::vector<std::string> head = {pack, std::string(pack) == "zoo" ? "-add" : "-a"};
    if (std::string(pack) == "pkarc") head[1] = "a";
    Write("UP.OLD", "old");
    // Plain numbers, so no accounts with these ids need to exist. The two differ, which would
    // expose a mix-up of owner and group.
    ASSERT_EQ(::chown(P("UP.OLD").c_str(), 65533, 65532), 0);
    Result r = Standin(With(head, P("UP"), P("src/*.*")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> left;
    std::string err;
    ASSERT_TRUE(ListFiles(tmp_.path(), &left, &err));
    int made = 0;
    for (const std::string& f : left) {
      // The new archive is found by its base name, because the extension depends on the program.
      // UP.OLD is the old file itself and doesn't count.
      if (f.rfind("UP.", 0) != 0 || f == "UP.OLD") continue;
      ++made;
      struct stat st;
      ASSERT_EQ(::stat(P(f).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65533u) << f;
      EXPECT_EQ(st.st_gid, 65532u) << f;
      ::unlink(P(f).c_str());
    }
    // Without this count a run that made no archive would pass, as the loop would have checked no
    // owner.
    EXPECT_EQ(made, 1);
  }
}

TEST_F(StandinTest, NamesInTheStandinsLinesReachTheTerminalEscaped) {
  // Two terminal sequences: the first sets the window title and ends with BEL, the second clears
  // the screen. Printed raw, they would act on the terminal of whoever reads the output.
  const std::string evil = "\x1b]0;owned\x07\x1b[2J";
  MkDir("src");
  MkDir("out");
  Write("src/" + evil + ".TXT", "x");
  ASSERT_EQ(Tool({"zip", "-X", P("EVIL.ZIP"), evil + ".TXT"}, "src").status, 0);
  std::string zip = Read("EVIL.ZIP");
  std::string escaping = zip;
  std::string absolute = evil + ".TXT";
  // Just the first byte, the escape character, is replaced, so the length stays the same for
  // Patch. The second check below therefore looks for the name from ]0; onward.
  absolute[0] = '/';  // an absolute name: refused
  Patch(&escaping, evil + ".TXT", absolute);
  Write("ABS.ZIP", escaping);
  Result results[] = {
      Standin({"pkzip", "-r", P(evil), P("out")}),  // no such archive, named
      Standin({"pkzip", "-r", P("ABS"), P("out")}),  // a refused member, named
      Standin({"pkzip", "-r", P("EVIL"), P("out")}),  // unzip's own lines pass on
  };
  // Both streams are joined, since neither may carry a raw control byte.
  for (const Result& r : results) {
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find('\x07'), std::string::npos) << r.out << r.err;
  }
  // The escape byte is shown as ^[ and BEL as ^G, so the second sequence reads ^[[2J: the escaped
  // byte followed by the name's own bracket.
  EXPECT_NE(results[0].err.find("^[]0;owned^G^[[2J.zip: no such archive"), std::string::npos)
      << results[0].err;
  EXPECT_NE(results[1].err.find("]0;owned^G^[[2J.TXT' would be written outside"), std::string::npos)
      << results[1].err;
  // This archive is a good one despite its member's name, so it must unpack; the escaping applies
  // to what is printed.
  EXPECT_EQ(results[2].status, 0) << results[2].err;
}

}  // namespace
}  // namespace packrat::archivers
