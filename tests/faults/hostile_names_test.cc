// A collection whose file names hold everything a shell would act on, blanks,
// quotes, a newline, a leading dash, bytes that are no UTF-8 and 200
// characters, converted with -D -ALL. Every file is converted (to ZIP and to
// ZOO), no name ever runs as a command (a canary file that an injection
// would make never appears), and nothing outside the collection changes. ARC
// targets refuse names they cannot hold: the old file stays.
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "host/process.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {


// Base names; each injection would make a file whose name starts "CANARY".
const std::vector<std::string> kHostile = {
    "my old file",
    "it's \"quoted\"",
    "$(touch CANARY_dollar)",
    "`touch CANARY_tick`",
    ";touch CANARY_semi;",
    "|touch CANARY_pipe",
    "&touch CANARY_amp&",
    "<in >CANARY_redirect",
    "star*",
    "what?",
    "[set]",
    "back\\slash",
    "new\nline",
    "-leading-dash",
    "--help",
    "non-utf8 \xff\xfe \xe9t\xe9",
    std::string(196, 'L'),  // 200 characters with ".ARC"
};

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BackEndsInstalled()) {
      GTEST_SKIP() << "the back-ends are not installed";
    }
    root_ = MakeTempDir("hostile");
    dir_ = root_ + "/coll";
    fs::create_directory(dir_);
    fs::create_directory(root_ + "/outside");
    WriteFile(root_ + "/outside/KEEP.TXT", "not to be touched\n", kY2k);
    // One old archive with an inner archive, copied under every name.
    std::string err;
    ASSERT_TRUE(MakeArc(root_ + "/INNER.ARC", {{"X.TXT", {"inside the inner archive\r\n", kY2k}}}, &err)) << err;
    Member inner = {Slurp(root_ + "/INNER.ARC"), kY2k};
    fs::remove(root_ + "/INNER.ARC");
    ASSERT_TRUE(MakeArc(root_ + "/T.ARC", {{"README.TXT", {"the outer member\r\n", kY2k}}, {"INNER.ARC", inner}}, &err))
        << err;
    ASSERT_TRUE(MakeZipWithZip(root_ + "/T.ZIP", {{"README.TXT", {"the outer member\r\n", kY2k}}}, &err)) << err;
    ASSERT_TRUE(MakeZipWithZip(root_ + "/LONG.ZIP", {{"a rather long member name.text", {"long\r\n", kY2k}}}, &err))
        << err;
  }
  void TearDown() override { RemoveTree(root_); }

  void Fill(const std::string& template_name, const std::string& ext) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    for (const std::string& base : kHostile) fs::copy_file(root_ + "/" + template_name, dir_ + "/" + base + ext);
  }

  // Canary files anywhere below the test's root or in the current directory.
  long Canaries() {
    long found = 0;
    for (const std::string& top : {root_, fs::current_path().string()}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().filename().string().rfind("CANARY", 0) == 0) {
          ADD_FAILURE() << "a name ran as a command: " << it->path();
          ++found;
        }
      }
    }
    return found;
  }

  // Everything below the root but the collection.
  std::map<std::string, std::string> Outside() {
    auto state = TreeState(root_);
    std::erase_if(state, [](const auto& kv) { return kv.first.rfind("coll/", 0) == 0; });
    return state;
  }

  std::string root_, dir_;
};

TEST_F(HostileNames, EveryFileConvertedToZipAndZooAndNoNameRuns) {
  struct {
    const char* to;
    const char* ext;
  } targets[] = {{"-TZIP", ".ZIP"}, {"-TZOO", ".ZOO"}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.to);
    Fill("T.ARC", ".ARC");
    std::vector<Original> before = Snapshot(dir_, {".ARC"});
    ASSERT_EQ(before.size(), kHostile.size());
    ASSERT_EQ(before[0].members.size(), 2u) << "README.TXT and INNER/X.TXT";
    auto outside = Outside();
    RunResult r = RunProgram({PackratPath(), "-D", "-ALL", t.to}, dir_);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string why;
    std::vector<std::string> lost = Lost(dir_, before, {t.ext}, &why);
    EXPECT_TRUE(lost.empty()) << why << r.output;
    long converted = 0;
    for (const Original& o : before) {
      EXPECT_FALSE(fs::exists(dir_ + "/" + o.name)) << "old file left: " << o.name;
      if (!fs::exists(dir_ + "/" + o.name)) ++converted;
    }
    // Nothing but the new archives is left in the collection.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())),
              kHostile.size());
    EXPECT_EQ(Outside(), outside);
    long injected = Canaries();
    Count("hostile_names_tried", static_cast<long>(kHostile.size()));
    Count("hostile_converted", converted - static_cast<long>(lost.size()));
    Count("files_lost", static_cast<long>(lost.size()));
    Count("commands_injected", injected);
  }
}

TEST_F(HostileNames, ArcTargetKeepsWhatItCannotHold) {
  // ZIPs under the hostile names: with a plain member, and with a member
  // whose name does not fit an ARC header.
  for (const char* source : {"T.ZIP", "LONG.ZIP"}) {
    SCOPED_TRACE(source);
    Fill(source, ".ZIP");
    std::vector<Original> before = Snapshot(dir_, {".ZIP"});
    ASSERT_EQ(before.size(), kHostile.size());
    auto outside = Outside();
    RunResult r = RunProgram({PackratPath(), "-D", "-ALL", "-FZIP", "-TPKARC"}, dir_);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.output;
    std::string why;
    std::vector<std::string> lost = Lost(dir_, before, {".ARC"}, &why);
    EXPECT_TRUE(lost.empty()) << why << r.output;
    if (std::string(source) == "LONG.ZIP") {
      EXPECT_EQ(r.status, 1);
      for (const Original& o : before) EXPECT_EQ(Slurp(dir_ + "/" + o.name), o.bytes) << o.name;
    }
    EXPECT_EQ(Outside(), outside);
    Count("fault_cases", 1);
    Count("files_lost", static_cast<long>(lost.size()));
    Count("commands_injected", Canaries());
  }
}

}  // namespace
