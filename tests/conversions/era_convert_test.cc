// Conversions of the era's archives through the packrat program and the
// stand-ins: the methods that only our own decoders read (ZIP reduce, PAK
// crushed and distilled), member names kept as bytes, and member times that
// do not depend on which back-end unpacked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "archivers/crc.h"
#include "archivers/dostime.h"
#include "archivers/headers.h"
#include "archivers/zoo.h"
#include "tests/support/era_samples.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/sha256.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using packrat::archivers::Member;
using test_support::RunProgram;
using test_support::Slurp;
using test_support::Spit;

namespace {

const std::string kPackrat = std::string(PACKRAT_BIN_DIR) + "/packrat";

bool Installed(const std::string& tool) {
  return RunProgram({"sh", "-c", "command -v " + tool}, "/").status == 0;
}

// Name -> contents of every member of a ZIP (unzip, after `unzip -t`) or ZOO
// (our reader, which checks each CRC) archive; *ok false when the archive's
// own test fails.
std::map<std::string, std::string> ReadBack(const std::string& archive, const std::string& scratch,
                                            bool* ok) {
  std::map<std::string, std::string> found;
  *ok = false;
  if (archive.ends_with(".ZOO")) {
    std::vector<packrat::zoo::MemberInfo> infos;
    std::vector<std::string> contents;
    std::string err;
    *ok = packrat::zoo::ReadArchiveFromMemory(Slurp(archive), &infos, &contents, &err);
    EXPECT_TRUE(*ok) << archive << ": " << err;
    for (size_t i = 0; i < infos.size() && i < contents.size(); ++i) found[infos[i].name] = contents[i];
    return found;
  }
  auto tested = RunProgram({"unzip", "-t", archive}, "/");
  *ok = tested.status == 0;
  EXPECT_TRUE(*ok) << archive << ": " << tested.output;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  EXPECT_EQ(RunProgram({"unzip", "-q", archive, "-d", scratch}, "/").status, 0);
  for (const auto& e : fs::recursive_directory_iterator(scratch)) {
    if (e.is_regular_file()) found[fs::relative(e.path(), scratch).string()] = Slurp(e.path());
  }
  return found;
}

class EraConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "nomarch", "arc"}) {
      if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }
  // Runs packrat in `dir_` with `args`; its screen in *screen.
  int Packrat(const std::vector<std::string>& args, std::string* screen,
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {kPackrat};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProgram(argv, dir_.path(), test_support::Options({}, env));
    *screen = r.output;
    return r.status;
  }
  test_support::TempDir dir_{"era_convert_test"};
};

