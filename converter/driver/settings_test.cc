/*
 * Checks how the run settings get their defaults, feeding made-up environments through SetDefaults
 * and comparing single fields of the result. Two helpers turn a list of "NAME=value" strings into
 * the pointer array that SetDefaults takes, so the table cases need not touch the process
 * environment. The remaining tests call the functions directly, for a null environment, for fields
 * that already hold values, and for the pattern of each kind.
 */
#include "converter/driver/settings.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace packrat {
namespace {

// Runs SetDefaults on the entries given (a null-terminated copy).
RunSettings DefaultsFrom(std::vector<std::string> entries) {
  // The pointers lead into the strings of `entries`, so that vector must not change or go away
  // before SetDefaults returns. Comment owns its text, so the result outlives both.
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  RunSettings s;
  SetDefaults(&s, envp.data());
  return s;
}

std::string CommentFrom(std::vector<std::string> entries) {
  return DefaultsFrom(std::move(entries)).Comment;
}

// A value that is no count makes JobsFrom return 0, which SetDefaults turns into 1. The long
// number is clamped after each digit: 1, 10, 100, then 1000 becomes 256 and stays there.
TEST(SetDefaults, JobsFromThePackratJobsEntry) {
  struct {
    std::vector<std::string> env;
    int jobs;
  } cases[] = {
      {{}, 1},
      {{"PACKRAT_JOBS="}, 1},  // empty is unset, not "every CPU"
      {{"PACKRAT_JOBS=4"}, 4},
      {{"PACKRAT_JOBS=0004"}, 4},
      {{"PACKRAT_JOBS=100000000000000000000"}, kJobsMax},
      {{"PACKRAT_JOBS=0"}, 1},
      {{"PACKRAT_JOBS=-2"}, 1},
      {{"PACKRAT_JOBS=4 "}, 1},
      {{"PACKRAT_JOBS=all"}, 1},
      {{"packrat_jobs=4"}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultsFrom(c.env).Jobs, c.jobs) << (c.env.empty() ? "unset" : c.env[0]);
  }
  // The CPU count depends on the machine, so the expected value is worked out here with the same
  // limits, 1 to kJobsMax.
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(JobsFrom(""), cpus > kJobsMax ? kJobsMax : (cpus < 1 ? 1 : cpus));
}

// The limit counts bytes: 44 letters and a two-byte character make 46, and cutting at 45 would
// split the character, so 44 remain.
TEST(SetDefaults, CommentFromThePackratEntry) {
  const std::string a45(45, 'a');
  const std::string e_acute = "\xc3\xa9";
  struct {
    const char* what;
    std::vector<std::string> env;
    std::string comment;
  } cases[] = {
      {"unset", {"PATH=/bin", "HOME=/root"}, ""},
      {"empty environment", {}, ""},
      {"empty value", {"PACKRAT="}, ""},
      {"plain value", {"HOME=/root", "PACKRAT=Converted by the board"}, "Converted by the board"},
      {"blanks kept", {"PACKRAT=  two  blanks  "}, "  two  blanks  "},
      {"longer than 45", {"PACKRAT=" + a45 + "bcdefghij"}, a45},
      {"exactly 45", {"PACKRAT=" + a45}, a45},
      {"equals sign in the value", {"PACKRAT=a=b==c"}, "a=b==c"},
      {"name only begins with PACKRAT", {"PACKRATX=no"}, ""},
      {"PACKRATX before PACKRAT", {"PACKRATX=no", "PACKRAT=yes"}, "yes"},
      {"name only ends with PACKRAT", {"XPACKRAT=no"}, ""},
      {"name compared as stored", {"packrat=no", "Packrat=no"}, ""},
      {"first matching entry wins", {"PACKRAT=one", "PACKRAT=two"}, "one"},
      {"entry without equals sign", {"PACKRAT", "PACKRAT=later"}, "later"},
      // The cut never leaves half a UTF-8 character behind ...
      {"cut inside a character", {"PACKRAT=" + std::string(44, 'a') + e_acute}, std::string(44, 'a')},
      {"character ends at the cut", {"PACKRAT=" + std::string(43, 'a') + e_acute + "x"},
       std::string(43, 'a') + e_acute},
      {"cut before a character", {"PACKRAT=" + a45 + e_acute}, a45},
      // ... but bytes that are not UTF-8 are cut where they stand.
      {"latin-1 bytes", {"PACKRAT=" + std::string(44, 'a') + "\xe9\xe9"},
       std::string(44, 'a') + "\xe9"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommentFrom(c.env), c.comment) << c.what;
}

TEST(SetDefaults, NullEnvironmentGivesNoComment) {
  RunSettings s;
  // A value set beforehand shows that the field is overwritten, not merely left empty.
  s.Comment = "stale";
  SetDefaults(&s, nullptr);
  EXPECT_EQ(s.Comment, "");
}

TEST(SetDefaults, ResetsEveryOptionField) {
  RunSettings s;
  // Each value differs from its default, so a skipped reset shows up below.
  s.DeleteOld = s.ConvertInner = s.Quiet = s.ZipDateNewest = s.KeepDate = s.OnlyGiven = true;
  s.FromKind = KindAscii;
  s.ToKind = KindPak;
  s.LevelAny = s.LevelAscii = s.LevelBinary = "3";
  s.OnlyPattern = "*.txt";
  s.SearchPattern = "*.zoo";
  SetDefaults(&s, nullptr);
  EXPECT_FALSE(s.DeleteOld || s.ConvertInner || s.Quiet || s.ZipDateNewest || s.KeepDate ||
               s.OnlyGiven);
  EXPECT_EQ(s.FromKind, KindPkArc);
  EXPECT_EQ(s.ToKind, KindPkZip);
  // The joined string is empty only if all four parts are.
  EXPECT_EQ(s.LevelAny + s.LevelAscii + s.LevelBinary + s.OnlyPattern, "");
  EXPECT_EQ(s.SearchPattern, "*.zoo");  // the run's to derive
}

TEST(KindSearchPattern, OnePatternPerFromKind) {
  // Two kinds share "*.arc", so a pattern alone does not identify its kind.
  EXPECT_EQ(KindSearchPattern(KindPkArc), "*.arc");
  EXPECT_EQ(KindSearchPattern(KindPkPak), "*.arc");
  EXPECT_EQ(KindSearchPattern(KindZoo), "*.zoo");
  EXPECT_EQ(KindSearchPattern(KindPkZip), "*.zip");
  EXPECT_EQ(KindSearchPattern(KindPak), "*.pak");
  EXPECT_EQ(KindSearchPattern(KindAscii), "*.*");
}

}  // namespace
}  // namespace packrat
