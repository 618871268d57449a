#include "archivers/zoo.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "archivers/zoo_lzw.h"
#include "host/process.h"
#include "tests/support/files.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace packrat::zoo {
namespace {

using test_support::Slurp;
using test_support::Spit;
using test_support::LocalTime;

void SetMtime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Text(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; ++i) s += "FILE" + std::to_string(i % 97) + ".ZIP  Uploaded by the sysop\r\n";
  return s;
}

// Every regular file below `root`: relative path -> (contents, mtime).
using Tree = std::map<std::string, std::pair<std::string, time_t>>;
Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st;
    stat(entry.path().c_str(), &st);
    tree[fs::relative(entry.path(), root).string()] = {Slurp(entry.path()), st.st_mtim.tv_sec};
  }
  return tree;
}

// Follows the entry chain of archive bytes: the offsets of the live entries.
std::vector<size_t> EntryOffsets(const std::string& a) {
  std::vector<size_t> out;
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(a[at + i]);
    return v;
  };
  for (size_t pos = get32(24); get32(pos + 6) != 0; pos = get32(pos + 6)) out.push_back(pos);
  return out;
}

// Recomputes the header checksum of the entry at `pos` after a patch.
void Reseal(std::string* a, size_t pos) {
  size_t len = 56 + (static_cast<unsigned char>((*a)[pos + 51]) | (static_cast<unsigned char>((*a)[pos + 52]) << 8));
  (*a)[pos + 54] = (*a)[pos + 55] = 0;
  uint16_t crc = Crc16(std::string_view(*a).substr(pos, len));
  (*a)[pos + 54] = static_cast<char>(crc & 0xFF);
  (*a)[pos + 55] = static_cast<char>(crc >> 8);
}

// Replaces the first `from` in the archive by `to` (same length) and reseals
// the entry that holds it.
void Patch(std::string* a, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  size_t at = a->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  a->replace(at, to.size(), to);
  size_t owner = 0;
  for (size_t pos : EntryOffsets(*a)) {
    if (pos <= at) owner = pos;
  }
  Reseal(a, owner);
}

std::string Build(const std::vector<MemoryMember>& members, std::string_view old = {}) {
  std::string out, err;
  EXPECT_TRUE(WriteArchiveToMemory(old, members, &out, &err)) << err;
  return out;
}

using test_support::SamplesDir;

class ZooTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  std::string MakeDir(const std::string& name) {
    fs::create_directories(Path(name));
    return Path(name);
  }
  // Writes `members` as host files below `src` and returns the AddFiles inputs.
  std::vector<InputFile> HostFiles(const std::string& src, const std::vector<MemoryMember>& members) {
    std::vector<InputFile> files;
    for (const MemoryMember& m : members) {
      std::string path = src + "/" + m.stored_name;
      fs::create_directories(fs::path(path).parent_path());
      Spit(path, m.data);
      SetMtime(path, m.mtime.tv_sec);
      files.push_back({path, m.stored_name});
    }
    return files;
  }

  test_support::TempDir tmp_{"zoo_test"};
  const std::string& dir_ = tmp_.path();
};

// A varied member set: text, binary, empty, incompressible, past the LZW
// table's reset point, long and nested names, odd seconds, a 1989 date.
std::vector<MemoryMember> VariedMembers() {
  time_t t89 = LocalTime(1989, 6, 15, 12, 30, 44);
  time_t t20 = LocalTime(2020, 1, 2, 3, 4, 6);
  return {
      {"README.TXT", Text(40), {t89, 0}, 0644},
      {"empty.dat", "", {t20, 0}, 0644},
      {"one", "x", {t20 + 1, 0}, 0600},
      {"noise.bin", RandomBytes(70000, 1), {t20, 0}, 0644},
      {"big listing.text", Text(6000), {t20, 0}, 0644},
      {"zeros", std::string(400000, '\0'), {t20, 0}, 0644},
      {"sub/dir/Nested.Txt", "nested\n", {t20, 0}, 0644},
      {"sub/a name longer than eight.and three", RandomBytes(300, 2) + Text(30), {t20, 0}, 0755},
  };
}

