// What the fault and hostile-name tests share: running the built programs
// (optionally under prlimit or setpriv) with a plain environment, making old
// archives with the back-ends and with a tiny ZIP writer, reading archives
// back with an independent reader (unar) down through inner archives, the
// "nothing lost" check, and the counts for the reliability report.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace faults {

/// Where the programs under test are.
std::string PackratPath();
std::string LstupPath();

/// A member's bytes and modification time (whole seconds).
struct Member {
  std::string data;
  time_t mtime = 0;
  bool operator==(const Member&) const = default;
};
/// Members by path inside the archive; an inner archive is replaced by its
/// own members under "<its name less extension>/".
using Members = std::map<std::string, Member>;

using test_support::Options;
using test_support::RemoveTree;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;

/// 2000-01-01 00:00 UTC, the time most test members carry.
inline constexpr time_t kY2k = 946684800;

/// True when the back-ends that make and read the test archives (arc, unar
/// and zip) are all installed in /usr/bin.
bool BackEndsInstalled();

/// A fresh directory under /tmp ("/tmp/faults_<tag>.XXXXXX"), mode 0755.
inline std::string MakeTempDir(const std::string& tag) { return test_support::MakeTempDir("faults_" + tag); }

/// A fresh directory MakeTempDir(`tag`) holding copies of the files of the
/// directory `from` (a suite's template collection).
std::string CopyOfDir(const std::string& from, const std::string& tag);

/// The bytes of a file ("" when it cannot be read).
using test_support::Slurp;
/// Writes `bytes` to `path` and, when `mtime` is not 0, gives it that time.
void WriteFile(const std::string& path, const std::string& bytes, time_t mtime = 0);

/// `n` bytes of reproducible noise that does not compress.
std::string Noise(size_t n, unsigned seed);

/// Makes the ARC `archive` (absolute path) with arc from the files `members`
/// (written with their times into a scratch directory first). false with
/// `*err` set when arc fails.
bool MakeArc(const std::string& archive, const std::map<std::string, Member>& members,
             std::string* err);
/// The same with zip -X.
bool MakeZipWithZip(const std::string& archive, const std::map<std::string, Member>& members,
                    std::string* err);
/// The same with the build tree's ZOO stand-in (our writer).
bool MakeZoo(const std::string& archive, const std::map<std::string, Member>& members,
             std::string* err);

/// Makes a collection of `count` ARC files F00.ARC, F01.ARC, ... in `dir`:
/// the i-th holds README.TXT ("Archive <i><readme_tail>", kY2k) and DATA.BIN
/// (Noise(data_base + data_step * i, i), kY2k + 2 * i). false with `*err`
/// set at the first that arc fails on.
bool MakeArcCollection(const std::string& dir, int count, const std::string& readme_tail, size_t data_base,
                       size_t data_step, std::string* err);

/// A ZIP written byte by byte: stored members with exactly these names (any
/// bytes but NUL, "../x" and "/abs/x" included), DOS time of `mtime`.
std::string TinyZip(const std::vector<std::pair<std::string, Member>>& members);

/// Reads `archive` with unar into a scratch directory; inner archives (.ARC,
/// .ZIP, .ZOO, .PAK in any letter case) are read the same way and replaced
/// by their members. Returns false when unar fails on the outer archive.
bool ReadArchive(const std::string& archive, Members* members, std::string* err);

/// One old file of a collection as it was before the run.
struct Original {
  std::string name;     ///< file name in the collection directory
  std::string bytes;    ///< the whole file
  Members members;      ///< as ReadArchive gave them (empty for a damaged one)
};

/// Records every regular file of `dir` whose name ends in one of `exts`
/// (letter case ignored), reading each one's members.
std::vector<Original> Snapshot(const std::string& dir, const std::vector<std::string>& exts);

/// A suite's template collection: the fresh directory MakeTempDir(`tag`) in
/// `*dir`, holding MakeArcCollection's files, and their snapshot in
/// `*originals`. false with `*err` set when arc fails.
bool MakeArcTemplate(const std::string& tag, int count, const std::string& readme_tail, size_t data_base,
                     size_t data_step, std::string* dir, std::vector<Original>* originals, std::string* err);

/// The originals whose members can no longer be had: neither the old file is
/// there with its old bytes, nor is there a file `<base><ext>` (any letter
/// case of ext, one of `new_exts`) in `dir` whose members equal the old ones.
/// Each lost one is described in `*why`.
std::vector<std::string> Lost(const std::string& dir, const std::vector<Original>& originals,
                              const std::vector<std::string>& new_exts, std::string* why);

/// Every path below `root` (relative, directories with a trailing '/') with
/// its size and modification time, for a before/after comparison.
std::map<std::string, std::string> TreeState(const std::string& root);

/// Adds `n` to `key` in the reliability report: appends "key n" to the file
/// that PACKRAT_RELIABILITY_REPORT names (nothing when it is unset).
void Count(const std::string& key, long n);

/// The unprivileged user and group that permission cases run as.
inline constexpr uid_t kNobody = 65534;
/// Changes the owner of `path` and everything below it to kNobody.
void GiveToNobody(const std::string& path);
/// The setpriv prefix that runs a program as user and group `uid`, with no
/// supplementary groups.
std::vector<std::string> AsUser(uid_t uid);
/// The setpriv prefix that runs a program as kNobody.
inline std::vector<std::string> AsNobody() { return AsUser(kNobody); }

}  // namespace faults
