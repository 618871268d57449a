// Real conversions: for every from-kind and to-kind, an old file made by the
// back-ends (or by our ZOO writer) is converted by the packrat program with
// the stand-ins of the build tree, and the new archive, read back by an
// independent reader (unar), holds the same member names, bytes and times.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/samples.h"

#include "host/process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A fixture writes five small members with known bytes and times, packs them as an old archive of
// a given kind, runs packrat on it and compares what unar extracts from the result with the same
// table. Programs run as child processes in UTC, with their output kept for failure messages. Old
// and new archives share one temporary tree, so each round clears its directories before use.
// Further tests cover archives whose names differ only in letter case, and sample archives, where
// unar's reading before the conversion serves as the expected value.
struct Member {
  std::string data;
  time_t mtime;
  bool operator==(const Member&) const = default;
};
using Members = std::map<std::string, Member>;

// GoogleTest finds this by argument-dependent lookup, so a mismatch prints a size and a time
// instead of thousands of raw bytes.
void PrintTo(const Member& m, std::ostream* os) { *os << m.data.size() << " bytes @" << m.mtime; }

using test_support::Slurp;

// Runs `argv` with a plain environment; returns the status and fills `*out`
// with what it wrote to standard output and standard error.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string* out,
        std::vector<std::string> env = {}) {
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("TZ=UTC");
  // The pointers lead into the strings of `env`, so `env` must not change from here until the
  // child has ended; the null entry closes the array.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // mkstemp writes the chosen name over the X's, hence a writable array, which later serves to
  // read and remove the file.
  char tmpl[] = "/tmp/roundtrip_out.XXXXXX";
  int fd = mkstemp(tmpl);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  host::SpawnSpec spec;
  spec.path = argv[0][0] == '/' ? argv[0] : host::FindProgram(argv[0], {"/usr/bin", "/bin"}, false);
  spec.argv = argv;
  spec.envp = envp.data();
  spec.cwd = cwd;
  spec.stdin_fd = null_fd;
  // Both streams share one descriptor and so one file offset: messages land in the order written
  // and do not overwrite each other.
  spec.stdout_fd = fd;
  spec.stderr_fd = fd;
  std::string err;
  int status = host::RunAndWait(spec, &err, 120000);
  close(fd);
  close(null_fd);
  *out = err + Slurp(tmpl);
  unlink(tmpl);
  return status;
}

class ConvertRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves `root_` empty, which tells TearDown that there is no tree to remove.
    if (host::FindProgram("unar", {"/usr/bin", "/bin"}, false).empty() ||
        host::FindProgram("arc", {"/usr/bin", "/bin"}, false).empty()) {
      GTEST_SKIP() << "the back-ends are not installed";
    }
    root_ = test_support::MakeTempDir("roundtrip_test");
    ASSERT_FALSE(root_.empty());
    members_ = root_ + "/members";
    fs::create_directory(members_);
    std::string binary;
    // A fixed seed gives the same noise on each run. Unsigned arithmetic wraps, and the top byte
    // of each state is kept: the first state is 3554416254, which gives the byte 0xD3.
    unsigned x = 12345;
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    // Repetitive text as a counterpart to the noise: 200 lines, 6290 bytes in all.
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Line " + std::to_string(i) + " of the board's rules.\r\n";
    // The times are even seconds because DOS time fields count in steps of two; an odd second
    // could not survive the round trip.
    expected_ = {
        {"README.TXT", {text, 946684800}},         // 2000-01-01
        {"GAME.EXE", {binary, 946684800}},
        {"EMPTY.DAT", {"", 946684800}},
        {"OLD.DOC", {"From 1989.\r\n", 615211200}},  // 1989-06-30 12:00 UTC
        {"lower.txt", {"small letters\n", 946684800}},
    };
    for (const auto& [name, m] : expected_) {
      // The unnamed stream closes at the end of this statement. A write flushed after utimensat
      // would replace the set time with the current one.
      std::ofstream(members_ + "/" + name, std::ios::binary) << m.data;
      struct timespec t[2] = {{m.mtime, 0}, {m.mtime, 0}};
      utimensat(AT_FDCWD, (members_ + "/" + name).c_str(), t, 0);
    }
  }
  void TearDown() override {
    if (!root_.empty()) test_support::RemoveTree(root_);
  }

  // Makes the old file(s) of `from_kind` in `dir`.
  void MakeOld(int from_kind, const std::string& dir) {
    std::string out;
    std::vector<std::string> names;
    for (const auto& [name, m] : expected_) names.push_back(name);
    // A failed ASSERT inside the lambda leaves only the lambda, not MakeOld. The names are
    // relative to `members_`, so no directory is stored with them.
    auto arc = [&](const std::string& archive) {
      std::vector<std::string> argv = {"arc", "a", archive};
      argv.insert(argv.end(), names.begin(), names.end());
      ASSERT_EQ(RunProgram(argv, members_, &out), 0) << out;
    };
    switch (from_kind) {
      case 1:
      case 2: arc(dir + "/OLD.ARC"); break;
      case 5:
        arc(dir + "/OLD.ARC");
        fs::rename(dir + "/OLD.ARC", dir + "/OLD.PAK");
        break;
      case 3:
        // No shell is involved, so the pattern reaches the program as it stands and is expanded
        // there.
        ASSERT_EQ(RunProgram({std::string(PACKRAT_ARCHIVERS_BUILD_DIR) + "/zoo", "-add", dir + "/OLD", members_ + "/*.*"},
                      members_, &out),
                  0)
            << out;
        break;
      case 4: {
        // -X leaves out the extra fields, so member times rest on the DOS fields alone.
        std::vector<std::string> argv = {"zip", "-q", "-X", dir + "/OLD.ZIP"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_EQ(RunProgram(argv, members_, &out), 0) << out;
        break;
      }
      case 6:
        for (const std::string& n : names) fs::copy_file(members_ + "/" + n, dir + "/" + n,
                                                         fs::copy_options::copy_symlinks);
        // copy_file does not carry the modification time over, so it is set again on each copy.
        for (const auto& [name, m] : expected_) {
          struct timespec t[2] = {{m.mtime, 0}, {m.mtime, 0}};
          utimensat(AT_FDCWD, (dir + "/" + name).c_str(), t, 0);
        }
        break;
    }
  }

  // The regular files of `archive` as unar extracts them.
  Members ReadBack(const std::string& archive) {
    std::string out_dir = root_ + "/readback";
    // Files from an earlier reading would otherwise be counted as members of this archive.
    fs::remove_all(out_dir);
    std::string out;
    // -d makes unar put everything into a directory of its own, hence the recursive walk and the
    // bare file names as keys below. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_EQ(RunProgram({"unar", "-q", "-f", "-d", "-o", out_dir, archive}, root_, &out), 0) << archive << out;
    Members found;
    // If nothing was extracted, an empty map fails the caller's comparison, where the iterator
    // would throw.
    if (!fs::exists(out_dir)) return found;
    for (const auto& e : fs::recursive_directory_iterator(out_dir)) {
      if (!e.is_regular_file()) continue;
      struct stat st;
      stat(e.path().c_str(), &st);
      found[e.path().filename().string()] = {Slurp(e.path()), st.st_mtime};
    }
    return found;
  }

  std::string root_, members_;
  Members expected_;
};

TEST_F(ConvertRoundTrip, EveryFromKindToEveryToKind) {
  // Index 0 is a filler, so the numbers used by MakeOld index these tables directly.
  const char* from_options[] = {"", "-FPKARC", "-FPKPAK", "-FZOO", "-FZIP", "-FPAK", "-FASC"};
  const char* to_options[] = {"", "-TPKARC", "-TPKPAK", "-TZOO", "-TZIP", "-TPAK"};
  const char* to_ext[] = {"", ".ARC", ".ARC", ".ZOO", ".ZIP", ".PAK"};
  std::string packrat = std::string(PACKRAT_BIN_DIR) + "/packrat";
  for (int from = 1; from <= 6; ++from) {
    for (int to = 1; to <= 5; ++to) {
      SCOPED_TRACE(std::string(from_options[from]) + " " + to_options[to]);
      std::string dir = root_ + "/collection";
      fs::remove_all(dir);
      fs::create_directory(dir);
      MakeOld(from, dir);
      std::string out;
      int status = RunProgram({packrat, from_options[from], to_options[to], "-D", "-Q"}, dir, &out);
      EXPECT_EQ(status, 0) << out;
      if (from == 6) {
        // Each plain file became an archive of its own beside it.
        for (const auto& [name, m] : expected_) {
          std::string base = name.substr(0, name.rfind('.'));
          bool small = base == "lower";
          std::string ext = to_ext[to];
          // The new extension follows the letter case of the old name: lower.txt becomes
          // lower.zip, GAME.EXE becomes GAME.ZIP.
          if (small) {
            for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
          }
          EXPECT_EQ(ReadBack(dir + "/" + base + ext), (Members{{name, m}})) << name;
          EXPECT_FALSE(fs::exists(dir + "/" + name));
        }
        continue;
      }
      std::string made = dir + "/OLD" + to_ext[to];
      EXPECT_EQ(ReadBack(made), expected_) << out;
      // The old file is gone unless it is the new archive itself.
      bool same_name = (from <= 2 && to <= 2) || (from == 3 && to == 3) || (from == 4 && to == 4) ||
                       (from == 5 && to == 5);
      // From ZIP to ZOO, only OLD.ZOO may remain. From PKARC to PKPAK both names are OLD.ARC, so
      // only the contents can be checked.
      if (!same_name) {
        for (const auto& e : fs::directory_iterator(dir)) {
          EXPECT_EQ(e.path(), made) << "left behind";
        }
      }
    }
  }
}