void ExpectSameMembers(const std::vector<MemoryMember>& want, const std::vector<MemberInfo>& got,
                       const std::vector<std::string>& contents) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].stored_name);
    EXPECT_EQ(got[i].size, want[i].data.size()) << want[i].stored_name;
    EXPECT_EQ(contents[i], want[i].data) << want[i].stored_name;
    EXPECT_EQ(got[i].mtime.tv_sec, want[i].mtime.tv_sec & ~time_t{1}) << want[i].stored_name;
  }
}

TEST_F(ZooTest, SampleListsAndExtracts) {
  std::string samples = SamplesDir();
  if (samples.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  std::string zoo = Path("T.ZOO");
  fs::copy_file(samples + "/t.zoo", zoo);
  std::vector<MemberInfo> members;
  std::string err;
  ASSERT_TRUE(ListArchive(zoo, &members, &err)) << err;
  ASSERT_EQ(members.size(), 2u);
  struct {
    const char* name;
    time_t mtime;
  } want[] = {{"t.txt", LocalTime(2012, 12, 18, 11, 45, 40)}, {"t2.txt", LocalTime(2013, 2, 22, 14, 50, 36)}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(members[i].name, want[i].name);
    EXPECT_EQ(members[i].size, 2u);
    EXPECT_EQ(members[i].method, 0);
    EXPECT_EQ(members[i].mtime.tv_sec, want[i].mtime);
  }
  std::string out = MakeDir("out");
  ASSERT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kOk) << err;
  EXPECT_EQ(ReadTree(out), (Tree{{"t.txt", {"42", want[0].mtime}}, {"t2.txt", {"42", want[1].mtime}}}));
}

TEST(ZooFormat, EmptyArchiveIsHeaderAndNullEntry) {
  std::string a = Build({});
  std::string header("ZOO 2.10 Archive.\x1A\0\0\xDC\xA7\xC4\xFD\x2A\0\0\0\xD6\xFF\xFF\xFF\2\0\1\0\0\0\0\0\0\3", 42);
  std::string null_entry = std::string("\xDC\xA7\xC4\xFD\2", 5) + std::string(49, '\0') + "\xFC\x83";
  EXPECT_EQ(a, header + null_entry);
  std::vector<MemberInfo> members;
  std::vector<std::string> contents;
  std::string err;
  EXPECT_TRUE(ReadArchiveFromMemory(a, &members, &contents, &err)) << err;
  EXPECT_TRUE(members.empty());
}

TEST(ZooFormat, MemoryRoundTripChoosesMethodAndKeepsNamesAndTimes) {
  std::vector<MemoryMember> want = VariedMembers();
  std::vector<MemoryMember> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back({"m/" + std::to_string(i) + ".txt", Text(static_cast<size_t>(i % 7)) + RandomBytes(i % 50, i),
                    {LocalTime(1995, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60), 0}, 0644});
  }
  for (const auto& set : {want, many}) {
    std::string a = Build(set);
    std::vector<MemberInfo> got;
    std::vector<std::string> contents;
    std::string err;
    ASSERT_TRUE(ReadArchiveFromMemory(a, &got, &contents, &err)) << err;
    ExpectSameMembers(set, got, contents);
  }
  std::string a = Build(want);
  std::vector<MemberInfo> got;
  std::vector<std::string> contents;
  std::string err;
  ASSERT_TRUE(ReadArchiveFromMemory(a, &got, &contents, &err));
  std::map<std::string, int> methods;
  for (const MemberInfo& m : got) methods[m.name] = m.method;
  EXPECT_EQ(methods["README.TXT"], 1);
  EXPECT_EQ(methods["zeros"], 1);
  EXPECT_EQ(methods["noise.bin"], 0);  // LZW would grow it
  EXPECT_EQ(methods["empty.dat"], 0);
  EXPECT_EQ(methods["one"], 0);
  EXPECT_LT(a.size(), 70000u + 60000u);
}

