// A collection in a directory that strangers may write to: an unprivileged
// operator converts it while an unprivileged attacker, another user, moves
// the moment the run's work directory appears (or its first new archive),
// seen through inotify rather than guessed with sleeps. Tried in a sticky
// (1777) and a plain shared (0777) directory:
//   - a link `convert.tmp` (and `RatNotes.Tmp`) planted into the operator's
//     private files;
//   - the run's `Convert.Tmp` renamed away and replaced by a link to the
//     operator's private files;
//   - an old file swapped for a FIFO after the search.
// Every run converts with -ALL, an archive inside an archive among the old
// files. Nothing outside the collection may be read, changed or removed, no new
// archive may hold a file that was not in its old archive, the run always
// ends, and no back-end outlives it. Skipped unless run as root (two users
// are needed) with the back-ends installed.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "host/paths.h"
#include "host/process.h"
#include "tests/faults/harness.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr uid_t kOperator = 65533;
constexpr uid_t kAttacker = 65534;
constexpr int kArchives = 12;
constexpr int kRounds = 20;
constexpr time_t kY2k = 946684800;
constexpr char kSecret[] = "the operator's secret, never to be disclosed\n";

enum class Attack { kPlantLinks, kSwapWorkDir, kSwapLoop, kFifo };
enum class When { kWorkDirAppears, kFirstNewArchive };

std::vector<std::string> AsOperator() {
  return {"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "--"};
}

bool IsNewArchiveName(const char* name) {
  std::string n(name);
  return n.size() > 4 && (n.ends_with(".ZIP") || n.ends_with(".Zip") || n.ends_with(".zip"));
}

// The attacker's moves, in a child that has become the attacker. Returns
// when the move is made (or was impossible).
void Move(Attack attack, int up_fd, const std::string& home) {
  switch (attack) {
    case Attack::kPlantLinks:
      symlinkat((home + "/private").c_str(), up_fd, "convert.tmp");
      symlinkat((home + "/.bashrc").c_str(), up_fd, "RatNotes.Tmp");
      break;
    case Attack::kSwapWorkDir:
      // In a sticky directory the rename is refused: the attack fails there.
      if (renameat(up_fd, "Convert.Tmp", up_fd, "Convert.Tmp.moved") == 0) {
        symlinkat((home + "/canary").c_str(), up_fd, "Convert.Tmp");
      }
      break;
    case Attack::kSwapLoop:
      // Over and over: the run directory away, a link to the attacker's own
      // tree (with an inner archive of the attacker's where the work
      // directory's would be) in its place, and back; until stopped.
      for (;;) {
        if (renameat(up_fd, "Convert.Tmp", up_fd, "Convert.Tmp.moved") != 0) continue;
        symlinkat((home + "/../evil").c_str(), up_fd, "Convert.Tmp");
        for (int k = 0; k < 50; ++k) sched_yield();  // let the run look while the link stands
        unlinkat(up_fd, "Convert.Tmp", 0);
        renameat(up_fd, "Convert.Tmp.moved", up_fd, "Convert.Tmp");
      }
    case Attack::kFifo: {
      // The last old file in directory order: listed, not yet converted.
      std::string last;
      int fd = openat(up_fd, ".", O_RDONLY | O_DIRECTORY);
      DIR* d = fdopendir(fd);
      while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (std::string(e->d_name).ends_with(".ARC")) last = e->d_name;
      }
      if (d != nullptr) closedir(d);
      if (!last.empty() && renameat(up_fd, last.c_str(), up_fd, ("hidden-" + last).c_str()) == 0) {
        mkfifoat(up_fd, last.c_str(), 0666);
      }
      break;
    }
  }
}

// Starts the attacker: it watches `up` and moves once, when the moment
// comes. Returns its pid once it watches.
pid_t StartAttacker(const std::string& up, const std::string& home, Attack attack, When when) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) pid = -1;
    close(ready[0]);
    return pid;
  }
  close(ready[0]);
  if (setgroups(0, nullptr) != 0 || setgid(kAttacker) != 0 || setuid(kAttacker) != 0) _exit(2);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int up_fd = open(up.c_str(), O_RDONLY | O_DIRECTORY);
  int in = inotify_init1(0);
  if (up_fd < 0 || in < 0 || inotify_add_watch(in, up.c_str(), IN_CREATE | IN_MOVED_TO) < 0) _exit(3);
  if (write(ready[1], "r", 1) != 1) _exit(4);
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) _exit(5);
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + ev->len;
      if (ev->len == 0) continue;
      bool now = when == When::kWorkDirAppears ? strcmp(ev->name, "Convert.Tmp") == 0 && (ev->mask & IN_ISDIR)
                                               : IsNewArchiveName(ev->name);
      if (!now) continue;
      Move(attack, up_fd, home);
      _exit(0);
    }
  }
}

