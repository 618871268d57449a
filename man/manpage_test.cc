// The manual pages render without a warning, and packrat(1) lists exactly the
// spellings that the converter's option table accepts.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/driver/options.h"
#include "converter/driver/startup.h"
#include "host/process.h"
#include "host/unique_fd.h"
#include "tests/support/files.h"

namespace packrat {
namespace {

// Checks the manual pages in two ways: by running the real formatters and demanding a silent
// standard error, and by searching the raw roff source. RunForWarnings serves the first; for the
// second, Section cuts one section out of a page and ListedOptions picks the option spellings from
// it, to be compared with what the converter's own functions return. The tests share no state, and
// each reads the pages afresh. A page added to this array gets the rendering and version checks,
// but its sections are checked only once it has rows in the table of cases.
const char* const kPages[] = {"packrat.1", "lstup.1"};

using test_support::Slurp;

// PACKRAT_SOURCE_DIR must be a string literal macro, since it is joined to "/man/" by literal
// concatenation.
std::string PagePath(const std::string& page) { return PACKRAT_SOURCE_DIR "/man/" + page; }

// Runs `argv` with output to /dev/null; returns its status and what it wrote
// on standard error.
int RunForWarnings(const std::vector<std::string>& argv, std::string* warnings) {
  char tmpl[] = "/tmp/manpage_test.XXXXXX";
  host::UniqueFd err(mkstemp(tmpl));
  // The name goes at once, but the open descriptor keeps the file alive until `err` closes, so no
  // return path leaves a temporary file behind.
  unlink(tmpl);
  host::UniqueFd null(open("/dev/null", O_RDWR));
  host::SpawnSpec spec;
  spec.path = host::FindProgram(argv[0], host::AbsolutePathDirs(getenv("PATH")), false);
  if (spec.path.empty()) {
    *warnings = "'" + argv[0] + "' is not installed (make deps installs it)";
    // 127 is the shell's status for a command not found. It differs from the 0 the callers expect,
    // so a missing groff fails the test rather than skipping it.
    return 127;
  }
  spec.argv = argv;
  spec.stdin_fd = null.get();
  spec.stdout_fd = null.get();
  spec.stderr_fd = err.get();
  std::string error;
  int status = host::RunAndWait(spec, &error, 60000);
  warnings->assign(8192, '\0');
  // The child's writes move the file offset that both descriptors share, so the text is read from
  // offset 0 explicitly. At most the first 8192 bytes are kept; an empty file or a failed read
  // gives an empty string.
  ssize_t n = pread(err.get(), warnings->data(), warnings->size(), 0);
  warnings->resize(n > 0 ? static_cast<size_t>(n) : 0);
  *warnings += error;
  return status;
}

TEST(ManPage, RendersWithoutWarnings) {
  for (const char* page : kPages) {
    std::string warnings;
    // -ww turns on all of groff's warnings. The status and the text are checked separately because
    // groff can warn and still exit with 0.
    EXPECT_EQ(RunForWarnings({"groff", "-ww", "-man", "-Tutf8", PagePath(page)}, &warnings), 0)
        << page;
    EXPECT_EQ(warnings, "") << page;
    std::string man_path = host::FindProgram("man", host::AbsolutePathDirs(getenv("PATH")), false);
    // Unlike groff, man is optional: without it this second rendering is skipped. Passing cat as
    // the pager keeps man from waiting for a key.
    if (!man_path.empty()) {
      EXPECT_EQ(RunForWarnings({"man", "--warnings", "-l", "-P", "cat", PagePath(page)}, &warnings),
                0)
          << page;
      EXPECT_EQ(warnings, "") << page;
    }
  }
}

// The text of section `name` (from its .SH line to the next one).
std::string Section(const std::string& page, const std::string& name) {
  // The heading must fill its line exactly and follow a line feed, so a longer heading that merely
  // begins with `name` does not match.
  size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  // Skips the five characters of "\n.SH ", the name and its line feed: for OPTIONS that is 5 + 7 +
  // 1 = 13, which lands on the first character of the section's body.
  start += 5 + name.size() + 1;
  size_t end = page.find("\n.SH ", start);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The option spellings of the tag lines (the line after each .TP) of the
// OPTIONS section, with roff's "\-" read as "-".
std::vector<std::string> ListedOptions(const std::string& page) {
  std::vector<std::string> listed;
  std::istringstream lines(Section(page, "OPTIONS"));
  std::string line;
  bool tag = false;
  static const std::regex kWord("(--?|/)[A-Za-z0-9?]+");
  while (std::getline(lines, line)) {
    if (tag) {
      std::string plain = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      // A font change becomes a space, not nothing, so that text after it cannot run into the
      // option: `\fB\-sd\fRdir` turns into " -sd dir" and yields "-sd", not "-sddir".
      plain = std::regex_replace(plain, std::regex(R"(\\f[A-Z])"), " ");
      for (std::sregex_iterator it(plain.begin(), plain.end(), kWord), end; it != end; ++it) {
        listed.push_back(it->str());
      }
    }
    // Set after the line has been handled, so it applies to the next line only; option-like words
    // in the description below a tag are not collected.
    tag = line == ".TP";
  }
  return listed;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char above 127 can be;
  // hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ManPage, PackratListsEveryAcceptedSpellingAndNothingElse) {
  std::vector<std::string> listed = ListedOptions(Slurp(PagePath("packrat.1")));
  // An empty list means the section or its tags were not found; stopping here gives one clear
  // failure instead of one for each accepted word.
  ASSERT_FALSE(listed.empty());
  std::set<std::string> on_page;   // upper-cased: the parser ignores letter case
  std::set<std::string> host_words;
  std::vector<std::string> host = HostWords();
  const std::set<std::string> host_set(host.begin(), host.end());
  for (const std::string& word : listed) {
    // These words keep their letter case and must equal HostWords() exactly. Every "--" word lands
    // here even if the converter does not know it, so a stray one on the page fails the last
    // comparison.
    if (word.starts_with("--") || host_set.contains(word)) {
      host_words.insert(word);
    } else {
      on_page.insert(Upper(word));
    }
  }
  std::vector<std::string> accepted_words = AcceptedOptionWords();
  // The page's words were upper-cased above, so this comparison relies on AcceptedOptionWords()
  // returning upper-case spellings.
  std::set<std::string> accepted(accepted_words.begin(), accepted_words.end());
  for (const std::string& word : accepted) EXPECT_TRUE(on_page.contains(word)) << word << " missing";
  for (const std::string& word : on_page) {
    EXPECT_TRUE(accepted.contains(word)) << word << " is listed but not accepted";
  }
  // The words answered before the option table, as the converter lists them.
  EXPECT_EQ(host_words, host_set);
}

TEST(ManPage, UsageScreenSpellingsAreListedAsTheScreenShowsThem) {
  std::vector<std::string> listed = ListedOptions(Slurp(PagePath("packrat.1")));
  // No upper-casing here, unlike in the test before: "-tzoo" on the page would not satisfy a
  // search for "-TZOO".
  std::set<std::string> on_page(listed.begin(), listed.end());
  for (const char* word : {"-fpkzip", "-tzoo", "-for", "-ONLY", "-A", "-FZ", "-TZIP", "-sd"}) {
    EXPECT_TRUE(on_page.contains(word)) << word;
  }
}

TEST(ManPage, CarriesTheSectionsAndNamesAUserLooksFor) {
  struct Case {
    const char* page;
    const char* section;
    // Searched for in the roff source, not in rendered text, so a hyphen the page writes as `\-`
    // must be written that way here too, with the backslash doubled for C++.
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"packrat.1", "ENVIRONMENT", {"PACKRAT", "PACKRAT_ARCHIVERS", "NO_COLOR"}},
      {"packrat.1", "FILES", {"Convert.Tmp", "RatNotes.Tmp", "libexec/packrat"}},
      {"packrat.1", "EXIT STATUS", {".B 0", ".B 1", "Runtime error"}},
      {"packrat.1", "SAFETY", {"NOT converted", "NOT deleted", "read-only", "exists already"}},
      {"packrat.1", "EXAMPLES", {"Found 2 files to convert."}},
      {"packrat.1", "SYNOPSIS", {"\\-\\-help", "\\-\\-version"}},
      {"lstup.1", "OPTIONS", {"\\-\\-help", "\\-\\-version"}},
      {"lstup.1", "FILES", {"DLINDEX.BBS", "DLINDEX.BAK", "LSTUPBAT"}},
      {"lstup.1", "EXIT STATUS", {".B 0", ".B 255"}},
      {"lstup.1", "EXAMPLES", {"LSTUP: Calling LSTUPBAT"}},
      {"packrat.1", "WILDCARDS", {"FILE?.TXT", "M???.ARC", "????????.ARC", "*1.TXT", "TOP.A*C", "*.*"}},
      {"packrat.1", "DESCRIPTION", {"unknown option", "nothing converted"}},
      {"packrat.1", "DRY RUN", {"\\-\\-dry\\-run", "Would convert:", "nothing changed", "inner archives not listed"}},
      {"packrat.1", "SCREEN", {"see the NOT lines above", "[3/40]", "Runtime error"}},
      {"lstup.1", "ENTRIES", {"columns 1 to 12", "columns 13 to 21", "columns 26 and 29",
                              "GAMES.ARC       98765  03\\-15\\-89"}},
  };
  for (const Case& c : cases) {
    std::string section = Section(Slurp(PagePath(c.page)), c.section);
    // Section returns an empty string for a heading it cannot find; this check reports that by
    // name before the searches below fail as well.
    EXPECT_NE(section, "") << c.page << ": no section " << c.section;
    for (const std::string& name : c.names) {
      EXPECT_NE(section.find(name), std::string::npos) << c.page << " " << c.section << ": " << name;
    }
  }
}

TEST(ManPage, HeaderNamesTheProgramsVersion) {
  // VersionLine() is "packrat X.Y.Z": both pages' headers carry the same.
  for (const char* page : kPages) {
    std::string text = Slurp(PagePath(page));
    // Named first: a literal prepended to a temporary string gives GCC 12 a
    // false -Wrestrict at -O3.
    const std::string version = VersionLine();
    // The surrounding quotes make the version a whole roff argument: a page with "packrat 1.2.30"
    // would not pass for version 1.2.3.
    EXPECT_NE(text.find("\"" + version + "\""), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace packrat