TEST(ZooFormat, TimesOutsideTheDosRangeAreClamped) {
  std::string a = Build({{"old", "o", {LocalTime(1970, 1, 2, 0, 0, 0), 0}, 0644},
                         {"far", "f", {LocalTime(2200, 1, 1, 0, 0, 0), 0}, 0644}});
  std::vector<MemberInfo> got;
  std::vector<std::string> contents;
  std::string err;
  ASSERT_TRUE(ReadArchiveFromMemory(a, &got, &contents, &err)) << err;
  EXPECT_EQ(got[0].mtime.tv_sec, LocalTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(got[1].mtime.tv_sec, LocalTime(2107, 12, 31, 23, 59, 58));
}

TEST(ZooFormat, WriterRefusesBadStoredNames) {
  for (const char* name : {"", "/etc/x", "../x", "a/../x", "a//b", "dir/", "./x",
                           "a/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                           "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                           "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
    std::string out, err;
    EXPECT_FALSE(WriteArchiveToMemory({}, {{name, "x", {0, 0}, 0644}}, &out, &err)) << name;
    EXPECT_NE(err.find("cannot store"), std::string::npos) << err;
  }
  std::string out, err;
  EXPECT_TRUE(WriteArchiveToMemory({}, {{std::string(254, 'n'), "x", {0, 0}, 0644}}, &out, &err)) << err;
}

TEST_F(ZooTest, AddFilesAndExtractAllRoundTrip) {
  std::vector<MemoryMember> want = VariedMembers();
  std::vector<InputFile> files = HostFiles(MakeDir("src"), want);
  std::string zoo = Path("NEW.ZOO"), err;
  ASSERT_TRUE(AddFiles(zoo, files, &err)) << err;
  std::vector<MemberInfo> listed;
  ASSERT_TRUE(ListArchive(zoo, &listed, &err)) << err;
  ASSERT_EQ(listed.size(), want.size());
  std::string out = MakeDir("out");
  ASSERT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kOk) << err;
  Tree expect;
  for (const MemoryMember& m : want) expect[m.stored_name] = {m.data, m.mtime.tv_sec & ~time_t{1}};
  EXPECT_EQ(ReadTree(out), expect);
  // Nothing but the archive was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(ZooTest, AddReplacesSameNamesInPlaceAndKeepsTheRest) {
  time_t t = LocalTime(2001, 5, 6, 7, 8, 10);
  std::vector<MemoryMember> first = {{"A.TXT", Text(50), {t, 0}, 0644},
                                     {"B.TXT", "old b\n", {t, 0}, 0644},
                                     {"d/C.BIN", RandomBytes(999, 4), {t, 0}, 0644}};
  std::string zoo = Path("OLD.ZOO"), err;
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("one"), first), &err)) << err;
  chmod(zoo.c_str(), 0640);
  std::vector<MemoryMember> second = {{"B.TXT", "new b, longer than before\n", {t + 100, 0}, 0644},
                                      {"E.TXT", "e\n", {t, 0}, 0644}};
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("two"), second), &err)) << err;
  std::vector<MemberInfo> got;
  std::vector<std::string> contents;
  ASSERT_TRUE(ReadArchiveFromMemory(Slurp(zoo), &got, &contents, &err)) << err;
  ExpectSameMembers({first[0], second[0], first[2], second[1]}, got, contents);
  struct stat st;
  ASSERT_EQ(stat(zoo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The same through memory: an in-place replacement of an LZW member.
  std::string a = Build({{"X", Text(9), {t, 0}, 0644}, {"Y", "y", {t, 0}, 0644}});
  std::string b = Build({{"X", "short", {t, 0}, 0644}}, a);
  ASSERT_TRUE(ReadArchiveFromMemory(b, &got, &contents, &err)) << err;
  EXPECT_EQ(contents, (std::vector<std::string>{"short", "y"}));
}

TEST_F(ZooTest, FailedAddLeavesTheArchiveAlone) {
  std::string zoo = Path("KEEP.ZOO"), err;
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("src"), {{"A", "a", {0, 0}, 0644}}), &err)) << err;
  std::string before = Slurp(zoo);
  struct {
    const char* what;
    std::vector<InputFile> files;
  } cases[] = {
      {"missing input", {{Path("src/A"), "A2"}, {Path("src/none"), "NONE"}}},
      {"directory as input", {{Path("src"), "SRC"}}},
      {"bad stored name", {{Path("src/A"), "../A"}}},
  };
  for (const auto& c : cases) {
    err.clear();
    EXPECT_FALSE(AddFiles(zoo, c.files, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(Slurp(zoo), before) << c.what;
  }
  EXPECT_FALSE(AddFiles(Path("nodir/X.ZOO"), {{Path("src/A"), "A"}}, &err));
  EXPECT_NE(err.find("nodir/X.ZOO"), std::string::npos) << err;
  // An existing file that is no archive is not overwritten.
  Spit(Path("ZIP.ZOO"), "PK\3\4 not a zoo archive at all, just bytes");
  EXPECT_FALSE(AddFiles(Path("ZIP.ZOO"), {{Path("src/A"), "A"}}, &err));
  EXPECT_NE(err.find("not a ZOO archive"), std::string::npos) << err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(ZooTest, DamagedArchivesFail) {
  std::string good = Build({{"A.TXT", Text(200), {0, 0}, 0644}, {"B.BIN", RandomBytes(500, 5), {0, 0}, 0644}});
  std::vector<size_t> entries = EntryOffsets(good);
  ASSERT_EQ(entries.size(), 2u);
  auto flip = [&](size_t at) {
    std::string a = good;
    a[at] = static_cast<char>(a[at] ^ 0x10);
    return a;
  };
  struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"truncated in the data", good.substr(0, entries[1] - 20), "past the end"},
      {"truncated before the null entry", good.substr(0, good.size() - 40), "past the end"},
      {"LZW data flipped", flip(entries[0] + 56 + 10 + 5 + 100), "A.TXT"},
      {"stored data flipped", flip(entries[1] + 56 + 10 + 5 + 100), "CRC check failed"},
      {"entry header flipped", flip(entries[1] + 20), "checksum"},
      {"no ZOO tag", flip(21), "not a ZOO archive"},
      {"a ZIP file", "PK\3\4\24\0\0\0\0\0 and more bytes to pass the header size", "not a ZOO archive"},
  };
  for (const auto& c : cases) {
    std::string zoo = Path("BAD.ZOO"), err;
    Spit(zoo, c.bytes);
    std::string out = MakeDir(std::string("out-") + std::to_string(&c - cases));
    EXPECT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kFailed) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find("BAD.ZOO"), std::string::npos) << c.what << ": " << err;
  }
  // A loop in the chain of entries ends in an error, not a hang.
  std::string loop = good;
  for (int i = 0; i < 4; ++i) loop[entries[1] + 6 + i] = static_cast<char>((entries[0] >> (8 * i)) & 0xFF);
  Reseal(&loop, entries[1]);
  std::vector<MemberInfo> members;
  std::vector<std::string> contents;
  std::string err;
  EXPECT_FALSE(ReadArchiveFromMemory(loop, &members, &contents, &err));
  EXPECT_NE(err.find("loops"), std::string::npos) << err;

  // A member that claims more than is decoded in memory is left to another
  // reader, with nothing written.
  std::string huge = good;
  uint32_t claim = 300u << 20;
  for (int i = 0; i < 4; ++i) huge[entries[0] + 20 + i] = static_cast<char>((claim >> (8 * i)) & 0xFF);
  Reseal(&huge, entries[0]);
  std::string zoo = Path("HUGE.ZOO");
  Spit(zoo, huge);
  std::string out = MakeDir("out-huge");
  EXPECT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kUnsupportedMethod) << err;
  EXPECT_NE(err.find("more than this reader holds in memory"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(out));
}