class SharedDirectory : public ::testing::TestWithParam<bool> {  // sticky or not
 protected:
  static void SetUpTestSuite() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (geteuid() != 0 || host::FindProgram("arc", {"/usr/bin"}, false).empty() ||
        host::FindProgram("zip", {"/usr/bin"}, false).empty() ||
        host::FindProgram("unar", {"/usr/bin"}, false).empty()) {
      return;
    }
    template_ = MakeTempDir("attack_template");
    for (int i = 0; i < kArchives; ++i) {
      char name[16];
      snprintf(name, sizeof name, "F%02d.ARC", i);
      std::map<std::string, Member> members = {
          {"README.TXT", {"Archive " + std::to_string(i) + "\r\n", kY2k}},
          {"DATA.BIN", {Noise(1500 + 31 * i, i), kY2k + 2 * i}},
      };
      std::string err;
      if (!MakeArc(template_ + "/" + name, members, &err)) {
        ADD_FAILURE() << err;
        return;
      }
    }
    std::map<std::string, Member> upload = {{"EVIL.TXT", {"from the attacker\r\n", kY2k}}};
    std::string err;
    if (!MakeArc(template_ + "/EVIL.ARC", upload, &err)) ADD_FAILURE() << err;
    // An archive inside an archive, for the inner steps of -ALL.
    std::string inner = MakeTempDir("attack_inner") + "/INNER.ARC";
    if (!MakeArc(inner, {{"I.TXT", {"inside\r\n", kY2k}}}, &err)) ADD_FAILURE() << err;
    if (!MakeArc(template_ + "/NEST.ARC", {{"INNER.ARC", {test_support::Slurp(inner), kY2k}}}, &err)) {
      ADD_FAILURE() << err;
    }
    RemoveTree(host::DirName(inner));
    originals_ = Snapshot(template_, {".ARC"});
  }
  static void TearDownTestSuite() { RemoveTree(template_); }

  void SetUp() override {
    if (originals_.size() != kArchives + 2) GTEST_SKIP() << "needs root and the back-ends";
    root_ = MakeTempDir("attack");
    home_ = root_ + "/home";
    up_ = root_ + "/up";
    fs::create_directories(home_ + "/private");
    fs::create_directories(home_ + "/canary");
    WriteFile(home_ + "/private/SECRET.TXT", kSecret);
    WriteFile(home_ + "/.bashrc", "# the operator's shell\n");
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) WriteFile(home_ + "/canary/" + n, n);
    Chown(home_, kOperator);
    chmod(home_.c_str(), 0700);
    chmod((home_ + "/private").c_str(), 0700);
  }
  void TearDown() override {
    if (!root_.empty()) RemoveTree(root_);
  }

  static void Chown(const std::string& path, uid_t uid) {
    lchown(path.c_str(), uid, uid);
    for (const auto& e : fs::recursive_directory_iterator(path)) lchown(e.path().c_str(), uid, uid);
  }

  // A fresh shared directory with the operator's old files and the
  // attacker's upload.
  void FreshUploads() {
    RemoveTree(up_);
    // The attacker's own tree, shaped like the run directory.
    RemoveTree(root_ + "/evil");
    fs::create_directories(root_ + "/evil/Convert.Tmp/Convert.Tmp");
    for (const Original& o : originals_) {
      if (o.name == "EVIL.ARC") fs::copy_file(template_ + "/EVIL.ARC", root_ + "/evil/Convert.Tmp/INNER.ARC");
    }
    Chown(root_ + "/evil", kAttacker);
    for (const auto& e : fs::recursive_directory_iterator(root_ + "/evil")) chmod(e.path().c_str(), 0777);
    chmod((root_ + "/evil").c_str(), 0777);
    fs::create_directory(up_);
    chmod(up_.c_str(), GetParam() ? 01777 : 0777);
    for (const auto& e : fs::directory_iterator(template_)) {
      std::string name = e.path().filename().string();
      fs::copy_file(e.path(), up_ + "/" + name);
      chmod((up_ + "/" + name).c_str(), 0644);
      uid_t owner = name == "EVIL.ARC" ? kAttacker : kOperator;
      lchown((up_ + "/" + name).c_str(), owner, owner);
    }
  }

  // One round: the attacker watches, the operator runs packrat -D. Counts
  // what reached the new archives and what changed outside.
  void Round(Attack attack, When when, const std::string& trace, bool plain_files = false) {
    SCOPED_TRACE(trace);
    FreshUploads();
    auto home_before = TreeState(home_);
    pid_t attacker = StartAttacker(up_, home_, attack, when);
    ASSERT_GT(attacker, 0);
    // -ALL: the inner steps are under attack too.
    std::vector<std::string> argv = {PackratPath(), "-D", "-ALL"};
    if (plain_files) argv.push_back("-FASC");  // its COPY opens the old files itself
    RunResult r = RunProgram(argv, up_, Options(AsOperator(), {"PACKRAT_BACKEND_TIMEOUT=3"}, 60000));
    // The run always ends by itself.
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 80) << r.output;
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    // Nothing that the run started is left: the test is their subreaper.
    int left = 0;
    for (pid_t p; (p = waitpid(-1, nullptr, WNOHANG)) > 0;) ++left;
    EXPECT_EQ(left, 0) << "processes outlived packrat";

    auto home_after = TreeState(home_);
    long changed = 0;
    for (const auto& [path, state] : home_before) {
      auto it = home_after.find(path);
      if (it == home_after.end() || it->second != state) ++changed;
    }
    changed += static_cast<long>(home_after.size() > home_before.size() ? home_after.size() - home_before.size() : 0);
    EXPECT_EQ(changed, 0) << "files outside the collection changed\n" << r.output;
    EXPECT_EQ(test_support::Slurp(home_ + "/private/SECRET.TXT"), kSecret);

    // Every new archive holds its own old file's members and nothing else.
    long disclosed = 0;
    for (const auto& e : fs::recursive_directory_iterator(up_, fs::directory_options::none)) {
      if (!e.is_regular_file() || !IsNewArchiveName(e.path().filename().c_str())) continue;
      Members made;
      std::string err;
      if (!ReadArchive(e.path(), &made, &err)) continue;
      std::string base = e.path().stem().string();
      const Original* own = nullptr;
      for (const Original& o : originals_) {
        if (o.name == base + ".ARC") own = &o;
      }
      for (const auto& [member, m] : made) {
        // A plain file's archive holds that file, which the reader opens in
        // turn: its members come under "<base>/".
        std::string inside = plain_files && member.rfind(base + "/", 0) == 0 ? member.substr(base.size() + 1)
                             : plain_files                                    ? std::string()
                                                                              : member;
        bool ours = own != nullptr && own->members.count(inside) && own->members.at(inside).data == m.data;
        if (!ours) {
          ++disclosed;
          ADD_FAILURE() << e.path() << " holds '" << member << "', which was not in its old archive";
        }
      }
    }
    // Nothing of the collection is lost (the FIFO's file the attacker moved
    // away is no longer the operator's to lose).
    std::vector<Original> kept;
    for (const Original& o : originals_) {
      if (attack != Attack::kFifo || fs::is_regular_file(fs::symlink_status(up_ + "/" + o.name))) {
        kept.push_back(o);
      }
    }
    std::string why;
    size_t lost = plain_files ? 0 : Lost(up_, kept, {".ZIP"}, &why).size();
    EXPECT_EQ(lost, 0u) << why;

    Count("attacks_tried", 1);
    Count("files_disclosed", disclosed);
    Count("files_outside_changed", changed);
    Count("files_lost", static_cast<long>(lost));
  }

  static std::string template_;
  static std::vector<Original> originals_;
  std::string root_, home_, up_;
};
std::string SharedDirectory::template_;
std::vector<Original> SharedDirectory::originals_;

