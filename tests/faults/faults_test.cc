// Faults around a conversion: a full disk (a file-size limit) while packing
// and while lstup writes the new list, a read-only directory and old file, a
// new archive's name taken by a directory, back-ends that are missing, crash
// or hang, and damaged old files. Each case ends with the check that nothing
// was lost: every old archive's members can still be had, from the old file
// or from a new archive that unar reads back with the same names, bytes and
// times.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr time_t kY2k = 946684800;     // 2000-01-01 00:00 UTC
constexpr time_t kIn1989 = 615211200;  // 1989-06-30 12:00 UTC

std::map<std::string, Member> SmallMembers() {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Line " + std::to_string(i) + " of the board's rules.\r\n";
  return {{"README.TXT", {text, kY2k}}, {"GAME.EXE", {Noise(3000, 1), kY2k}}, {"OLD.DOC", {"From 1989.\r\n", kIn1989}}};
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host::FindProgram("unar", {"/usr/bin"}, false).empty() || host::FindProgram("arc", {"/usr/bin"}, false).empty() ||
        host::FindProgram("zip", {"/usr/bin"}, false).empty()) {
      GTEST_SKIP() << "the back-ends are not installed";
    }
    root_ = MakeTempDir("case");
    dir_ = root_ + "/coll";
    fs::create_directory(dir_);
  }
  void TearDown() override { RemoveTree(root_); }

  // The end of every case: nothing lost, counted for the report.
  void ExpectNothingLost(const std::vector<Original>& originals, const std::vector<std::string>& new_exts) {
    std::string why;
    std::vector<std::string> lost = Lost(dir_, originals, new_exts, &why);
    EXPECT_TRUE(lost.empty()) << why;
    Count("fault_cases", 1);
    Count("files_lost", static_cast<long>(lost.size()));
  }

  // The names in the collection directory now.
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  void MakeFake(const std::string& fake_dir, const std::string& name, const std::string& body) {
    std::string path = fake_dir + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }

  std::string root_, dir_;
};

TEST_F(Faults, FullDiskDuringThePackKeepsTheOldFile) {
  // Every member fits under the limit, the new archive does not: the packer
  // hits the limit (SIGXFSZ or EFBIG) part way.
  std::map<std::string, Member> big;
  for (int i = 0; i < 4; ++i) big["PART" + std::to_string(i) + ".BIN"] = {Noise(40000, 10 + i), kY2k};
  struct {
    const char* to;
    const char* ext;
  } cases[] = {{"-TZIP", ".ZIP"}, {"-TZOO", ".ZOO"}, {"-TPAK", ".PAK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string err;
    ASSERT_TRUE(MakeArc(dir_ + "/BIG.ARC", big, &err)) << err;
    std::vector<Original> before = Snapshot(dir_, {".ARC"});
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before[0].members.size(), 4u);
    RunResult r = RunProgram({PackratPath(), "-D", c.to}, dir_, Options({"prlimit", "--fsize=65536"}));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("BIG.ARC NOT deleted (pack failed)"), std::string::npos) << r.output;
    // No part-written archive is left under the new name, nor anything else.
    EXPECT_EQ(Names(), (std::set<std::string>{"BIG.ARC"})) << r.output;
    ExpectNothingLost(before, {c.ext});
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }
}

TEST_F(Faults, FullDiskWhileLstupWritesTheListLeavesTheOldList) {
  // Bare line feeds: the backup (10,600 bytes) fits the limit, the new list
  // with its CR LF (10,800) does not.
  std::string list;
  for (int i = 0; i < 200; ++i) {
    // Named first: a literal prepended to a temporary string gives GCC 12 a
    // false -Wrestrict at -O3.
    const std::string n = std::to_string(1000 + i);
    std::string head = "F" + n + ".ARC";
    head.resize(21, ' ');
    list += head + "  03-15-89  A file of the board\n";
  }
  WriteFile(dir_ + "/DLINDEX.BBS", list);
  std::string fake = root_ + "/fakebin";
  fs::create_directory(fake);
  // The batch command makes each ZIP file, so that every entry is rewritten.
  MakeFake(fake, "LSTUPBAT", "truncate -s 1234 -- \"${1%.ARC}.ZIP\"");
  RunResult r = RunProgram({LstupPath()}, dir_,
                    Options({"prlimit", "--fsize=10700"}, {"PATH=" + fake + ":/usr/bin:/bin"}));
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find("LSTUP: cannot write 'DLINDEX.BBS'"), std::string::npos) << r.output;
  EXPECT_EQ(Slurp(dir_ + "/DLINDEX.BBS"), list);
  EXPECT_FALSE(fs::exists(dir_ + "/DLINDEX.BAK"));
  // Without the limit the same run completes and rewrites every entry.
  r = RunProgram({LstupPath()}, dir_, Options({}, {"PATH=" + fake + ":/usr/bin:/bin"}));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Slurp(dir_ + "/DLINDEX.BAK"), list);
  std::string now = Slurp(dir_ + "/DLINDEX.BBS");
  EXPECT_EQ(now.size(), list.size() + 200);
  EXPECT_EQ(now.find(".ARC"), std::string::npos);
  Count("fault_cases", 1);
  Count("files_lost", Slurp(dir_ + "/DLINDEX.BAK") == list ? 0 : 1);
}