// Cut and flipped archives are rejected or read within bounds, never read
// out of bounds (the sanitizer build checks that) and never loop.
TEST(ZooFormat, MutatedArchivesAreHandled) {
  std::string good = Build({{"a/LONG NAME.TEXT", Text(300), {0, 0}, 0644},
                            {"B.BIN", RandomBytes(300, 8), {0, 0}, 0644},
                            {"C", "", {0, 0}, 0644}});
  std::mt19937 rng(42);
  int rejected = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string a = good;
    if (i % 3 == 0) a.resize(rng() % a.size());
    for (int k = 0, n = 1 + i % 4; k < n && !a.empty(); ++k) a[rng() % a.size()] = static_cast<char>(rng());
    std::vector<MemberInfo> members;
    std::vector<std::string> contents;
    std::string err;
    if (!ReadArchiveFromMemory(a, &members, &contents, &err)) {
      ++rejected;
      EXPECT_FALSE(err.empty());
    }
    for (size_t m = 0; m < contents.size(); ++m) EXPECT_EQ(contents[m].size(), members[m].size);
  }
  EXPECT_GT(rejected, 2000);
}

TEST_F(ZooTest, HostileNamesAreRefusedWithNothingWritten) {
  time_t t = LocalTime(2000, 1, 1, 0, 0, 0);
  struct {
    const char* stored;  // written, then patched into the hostile name
    const char* from;
    const char* to;
    const char* listed;
  } cases[] = {
      {"QZ/x", "QZ", "..", "../x"},
      {"Ketc/x", "Ketc", "/etc", "/etc/x"},
      {"a/QQ/ZZ/x", "QQ/ZZ", "../..", "a/../../x"},
      {"qzqx", "qzqx", "../x", "../x"},  // the short name alone, taken literally
  };
  for (const auto& c : cases) {
    std::string a = Build({{"first.txt", "first", {t, 0}, 0644}, {c.stored, "evil", {t, 0}, 0644}});
    Patch(&a, c.from, c.to);
    std::string zoo = Path("EVIL.ZOO"), err;
    Spit(zoo, a);
    std::vector<MemberInfo> members;
    ASSERT_TRUE(ListArchive(zoo, &members, &err)) << err;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].name, c.listed);
    std::string out = MakeDir("deep/er/out");
    EXPECT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kFailed) << c.listed;
    EXPECT_NE(err.find("outside"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(out)) << c.listed;
    EXPECT_FALSE(fs::exists(Path("deep/er/x")) || fs::exists(Path("deep/x")));
    fs::remove_all(Path("deep"));
  }
}

