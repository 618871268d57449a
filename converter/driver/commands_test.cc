/*
 * Checks the command builders in two ways: by comparing rendered DOS text and labels with fixed
 * strings, and by running commands through a real Interpreter. For the second, the CommandsRun
 * fixture puts a recording program in place of the archivers, so the tests can read back the
 * arguments, directory and standard input that arrived. The fixture also changes the process's
 * current directory, because the commands name their work files relative to it, and restores it
 * afterwards.
 */
#include "converter/driver/commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "converter/dos/screen.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/inherited_fds.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace packrat;

namespace {

const std::string kEntry = "C:\\DL\\FOO.ARC";
const std::string kBase = "C:\\DL\\FOO";

std::string Unpack(Level level, ArchiveKind kind, const std::string& entry, const std::string& base,
                   bool quiet) {
  std::optional<Command> c = UnpackCommand(level, kind, entry, base);
  if (!c) return "(none)";
  if (quiet) AddQuietSuffix(&*c);
  return c->Render();
}

std::string Pack(Level level, const RunSettings& s, const std::string& base) {
  Command c = PackCommand(level, s, base);
  if (s.Quiet) AddQuietSuffix(&c);
  return c.Render();
}

// One command of each shape: plain and Quiet unpack, the copy of a plain
// file, PKZIP with every option part, a packer that takes no comment, and an
// inner pack that reads the comment from the start directory.
TEST(Commands, OneOfEachShape) {
  RunSettings zip;
  zip.ToKind = KindPkZip;
  zip.Comment = "Hello";
  zip.LevelAscii = zip.LevelBinary = zip.LevelAny = "4";
  zip.ZipDateNewest = true;
  zip.Quiet = true;
  RunSettings zoo;
  zoo.ToKind = KindZoo;
  zoo.Comment = "Hello";
  RunSettings arc;
  arc.ToKind = KindPkArc;
  arc.Comment = "Hello";

  EXPECT_EQ(Unpack(Level::kOuter, KindPkArc, kEntry, kBase, false), "/C pkxarc -r C:\\DL\\FOO convert.tmp");
  EXPECT_EQ(Unpack(Level::kOuter, KindPkArc, kEntry, kBase, true),
            "/C pkxarc -r C:\\DL\\FOO convert.tmp >nul");
  EXPECT_EQ(Unpack(Level::kOuter, KindAscii, "C:\\DL\\READ.ME", "C:\\DL\\READ", false),
            "/C copy C:\\DL\\READ.ME convert.tmp");
  EXPECT_EQ(Pack(Level::kOuter, zip, kBase),
            "/C pkzip -a -z -ea4 -eb4 -e4 -o C:\\DL\\FOO convert.tmp\\*.* <RatNotes.Tmp >nul");
  EXPECT_EQ(Pack(Level::kOuter, zoo, kBase), "/C zoo -add C:\\DL\\FOO convert.tmp\\*.*");
  EXPECT_EQ(Pack(Level::kInner, arc, "C:\\DL\\CONVERT.TMP\\INNER"),
            "/C pkarc ax C:\\DL\\CONVERT.TMP\\INNER convert.tmp\\*.* <..\\RatNotes.Tmp");
}

TEST(Commands, UnpackOverKindsLevelsAndQuiet) {
  // Indexed by kind - 1, so the order must follow the enum's values: KindPkZip is 4 and takes
  // heads[3], "/C pkzip -r ".
  const char* heads[] = {"/C pkxarc -r ", "/C pkunpak -r ", "/C zoo -extract ", "/C pkzip -r ",
                         "/C pak x ", "/C copy "};
  for (int kind = KindPkArc; kind <= KindAscii; ++kind) {
    for (Level level : {Level::kOuter, Level::kInner}) {
      for (bool quiet : {false, true}) {
        auto k = static_cast<ArchiveKind>(kind);
        std::string name = k == KindAscii ? kEntry : kBase;  // plain files: the whole entry
        std::string want = std::string(heads[kind - 1]) + name + " convert.tmp" + (quiet ? " >nul" : "");
        if (k == KindAscii && level == Level::kInner) want = "(none)";
        EXPECT_EQ(Unpack(level, k, kEntry, kBase, quiet), want) << kind << quiet;
      }
    }
  }
  EXPECT_FALSE(UnpackCommand(Level::kOuter, static_cast<ArchiveKind>(7), kEntry, kBase));
}

TEST(Commands, PackOverKindsCommentLevelsAndZipOptions) {
  const Level kOut = Level::kOuter, kIn = Level::kInner;
  // Each row gives the settings and the exact text wanted. Several rows for other packers carry
  // PKZIP levels and -O as well, to show that these are dropped: PKARC with 1, 2, 3 and newest
  // still renders as "pkarc a".
  static const struct {
    ArchiveKind kind;
    Level level;
    const char* comment;
    const char* ascii;   // -EA
    const char* binary;  // -EB
    const char* any;     // -E
    bool newest;         // -O
    bool quiet;
    const char* want;
  } cases[] = {
      {KindPkArc, kOut, "", "", "", "", false, false, "/C pkarc a C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkArc, kOut, "A comment", "", "", "", false, false,
       "/C pkarc ax C:\\DL\\FOO convert.tmp\\*.* <RatNotes.Tmp"},
      {KindPkArc, kIn, "A comment", "", "", "", false, true,
       "/C pkarc ax C:\\DL\\FOO convert.tmp\\*.* <..\\RatNotes.Tmp >nul"},
      {KindPkArc, kOut, "", "1", "2", "3", true, false, "/C pkarc a C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkPak, kOut, "", "", "", "", false, true, "/C pkpak a C:\\DL\\FOO convert.tmp\\*.* >nul"},
      {KindPkPak, kIn, "A comment", "1", "", "", true, false,
       "/C pkpak ax C:\\DL\\FOO convert.tmp\\*.* <..\\RatNotes.Tmp"},
      {KindZoo, kOut, "A comment", "1", "2", "3", true, false, "/C zoo -add C:\\DL\\FOO convert.tmp\\*.*"},
      {KindZoo, kIn, "A comment", "", "", "", false, true,
       "/C zoo -add C:\\DL\\FOO convert.tmp\\*.* >nul"},
      {KindPak, kOut, "A comment", "", "", "3", true, true, "/C pak a C:\\DL\\FOO convert.tmp\\*.* >nul"},
      {KindPak, kIn, "", "", "", "", false, false, "/C pak a C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkZip, kOut, "", "", "", "", false, false, "/C pkzip -a C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkZip, kOut, "A comment", "", "", "", false, false,
       "/C pkzip -a -z C:\\DL\\FOO convert.tmp\\*.* <RatNotes.Tmp"},
      {KindPkZip, kIn, "A comment", "", "", "", false, true,
       "/C pkzip -a -z C:\\DL\\FOO convert.tmp\\*.* <..\\RatNotes.Tmp >nul"},
      {KindPkZip, kOut, "", "1", "", "", false, false, "/C pkzip -a -ea1 C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkZip, kOut, "", "", "2", "", false, false, "/C pkzip -a -eb2 C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkZip, kOut, "", "", "", "3", false, false, "/C pkzip -a -e3 C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkZip, kOut, "", "", "", "", true, false, "/C pkzip -a -o C:\\DL\\FOO convert.tmp\\*.*"},
      {KindPkZip, kIn, "", "1", "2", "3", true, true,
       "/C pkzip -a -ea1 -eb2 -e3 -o C:\\DL\\FOO convert.tmp\\*.* >nul"},
      {KindPkZip, kOut, "A comment", "1", "2", "3", true, true,
       "/C pkzip -a -z -ea1 -eb2 -e3 -o C:\\DL\\FOO convert.tmp\\*.* <RatNotes.Tmp >nul"},
  };
  for (const auto& c : cases) {
    RunSettings s;
    s.ToKind = c.kind;
    // Whole strings moved in: a literal assigned gives GCC 12 a false
    // -Wrestrict at -O3.
    s.Comment = std::string(c.comment);
    s.LevelAscii = std::string(c.ascii);
    s.LevelBinary = std::string(c.binary);
    s.LevelAny = std::string(c.any);
    s.ZipDateNewest = c.newest;
    s.Quiet = c.quiet;
    EXPECT_EQ(Pack(c.level, s, kBase), c.want);
  }
  RunSettings ascii;
  ascii.ToKind = KindAscii;
  EXPECT_TRUE(PackCommand(Level::kOuter, ascii, kBase).stages.empty());
}

TEST(Commands, NamesTravelWholeAsHostPaths) {
  // Holds a blank, a dash at the start of the file name, shell and DOS special characters, a
  // backslash and a newline. Splitting, quoting or cutting by the builders would make the
  // comparisons below fail.
  const std::string odd = "/srv/d l/-x;$(y)|*?<>\\\n";
  RunSettings s;
  s.Comment = "c";
  Command pack = PackCommand(Level::kOuter, s, odd);
  ASSERT_EQ(pack.stages.size(), 1u);
  const std::vector<Word>& args = pack.stages[0].args;
  EXPECT_EQ(std::count(args.begin(), args.end(), Word::HostPath(odd)), 1);
  EXPECT_EQ(args.back(), Word::DosName("convert.tmp\\*.*"));
  std::optional<Command> copy = UnpackCommand(Level::kOuter, KindAscii, odd, "");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->stages[0].args,
            (std::vector<Word>{Word::HostPath(odd), Word::DosName("convert.tmp")}));
}

TEST(Commands, CleanOutAndExtensions) {
  EXPECT_EQ(CleanOutCommand().Render(), "/C echo y | del convert.tmp\\*.* >nul");
  const char* ext[] = {".Arc", ".Arc", ".Zoo", ".Zip", ".Pak", ""};
  for (int kind = KindPkArc; kind <= KindAscii; ++kind) {
    EXPECT_EQ(ArchiveExtension(static_cast<ArchiveKind>(kind)), ext[kind - 1]);
  }
}

// What a console line reads once carriage returns have sent the cursor back
// to column 1 and later text has overwritten it.
std::string Visible(const std::string& written) {
  // Replays the text onto one growing line: "AB", a return and "C" read "CB", since characters
  // that are not overwritten stay. After a line end, writing goes on behind the "|" marker.
  std::string line;
  size_t col = 0;
  for (char c : written) {
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      line += "|";  // line end marker
      col = line.size();
    } else {
      if (col < line.size()) line[col] = c; else line += c;
      ++col;
    }
  }
  return line;
}

TEST(Labels, LengthsColoursAndLineEnds) {
  for (int kind = KindPkArc; kind <= KindAscii; ++kind) {
    auto k = static_cast<ArchiveKind>(kind);
    for (Level level : {Level::kOuter, Level::kInner}) {
      bool outer = level == Level::kOuter;
      std::optional<Label> un = UnpackLabel(level, k);
      if (k == KindAscii && !outer) {
        EXPECT_FALSE(un);
      } else {
        ASSERT_TRUE(un);
        // The 2 counts the returns at both ends: 21 + 2 = 23 outer, 24 + 2 = 26 inner.
        EXPECT_EQ(un->text.size(), (outer ? 21u : 24u) + 2) << kind;
        EXPECT_EQ(un->text.front(), '\r');
        EXPECT_EQ(un->text.back(), '\r');
        EXPECT_FALSE(un->line_end);
        EXPECT_EQ(un->colour, outer ? 11 : 3);
      }
      std::optional<Label> pk = PackLabel(level, k);
      if (k == KindAscii) {
        EXPECT_FALSE(pk);
        continue;
      }
      ASSERT_TRUE(pk);
      // A pack label has no closing return, so 1 is added: 18 + 1 = 19 outer, 24 + 1 = 25 inner.
      // The line end is a flag and not part of the text.
      EXPECT_EQ(pk->text.size(), (outer ? 18u : 24u) + 1) << kind;
      EXPECT_EQ(pk->text.front(), '\r');
      EXPECT_TRUE(pk->line_end);
      EXPECT_EQ(pk->colour, outer ? 11 : 3);
    }
  }
  EXPECT_EQ(UnpackLabel(Level::kOuter, KindPkPak), UnpackLabel(Level::kOuter, KindPak));
  EXPECT_EQ(UnpackLabel(Level::kOuter, KindAscii)->text, "\rCopying Ascii file...\r");
}

TEST(Labels, OverwriteTheConvertingLineUpToItsColon) {
  RecordingScreen screen;
  // The line over which the labels are shown. The unpack label is 21 characters long, so it covers
  // "Converting" and 11 dots and leaves the rest, with the colon and the name, in place.
  screen.Write("Converting.....................: C:\\DL\\FOO.ARC");
  ShowLabel(screen, *UnpackLabel(Level::kOuter, KindPkArc));
  EXPECT_EQ(Visible(screen.text()), "Un-Arcing file.................: C:\\DL\\FOO.ARC");
  // The pack label is 3 characters shorter than the unpack label before it, but those columns
  // already hold dots, so no letter of the old text shows.
  ShowLabel(screen, *PackLabel(Level::kOuter, KindPkZip));
  EXPECT_EQ(Visible(screen.text()), "Pk-Zipping file................: C:\\DL\\FOO.ARC|");
  EXPECT_EQ(screen.colour(), 7);
  EXPECT_EQ(screen.colour_changes(), (std::vector<int>{11, 7, 11, 7}));

  RecordingScreen inner;
  inner.Write("     Converting................: X");
  // Both inner labels are 24 characters long, so the second covers the first completely and the
  // check of the final state is enough.
  ShowLabel(inner, *UnpackLabel(Level::kInner, KindPkZip));
  ShowLabel(inner, *PackLabel(Level::kInner, KindZoo));
  EXPECT_EQ(Visible(inner.text()), "     Zooing file...............: X|");
}

using test_support::InheritedFds;

using test_support::Slurp;

// The commands run by the interpreter against the record program standing in
// for every archiver: what each archiver gets, at both levels.
class CommandsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directory(root_ + "/arch");
    for (const char* name : {"pkxarc", "pkzip", "pkarc", "zoo"}) {
      fs::create_symlink(RECORD_PROGRAM, root_ + "/arch/" + name);
    }
    // The blank shows that directory names survive unsplit. The mixed case of Convert.Tmp differs
    // from "convert.tmp" in the commands, so the interpreter has to find the name in its spelling
    // on disk.
    start_ = root_ + "/start dir";
    fs::create_directories(start_ + "/Convert.Tmp/Convert.Tmp");
    std::ofstream(start_ + "/RatNotes.Tmp", std::ios::binary) << "Hello\r\n";
    old_cwd_ = fs::current_path();
    fs::current_path(start_);
    env_.Set("RECORD_FILE=" + root_ + "/records");
    // Serves as the commands' standard streams, so a command without redirection reads nothing
    // ("stdin 0") and the terminal stays out of the tests.
    null_.Reset(open("/dev/null", O_RDWR | O_CLOEXEC));
  }
  // The current directory belongs to the whole process, so it must be put back before later tests
  // run and before temp_ goes away.
  void TearDown() override { fs::current_path(old_cwd_); }
  int Run(const Command& c) {
    Interpreter interp(screen_, root_ + "/arch", {}, env_.envp(), StdFds{null_.get(), null_.get(), null_.get()});
    return interp.Run(c);
  }
  // The argv and stdin of the last recorded start.
  std::string Last() {
    // Records pile up in one file and each begins with "record", so the last such line starts the
    // newest one. The result is empty when nothing has been recorded.
    std::string all = Slurp(root_ + "/records");
    size_t at = all.rfind("record\n");
    return at == std::string::npos ? "" : all.substr(at);
  }

  test_support::TempDir temp_{"commands_test"};
  std::string root_, start_;
  test_support::Environment env_;
  fs::path old_cwd_;
  host::UniqueFd null_;
  RecordingScreen screen_;
};