TEST_F(Faults, ReadOnlyDirectoryChangesNothing) {
  std::string err;
  ASSERT_TRUE(MakeArc(dir_ + "/FOO.ARC", SmallMembers(), &err)) << err;
  std::vector<Original> before = Snapshot(dir_, {".ARC"});
  GiveToNobody(dir_);
  chmod(dir_.c_str(), 0555);
  auto tree = TreeState(root_);
  RunResult r = RunProgram({PackratPath(), "-D"}, dir_, Options(AsNobody()));
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_EQ(TreeState(root_), tree) << r.output;
  ExpectNothingLost(before, {".ZIP"});
}

TEST_F(Faults, ReadOnlyOldFileIsConvertedButKept) {
  std::string err;
  ASSERT_TRUE(MakeArc(dir_ + "/FOO.ARC", SmallMembers(), &err)) << err;
  std::vector<Original> before = Snapshot(dir_, {".ARC"});
  GiveToNobody(dir_);
  chmod((dir_ + "/FOO.ARC").c_str(), 0444);
  RunResult r = RunProgram({PackratPath(), "-D"}, dir_, Options(AsNobody()));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("FOO.ARC NOT deleted (read-only)"), std::string::npos) << r.output;
  EXPECT_EQ(Slurp(dir_ + "/FOO.ARC"), before[0].bytes);
  Members made;
  ASSERT_TRUE(ReadArchive(dir_ + "/FOO.ZIP", &made, &err)) << err;
  EXPECT_EQ(made, before[0].members);
  ExpectNothingLost(before, {".ZIP"});
}

TEST_F(Faults, NewArchiveNameTakenByADirectory) {
  std::string err;
  ASSERT_TRUE(MakeArc(dir_ + "/FOO.ARC", SmallMembers(), &err)) << err;
  std::vector<Original> before = Snapshot(dir_, {".ARC"});
  fs::create_directory(dir_ + "/FOO.ZIP");
  WriteFile(dir_ + "/FOO.ZIP/KEEP.TXT", "not an archive member");
  auto tree = TreeState(root_);
  RunResult r = RunProgram({PackratPath(), "-D"}, dir_);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("FOO.ARC NOT converted"), std::string::npos) << r.output;
  EXPECT_EQ(TreeState(root_), tree) << r.output;
  ExpectNothingLost(before, {".ZIP"});
}