TEST_F(ZooTest, SymbolicLinksBelowTheTargetAreNotFollowed) {
  std::string outside = MakeDir("outside");
  std::string out = MakeDir("out");
  fs::create_directory_symlink(outside, out + "/sub");
  fs::create_symlink(outside + "/file", out + "/link");
  for (const char* name : {"sub/x", "link"}) {
    std::string zoo = Path("L.ZOO"), err;
    Spit(zoo, Build({{name, "through the link", {0, 0}, 0644}}));
    EXPECT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kFailed) << name;
    EXPECT_TRUE(fs::is_empty(outside)) << name;
  }
}

TEST_F(ZooTest, UnsupportedMethodExtractsNothing) {
  std::string a = Build({{"a.txt", "first", {0, 0}, 0644}, {"b.txt", "second", {0, 0}, 0644}});
  size_t second = EntryOffsets(a)[1];
  a[second + 5] = 2;  // an LH5 member, as far as the entry says
  Reseal(&a, second);
  std::string zoo = Path("LH5.ZOO"), err;
  Spit(zoo, a);
  std::vector<MemberInfo> members;
  ASSERT_TRUE(ListArchive(zoo, &members, &err)) << err;
  EXPECT_EQ(members[1].method, 2);
  std::string out = MakeDir("out");
  EXPECT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kUnsupportedMethod);
  EXPECT_NE(err.find("b.txt"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ZooTest, DeletedEntriesAreHiddenAndDroppedOnAdd) {
  std::string a = Build({{"gone.txt", "gone", {0, 0}, 0644}, {"kept.txt", "kept", {0, 0}, 0644}});
  size_t first = EntryOffsets(a)[0];
  a[first + 30] = 1;
  Reseal(&a, first);
  std::string zoo = Path("DEL.ZOO"), err;
  Spit(zoo, a);
  std::vector<MemberInfo> members;
  ASSERT_TRUE(ListArchive(zoo, &members, &err)) << err;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "kept.txt");
  std::string out = MakeDir("out");
  ASSERT_EQ(ExtractAll(zoo, out, &err), ExtractResult::kOk) << err;
  EXPECT_EQ(ReadTree(out).size(), 1u);
  ASSERT_TRUE(AddFiles(zoo, {}, &err)) << err;
  EXPECT_EQ(Slurp(zoo).find("gone"), std::string::npos);
}