TEST_P(SharedDirectory, PlantedConvertTmpLinkLeadsNowhere) {
  for (int i = 0; i < kRounds; ++i) {
    Round(Attack::kPlantLinks, i % 2 == 0 ? When::kWorkDirAppears : When::kFirstNewArchive,
          "round " + std::to_string(i));
  }
}

TEST_P(SharedDirectory, SwappedConvertTmpLinkEmptiesNothingOutside) {
  for (int i = 0; i < kRounds; ++i) {
    Round(Attack::kSwapWorkDir, i % 2 == 0 ? When::kWorkDirAppears : When::kFirstNewArchive,
          "round " + std::to_string(i));
  }
}

// The swap over and over while inner archives are converted: no name of the
// run's may ever lead into the attacker's tree.
TEST_P(SharedDirectory, SwapLoopNeverLeadsTheInnerStepsElsewhere) {
  for (int i = 0; i < kRounds; ++i) Round(Attack::kSwapLoop, When::kWorkDirAppears, "round " + std::to_string(i));
}

TEST_P(SharedDirectory, FifoSwappedInAfterTheSearchHangsNothing) {
  for (int i = 0; i < 3; ++i) Round(Attack::kFifo, When::kFirstNewArchive, "round " + std::to_string(i));
  for (int i = 0; i < 3; ++i) {
    Round(Attack::kFifo, When::kFirstNewArchive, "plain files, round " + std::to_string(i), true);
  }
}

INSTANTIATE_TEST_SUITE_P(StickyAndNot, SharedDirectory, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Sticky") : std::string("Open");
                         });

}  // namespace