TEST_F(CommandsRun, ArchiversGetHostNamesAndTheComment) {
  const std::string base = start_ + "/it's $FOO;";
  RunSettings s;
  s.Comment = "Hello";
  s.LevelAny = "4";
  EXPECT_EQ(Run(*UnpackCommand(Level::kOuter, KindPkArc, base + ".ARC", base)), 0);
  // Each argument is recorded with its length in bytes before its text, so "arg 11" belongs to
  // Convert.Tmp, and a split or altered name would show. The empty stdin confirms that unpacking
  // gets no redirection.
  EXPECT_EQ(Last(), "record\narg 6\npkxarc\narg 2\n-r\narg " + std::to_string(base.size()) + "\n" + base +
                        "\narg 11\nConvert.Tmp\ncwd " + std::to_string(start_.size()) + "\n" + start_ +
                        "\nfds " + std::to_string(InheritedFds().size()) + "\n" + InheritedFds() + "\nstdin 0\n\n");
  // ToKind keeps its default here, a packer that takes the level options, as -e4 below shows.
  Command pack = PackCommand(Level::kOuter, s, base);
  AddQuietSuffix(&pack);
  EXPECT_EQ(Run(pack), 0);
  EXPECT_NE(Last().find("arg 3\n-e4\n"), std::string::npos);
  // The pattern arrives unexpanded, with the on-disk case and a host slash: 11 + 4 = 15
  // characters.
  EXPECT_NE(Last().find("arg 15\nConvert.Tmp/*.*\n"), std::string::npos);
  EXPECT_NE(Last().find("stdin 7\nHello\r\n\n"), std::string::npos) << Last();

  // Inner level: the current directory is the work directory.
  fs::current_path("Convert.Tmp");
  s.ToKind = KindPkArc;
  EXPECT_EQ(Run(PackCommand(Level::kInner, s, "INNER")), 0);
  EXPECT_NE(Last().find("arg 2\nax\narg 5\nINNER\narg 15\nConvert.Tmp/*.*\n"), std::string::npos) << Last();
  EXPECT_NE(Last().find("stdin 7\nHello\r\n\n"), std::string::npos) << Last();
  // No step may have put a message on the screen, which is where a failed program lookup is
  // reported.
  EXPECT_TRUE(screen_.text().empty()) << screen_.text();
}

TEST_F(CommandsRun, CopyThenCleanOutLeavesTheInnerWorkDirectory) {
  std::ofstream(start_ + "/READ.ME") << "text";
  EXPECT_EQ(Run(*UnpackCommand(Level::kOuter, KindAscii, start_ + "/READ.ME", start_ + "/READ")), 0);
  EXPECT_EQ(Slurp("Convert.Tmp/READ.ME"), "text");
  EXPECT_EQ(Run(CleanOutCommand()), 0);
  EXPECT_FALSE(fs::exists("Convert.Tmp/READ.ME"));
  // The pattern *.* must remove files and spare directories, because the inner level needs its own
  // work directory again.
  EXPECT_TRUE(fs::is_directory("Convert.Tmp/Convert.Tmp"));
}

TEST_F(CommandsRun, AMissingArchiverIsReported) {
  // SetUp made no link for pak, so the lookup fails. The status must differ from 0, or
  // CheckConversion would take the step as done.
  EXPECT_EQ(Run(*UnpackCommand(Level::kOuter, KindPak, "FOO.PAK", "FOO")), 127);
  EXPECT_EQ(screen_.text(), "Bad command or file name\n");
}

}  // namespace