// The independent reader: lsar checks every CRC, unar extracts a tree that
// must equal ours. unar 1.10.1 reads uninitialised heap in its LZW code and
// may crash depending on heap layout; a perturbed malloc avoids that.
class ZooInteropTest : public ZooTest {
 protected:
  void SetUp() override {
    ZooTest::SetUp();
    std::vector<std::string> dirs = host::AbsolutePathDirs(getenv("PATH"));
    lsar_ = host::FindProgram("lsar", dirs, false);
    unar_ = host::FindProgram("unar", dirs, false);
    if (lsar_.empty() || unar_.empty()) GTEST_SKIP() << "lsar/unar (Debian package unar) not installed";
    for (char** e = environ; *e; ++e) env_.push_back(*e);
    env_.push_back("MALLOC_PERTURB_=255");
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  int Run(const std::string& prog, std::vector<std::string> argv, std::string* output) {
    std::string log = Path("tool.log");
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    host::SpawnSpec spec;
    spec.path = prog;
    spec.argv = std::move(argv);
    spec.envp = envp_.data();
    spec.stdin_fd = null;
    spec.stdout_fd = fd;
    spec.stderr_fd = fd;
    std::string err;
    int status = host::RunAndWait(spec, &err, 60000);
    close(fd);
    close(null);
    *output = Slurp(log) + err;
    fs::remove(log);
    return status;
  }
  void ExpectUnarAgrees(const std::string& zoo) {
    std::string output;
    EXPECT_EQ(Run(lsar_, {"lsar", "-t", zoo}, &output), 0) << output;
    std::string ours = MakeDir("ours"), theirs = MakeDir("theirs"), err;
    ASSERT_EQ(ExtractAll(zoo, ours, &err), ExtractResult::kOk) << err;
    ASSERT_EQ(Run(unar_, {"unar", "-q", "-D", "-o", theirs, "--", zoo}, &output), 0) << output;
    EXPECT_EQ(ReadTree(theirs), ReadTree(ours));
    fs::remove_all(ours);
    fs::remove_all(theirs);
  }
  std::string lsar_, unar_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
};

TEST_F(ZooInteropTest, UnarReadsWhatWeWrite) {
  std::string zoo = Path("VARIED.ZOO"), err;
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("src"), VariedMembers()), &err)) << err;
  ExpectUnarAgrees(zoo);
  // Many LZW members, several past the table's reset point.
  std::vector<MemoryMember> many;
  time_t t = LocalTime(1992, 3, 4, 5, 6, 8);
  for (int i = 0; i < 60; ++i) {
    std::string data = i % 5 == 0 ? Text(3000 + 50 * i) : Text(i) + std::string(i * 37, 'a' + i % 26);
    // Named first: a literal prepended to a temporary string gives GCC 12 a
    // false -Wrestrict at -O3.
    const std::string num = std::to_string(i);
    many.push_back({"M" + num + ".TXT", data, {t + 60 * i, 0}, 0644});
  }
  zoo = Path("MANY.ZOO");
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("many"), many), &err)) << err;
  ExpectUnarAgrees(zoo);
}

TEST_F(ZooInteropTest, AddingToTheSampleKeepsItsMembersReadable) {
  std::string samples = SamplesDir();
  if (samples.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  std::string zoo = Path("T.ZOO"), err;
  fs::copy_file(samples + "/t.zoo", zoo);
  time_t t = LocalTime(1999, 9, 9, 9, 9, 8);
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("src"), {{"t2.txt", Text(99), {t, 0}, 0644},
                                                       {"new/n.txt", "n\n", {t, 0}, 0644}}), &err)) << err;
  std::vector<MemberInfo> members;
  ASSERT_TRUE(ListArchive(zoo, &members, &err)) << err;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "t.txt");
  EXPECT_EQ(members[0].mtime.tv_sec, LocalTime(2012, 12, 18, 11, 45, 40));
  EXPECT_EQ(members[1].method, 1);
  ExpectUnarAgrees(zoo);
}

TEST_F(ZooInteropTest, EndCodeOnEveryWidthBoundary) {
  // Random members of every length whose last code falls near 512, 1024,
  // 2048 and 4096 entries and near the reset: all must pass lsar's CRC check.
  std::vector<MemoryMember> members;
  std::string noise = RandomBytes(8300, 11);
  for (size_t n : {250, 253, 254, 255, 256, 765, 766, 767, 768, 1789, 1790, 1791, 1792, 3837, 3838, 3839,
                   3840, 7933, 7934, 7935, 7936, 7937}) {
    // Text-like bytes so that LZW wins and the member stays method 1.
    std::string data;
    for (size_t i = 0; i < n; ++i) data += static_cast<char>('a' + (noise[i] & 7));
    const std::string num = std::to_string(n);  // named: see UnarReadsWhatWeWrite
    members.push_back({"n" + num, data, {LocalTime(2010, 1, 1, 0, 0, 0), 0}, 0644});
  }
  std::string zoo = Path("EDGES.ZOO"), err;
  ASSERT_TRUE(AddFiles(zoo, HostFiles(MakeDir("src"), members), &err)) << err;
  ExpectUnarAgrees(zoo);
}

}  // namespace
}  // namespace packrat::zoo