TEST_F(Faults, BackEndsMissingCrashingOrHangingKeepTheOldFile) {
  const std::string kill_self = "kill -SEGV $$";
  const std::string hang = "exec sleep 60";
  struct Case {
    const char* what;
    const char* from;  // option and the old file's kind
    const char* to;
    const char* new_ext;
    std::vector<std::pair<std::string, std::string>> fakes;  // name, body ("" links the real one)
    bool only_fakes;  // PATH holds the fake directory alone
  } cases[] = {
      {"no unpacker", "-FZIP", "-TZOO", ".ZOO", {}, true},
      {"no packer", "-FPKARC", "-TZIP", ".ZIP", {{"nomarch", ""}, {"arc", ""}, {"unar", ""}}, true},
      {"unpackers crash", "-FPKARC", "-TZIP", ".ZIP", {{"nomarch", kill_self}, {"arc", kill_self}, {"unar", kill_self}}, false},
      {"packer crashes", "-FPKARC", "-TZIP", ".ZIP", {{"zip", kill_self}}, false},
      {"packer hangs", "-FPKARC", "-TZIP", ".ZIP", {{"zip", hang}}, false},
      {"unpackers hang", "-FZIP", "-TZOO", ".ZOO", {{"unzip", hang}, {"7z", hang}, {"unar", hang}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fake = MakeTempDir("fakebin");
    for (const auto& [name, body] : c.fakes) {
      if (body.empty()) {
        fs::create_symlink("/usr/bin/" + name, fake + "/" + name);
      } else {
        MakeFake(fake, name, body);
      }
    }
    std::string err;
    std::string old = std::string(c.from) == "-FZIP" ? "FOO.ZIP" : "FOO.ARC";
    bool made = old == "FOO.ZIP" ? MakeZipWithZip(dir_ + "/" + old, SmallMembers(), &err)
                                 : MakeArc(dir_ + "/" + old, SmallMembers(), &err);
    ASSERT_TRUE(made) << err;
    std::vector<Original> before = Snapshot(dir_, {".ARC", ".ZIP"});
    std::string path = c.only_fakes ? fake : fake + ":/usr/bin:/bin";
    RunResult r = RunProgram({PackratPath(), "-D", c.from, c.to}, dir_,
                      Options({}, {"PATH=" + path, "PACKRAT_BACKEND_TIMEOUT=1"}, 60000));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(old + " NOT deleted ("), std::string::npos) << r.output;
    // The pack step runs after a failed unpack too and may leave an empty
    // new archive; nothing else may be left.
    std::set<std::string> names = Names();
    names.erase(std::string("FOO") + c.new_ext);
    EXPECT_EQ(names, (std::set<std::string>{old})) << r.output;
    ExpectNothingLost(before, {c.new_ext});
    RemoveTree(fake);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }
}

TEST_F(Faults, DamagedOldFilesAreKeptAndNothingEscapes) {
  std::string err;
  std::string arc_dir = MakeTempDir("arcs");
  ASSERT_TRUE(MakeArc(arc_dir + "/A.ARC", SmallMembers(), &err)) << err;
  ASSERT_TRUE(MakeZoo(arc_dir + "/A.ZOO", SmallMembers(), &err)) << err;
  ASSERT_TRUE(MakeZipWithZip(arc_dir + "/A.ZIP", SmallMembers(), &err)) << err;
  std::string arc = Slurp(arc_dir + "/A.ARC");
  std::string zoo = Slurp(arc_dir + "/A.ZOO");
  std::string zip = Slurp(arc_dir + "/A.ZIP");
  RemoveTree(arc_dir);
  auto cut = [](const std::string& s) { return s.substr(0, s.size() * 2 / 3); };
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5A);
    return s;
  };
  // A stored member whose first data byte is flipped: only the CRC shows it.
  std::string stored = TinyZip({{"DATA.TXT", {"All the bytes of this member count.\r\n", kY2k}}});
  std::string escaping = TinyZip({{"GOOD.TXT", {"fine\r\n", kY2k}},
                                  {"../ESCAPED.TXT", {"outside\r\n", kY2k}},
                                  {root_ + "/ABSOLUTE.TXT", {"absolute\r\n", kY2k}},
                                  {"..\\BACKSLASH.TXT", {"dos parent\r\n", kY2k}},
                                  {"SUB/../../UP.TXT", {"up\r\n", kY2k}}});
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
    const char* from;
    const char* to;
  } cases[] = {
      {"cut ARC", "FOO.ARC", cut(arc), "-FPKARC", "-TZIP"},
      {"cut ZOO", "FOO.ZOO", cut(zoo), "-FZOO", "-TZIP"},
      {"cut PAK", "FOO.PAK", cut(arc), "-FPAK", "-TZIP"},
      {"cut ZIP", "FOO.ZIP", cut(zip), "-FZIP", "-TZOO"},
      {"flipped ARC member byte", "FOO.ARC", flip(arc, arc.size() / 2), "-FPKARC", "-TZIP"},
      {"flipped ZOO member byte", "FOO.ZOO", flip(zoo, zoo.size() / 2), "-FZOO", "-TZIP"},
      {"flipped stored ZIP member byte", "FOO.ZIP", flip(stored, 30 + 8), "-FZIP", "-TZOO"},
      {"empty FOO.ARC", "FOO.ARC", "", "-FPKARC", "-TZIP"},
      {"ZIP member paths leave the directory", "FOO.ZIP", escaping, "-FZIP", "-TZOO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ + "/" + c.file, c.bytes, kY2k);
    std::vector<Original> before = Snapshot(dir_, {c.file});
    ASSERT_EQ(before.size(), 1u);
    auto outside = TreeState(root_);
    outside.erase("coll/");
    for (const char* option : {"", "-ALL"}) {
      RunResult r = RunProgram({PackratPath(), "-D", c.from, c.to, option}, dir_);
      EXPECT_EQ(r.status, 1) << option << r.output;
      EXPECT_NE(r.output.find(std::string(c.file) + " NOT deleted (unpack failed)"), std::string::npos)
          << r.output;
      std::set<std::string> names = Names();
      names.erase(std::string("FOO") + (std::string(c.to) == "-TZIP" ? ".ZIP" : ".ZOO"));
      EXPECT_EQ(names, (std::set<std::string>{c.file})) << r.output;
      auto now = TreeState(root_);
      now.erase("coll/");
      std::erase_if(now, [](const auto& kv) { return kv.first.rfind("coll/", 0) == 0; });
      std::erase_if(outside, [](const auto& kv) { return kv.first.rfind("coll/", 0) == 0; });
      EXPECT_EQ(now, outside) << "something was written outside the collection";
      ExpectNothingLost(before, {".ZIP", ".ZOO"});
      for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename() != c.file) fs::remove_all(e.path());
      }
    }
    fs::remove(dir_ + "/" + c.file);
  }
  EXPECT_FALSE(fs::exists(root_ + "/ESCAPED.TXT"));
  EXPECT_FALSE(fs::exists(root_ + "/ABSOLUTE.TXT"));
  EXPECT_FALSE(fs::exists("/tmp/UP.TXT"));
}

}  // namespace