// Every member of every era sample comes out of a conversion to ZIP and to
// ZOO with the bytes listed for it, and the new archive passes its own test.
TEST_F(EraConvertTest, EverySampleConvertsToZipAndZoo) {
  std::string era = test_support::EraDir();
  if (era.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  std::map<std::string, std::map<std::string, std::string>> want;  // archive -> member -> SHA-256
  for (const auto& e : test_support::ReadEraExpected(era)) want[e.archive][e.member] = e.sha256;
  for (const auto& [archive, members] : want) {
    bool zip = archive.ends_with(".zip") || archive.ends_with(".ZIP");
    for (const char* to : {"ZIP", "ZOO"}) {
      SCOPED_TRACE(archive + " to " + to);
      for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
      std::string old = dir_ / (zip ? "OLD.ZIP" : "OLD.PAK");
      fs::copy_file(era + "/" + archive, old);
      fs::permissions(old, fs::perms::owner_write, fs::perm_options::add);
      std::string screen;
      EXPECT_EQ(Packrat({zip ? "-FZIP" : "-FPAK", std::string("-T") + to, "-D"}, &screen), 0) << screen;
      bool ok = false;
      auto got = ReadBack(dir_ / ("OLD." + std::string(to)), dir_ / "readback", &ok);
      std::map<std::string, std::string> sums;
      for (const auto& [name, data] : got) sums[name] = test_support::Sha256Hex(data);
      EXPECT_EQ(sums, members) << screen;
    }
  }
}

// A PAK file that mixes our methods with ARC's: crushed and distilled
// members decoded by us, the one arc packed read by a back-end, all three in
// the new archive.
TEST_F(EraConvertTest, MixedMethodsConvertWhole) {
  std::string era = test_support::EraDir();
  if (era.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  std::string note;
  for (int i = 0; i < 200; ++i) note += "A note on the licence, line " + std::to_string(i) + "\r\n";
  Spit(dir_ / "NOTE.TXT", note);
  ASSERT_EQ(RunProgram({"arc", "a", "NOTE.ARC", "NOTE.TXT"}, dir_.path()).status, 0);
  fs::remove(dir_ / "NOTE.TXT");
  // Each archive's member records, without its end mark.
  auto records = [](const std::string& data) {
    std::vector<Member> members;
    std::string err;
    EXPECT_TRUE(packrat::archivers::ListArc(data, &members, &err)) << err;
    return members.empty() ? std::string() : data.substr(0, members.back().data_offset + members.back().packed_size);
  };
  std::string distilled = records(Slurp(era + "/pak/unarc-rs_license.pak"));
  distilled.replace(2, 13, std::string("LICENSE2", 8) + std::string(5, '\0'));
  Spit(dir_ / "OLD.PAK", records(Slurp(era + "/pak/unarc-rs_license_crushed.pak")) + distilled +
                             records(Slurp(dir_ / "NOTE.ARC")) + std::string("\x1A\0", 2));
  fs::remove(dir_ / "NOTE.ARC");
  std::string screen;
  ASSERT_EQ(Packrat({"-FPAK", "-TZIP", "-D"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("with own decoders"), std::string::npos) << screen;
  EXPECT_NE(screen.find("with nomarch"), std::string::npos) << screen;
  bool ok = false;
  auto got = ReadBack(dir_ / "OLD.ZIP", dir_ / "readback", &ok);
  const std::string license = "c71d239df91726fc519c6eb72d318ec65820627232b2f796219e87dcf35d0ab4";
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(test_support::Sha256Hex(got["LICENSE"]), license);
  EXPECT_EQ(test_support::Sha256Hex(got["LICENSE2"]), license);
  EXPECT_TRUE(got["NOTE.TXT"] == note);
}

// Damage inside a member that our decoder reads keeps the old file, with the
// reason on the screen: a flipped bit in its data, a cut file.
TEST_F(EraConvertTest, DamagedSamplesAreKeptWithTheirReason) {
  std::string era = test_support::EraDir();
  if (era.empty()) GTEST_SKIP() << "sample archives not found; set PACKRAT_SAMPLES_DIR";
  const struct {
    const char* archive;
    const char* from;
    bool cut;
    const char* reason;
  } cases[] = {
      {"zip-reduce/sharpcompress_Zip.reduce4.zip", "ZIP", false, "(reduced): damaged data"},
      {"zip-reduce/defacto2-archive_HWREDUCE.ZIP", "ZIP", true, "damaged archive"},
      {"pak/defacto2-archive_PAK100.PAK", "PAK", false, "(crushed): "},
      {"pak/unarc-rs_license.pak", "PAK", false, "(distilled): "},
      {"pak/unarc-rs_license_crushed.pak", "PAK", true, "(crushed): compressed data ends early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    std::string data = Slurp(era + "/" + c.archive), err;
    std::vector<Member> members;
    bool zip = std::string(c.from) == "ZIP";
    ASSERT_TRUE(zip ? packrat::archivers::ListZip(data, &members, &err)
                    : packrat::archivers::ListArc(data, &members, &err))
        << err;
    const Member& last = members.back();
    if (c.cut && zip) {
      data.pop_back();  // the end record is gone with it
    } else if (c.cut) {
      // The last member's data cut in half, its header saying so, and the
      // end mark after it: the listing holds together, the data does not.
      uint64_t half = last.packed_size / 2;
      data.resize(last.data_offset + half);
      for (int i = 0; i < 4; ++i) data[last.header_offset + 15 + i] = static_cast<char>(half >> (8 * i));
      data += std::string("\x1A\0", 2);
    } else {
      data[last.data_offset + last.packed_size / 2] ^= 0x10;
    }
    std::string old = dir_ / (zip ? "OLD.ZIP" : "OLD.PAK");
    Spit(old, data);
    std::string screen;
    Packrat({std::string("-F") + c.from, "-TZOO", "-D"}, &screen);
    EXPECT_EQ(Slurp(old), data) << screen;
    EXPECT_FALSE(fs::exists(dir_ / "OLD.ZOO")) << screen;
    EXPECT_NE(screen.find("(unpack failed)"), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.reason), std::string::npos) << screen;
  }
}

void Le(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A ZIP archive as a DOS machine wrote it (made on host 0, no UTF-8 flag),
// its members stored, each with its own extra field.
struct ZipMember {
  std::string name, data;
  uint16_t dos_date, dos_time;
  std::string extra;
};

std::string DosZip(const std::vector<ZipMember>& members) {
  std::string z, central;
  for (const ZipMember& m : members) {
    uint32_t crc = ~packrat::archivers::UpdateCrc32(0xFFFFFFFFu, m.data);
    std::string common;
    Le(&common, 10, 2);  // version needed
    Le(&common, 0, 2);   // flags
    Le(&common, 0, 2);   // stored
    Le(&common, m.dos_time, 2);
    Le(&common, m.dos_date, 2);
    Le(&common, crc, 4);
    Le(&common, m.data.size(), 4);
    Le(&common, m.data.size(), 4);
    Le(&common, m.name.size(), 2);
    Le(&common, m.extra.size(), 2);
    central += "PK\1\2";
    Le(&central, 20, 2);  // made by DOS
    central += common;
    Le(&central, 0, 2);
    Le(&central, 0, 2);
    Le(&central, 0, 2);
    Le(&central, 0x20, 4);
    Le(&central, z.size(), 4);
    central += m.name + m.extra;
    z += "PK\3\4" + common + m.name + m.extra + m.data;
  }
  std::string end = "PK\5\6";
  Le(&end, 0, 4);
  Le(&end, members.size(), 2);
  Le(&end, members.size(), 2);
  Le(&end, central.size(), 4);
  Le(&end, z.size(), 4);
  Le(&end, 0, 2);
  return z + central + end;
}

constexpr uint16_t kDate = ((1994 - 1980) << 9) | (3 << 5) | 15;  // 1994-03-15
constexpr uint16_t kTime = (10 << 11) | (20 << 5) | 15;           // 10:20:30

// The member names of an archive the converter made, as stored.
std::vector<std::string> StoredNames(const std::string& archive) {
  std::vector<std::string> names;
  std::string data = Slurp(archive), err;
  if (archive.ends_with(".ZOO")) {
    std::vector<packrat::zoo::MemberInfo> infos;
    EXPECT_TRUE(packrat::zoo::ListArchive(archive, &infos, &err)) << err;
    for (const auto& i : infos) names.push_back(i.name);
    return names;
  }
  std::vector<Member> members;
  bool listed = archive.ends_with(".ZIP") ? packrat::archivers::ListZip(data, &members, &err)
                                          : packrat::archivers::ListArc(data, &members, &err);
  EXPECT_TRUE(listed) << archive << ": " << err;
  for (const Member& m : members) names.push_back(m.name);
  return names;
}

// A name in a DOS code page goes from ZIP to ZOO to ARC and back to ZIP with
// its bytes unchanged, and the new ZIP does not call it UTF-8.
TEST_F(EraConvertTest, CodePageNamesKeepTheirBytes) {
  const std::vector<std::string> names = {"\xE2\xA5\xE1\xE2.TXT", "PLAIN.TXT", "\x80\x9A\xFF.DOC"};
  std::vector<ZipMember> members;
  for (const std::string& n : names) members.push_back({n, "contents of " + n + "\r\n", kDate, kTime, ""});
  Spit(dir_ / "OLD.ZIP", DosZip(members));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  const struct {
    const char* from;
    const char* to;
    const char* made;
  } steps[] = {{"-FZIP", "-TZOO", "OLD.ZOO"}, {"-FZOO", "-TPKARC", "OLD.ARC"},
               {"-FPKARC", "-TZIP", "OLD.ZIP"}};
  for (const auto& s : steps) {
    std::string screen;
    ASSERT_EQ(Packrat({s.from, s.to, "-D"}, &screen), 0) << s.from << s.to << "\n" << screen;
    std::vector<std::string> stored = StoredNames(dir_ / s.made);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, sorted) << s.made;
  }
  std::string zip = Slurp(dir_ / "OLD.ZIP");
  for (size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 4)) {
    EXPECT_EQ(zip[at + 9] & 0x08, 0) << "a name marked as UTF-8";
  }
}

// An NTFS time field six hours off the DOS time: whichever back-end unpacks
// (the archive itself: its names are plain ASCII), the new archive's members
// have the DOS time.
TEST_F(EraConvertTest, MemberTimesComeFromTheDosFields) {
  // Tag 10, 32 bytes: reserved, then attribute 1 of 24 bytes: three times in
  // 100 ns steps since 1601.
  time_t dos = packrat::DosTimeToHost(kDate, kTime).tv_sec;
  uint64_t ntfs = (static_cast<uint64_t>(dos + 6 * 3600) + 11644473600ull) * 10000000ull;
  std::string extra;
  Le(&extra, 10, 2);
  Le(&extra, 32, 2);
  Le(&extra, 0, 4);
  Le(&extra, 1, 2);
  Le(&extra, 24, 2);
  for (int i = 0; i < 3; ++i) Le(&extra, ntfs, 8);
  std::string old = DosZip({{"TIMED.TXT", "what time is it\r\n", kDate, kTime, extra},
                            {"OTHER.TXT", "and here\r\n", kDate, kTime, extra}});

  // Back-ends on PATH: each alone, in a directory of links to it.
  std::vector<std::string> alone = {"unzip", "7z", "unar"};
  for (const std::string& tool : alone) {
    SCOPED_TRACE(tool);
    if (!Installed(tool)) {
      std::cout << tool << " is not installed: its case is skipped\n";
      continue;
    }
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    fs::create_directory(dir_ / "bin");
    std::string path = RunProgram({"sh", "-c", "command -v " + tool}, "/").output;
    path.erase(path.find_last_not_of('\n') + 1);
    fs::create_symlink(path, dir_ / ("bin/" + tool));
    Spit(dir_ / "OLD.ZIP", old);
    std::string screen;
    ASSERT_EQ(Packrat({"-FZIP", "-TZOO"}, &screen, {"PATH=" + dir_ / "bin"}), 0) << screen;
    EXPECT_NE(screen.find("with " + tool), std::string::npos) << screen;
    std::vector<packrat::zoo::MemberInfo> infos;
    std::string err;
    ASSERT_TRUE(packrat::zoo::ListArchive(dir_ / "OLD.ZOO", &infos, &err)) << err;
    ASSERT_EQ(infos.size(), 2u);
    for (const auto& i : infos) EXPECT_EQ(i.mtime.tv_sec, dos) << i.name;
  }
}

}  // namespace