TEST_F(ConvertRoundTrip, AnArchiveShadowedByAnotherLetterCaseIsNeverErased) {
  // Game.ZIP and Game.zip: the unpacker completes the base name "Game" to
  // Game.zip for both entries, so Game.ZIP is never read and must stay; an
  // outer archive holding both as members is not converted at all.
  std::string dir = root_ + "/shadow";
  fs::create_directory(dir);
  std::string out;
  fs::create_directories(root_ + "/upper");
  fs::create_directories(root_ + "/lower");
  std::ofstream(root_ + "/upper/UPPER.TXT") << "precious";
  std::ofstream(root_ + "/lower/lower.txt") << "other";
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", dir + "/Game.ZIP", "UPPER.TXT"}, root_ + "/upper", &out), 0);
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", dir + "/Game.zip", "lower.txt"}, root_ + "/lower", &out), 0);
  // Taken before the run, so that the comparison covers every byte of the archive.
  std::string upper = Slurp(dir + "/Game.ZIP");
  std::string packrat = std::string(PACKRAT_BIN_DIR) + "/packrat";
  EXPECT_EQ(RunProgram({packrat, "-FZIP", "-TZOO", "-D"}, dir, &out), 1) << out;
  EXPECT_EQ(Slurp(dir + "/Game.ZIP"), upper) << out;

  std::string outer = root_ + "/outer";
  fs::create_directory(outer);
  fs::rename(dir + "/Game.ZIP", root_ + "/upper/Game.ZIP");
  fs::remove(dir + "/Game.zoo");
  // Built again so that the second half does not depend on what the run with -D left of it.
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", dir + "/Game.zip", "lower.txt"}, root_ + "/lower", &out), 0);
  fs::rename(dir + "/Game.zip", root_ + "/upper/Game.zip");
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", outer + "/OUTER.ZIP", "Game.ZIP", "Game.zip"}, root_ + "/upper", &out), 0);
  std::string outer_zip = Slurp(outer + "/OUTER.ZIP");
  EXPECT_EQ(RunProgram({packrat, "-FZIP", "-TZOO", "-D", "-ALL"}, outer, &out), 1) << out;
  // To DOS the two inner archives are one name: the outer archive is not
  // unpacked at all, and it stays as it was.
  EXPECT_NE(out.find("two members named 'Game.zip'"), std::string::npos) << out;
  EXPECT_EQ(Slurp(outer + "/OUTER.ZIP"), outer_zip) << out;
  EXPECT_FALSE(fs::exists(outer + "/OUTER.ZOO")) << out;
}

TEST_F(ConvertRoundTrip, SampleArchivesConvertToZip) {
  fs::path samples = test_support::SamplesDir();
  if (samples.empty()) GTEST_SKIP() << "no sample archives at hand";
  std::string dir = root_ + "/samples";
  fs::create_directory(dir);
  struct {
    const char* file;
    const char* option;
  } cases[] = {{"t.arc", "-FPKARC"}, {"t.zoo", "-FZOO"}, {"t.zip", "-FZIP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::copy_file(samples / c.file, dir + "/" + c.file, fs::copy_options::overwrite_existing);
    // copy_file copies the permission bits too, so a read-only sample would give a read-only copy.
    fs::permissions(dir + "/" + c.file, fs::perms::owner_write, fs::perm_options::add);
    Members before = ReadBack(dir + "/" + c.file);
    // Two failed readings would compare equal as empty maps, so an empty one stops the test here.
    ASSERT_FALSE(before.empty());
    std::string out;
    // The ZIP sample goes to ZOO, so that each case changes the kind.
    std::string target = std::string(c.option) == "-FZIP" ? "-TZOO" : "-TZIP";
    EXPECT_EQ(RunProgram({std::string(PACKRAT_BIN_DIR) + "/packrat", c.option, target, "-D"}, dir, &out), 0) << out;
    std::string made = dir + (target == "-TZIP" ? "/t.zip" : "/t.zoo");
    EXPECT_EQ(ReadBack(made), before) << out;
    // t.arc and t.zoo both become t.zip; the first result must be gone before the second case
    // runs.
    fs::remove(made);
  }
}

}  // namespace
