// Letter-case lookups without a directory read each: a directory's names are
// read once and answer "is there an entry of this name in any ASCII letter
// case, and how is it spelt" from memory. The caller keeps a listing current
// by telling it what it made, renamed and erased itself; an entry that
// someone else makes afterwards in another letter case is not seen (one that
// someone else removes is noticed, as each answer is confirmed with lstat).
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host {

/// The names of one directory, ordered by their ASCII-folded form.
class DirListing {
 public:
  /// Reads every name of the directory `dir` ("" for the current one) once,
  /// replacing what was held. false with `*err` the error line when it
  /// cannot be opened or read (the listing is then empty).
  bool Read(const std::string& dir, std::string* err);

  /// The listed name that equals `name` but for ASCII letter case, the
  /// smallest in byte order when there are several; "" when there is none.
  std::string FindIgnoringCase(std::string_view name) const;

  /// The listed names that begin with `prefix` but for ASCII letter case,
  /// in the listing's order (by folded form).
  std::vector<std::string> StartingWithIgnoringCase(std::string_view prefix) const;

  /// Whether exactly `name` is listed.
  bool Contains(std::string_view name) const;

  /// The caller made the entry `name` (or renamed another to it).
  void Added(std::string_view name);
  /// The caller removed the entry `name` (or renamed it away).
  void Removed(std::string_view name);

  /// The number of names held.
  size_t size() const { return names_.size(); }

 private:
  // Folded bytes first, the bytes themselves on a tie; a probe of the folded
  // form alone sorts before every spelling of it.
  struct FoldedOrder {
    using is_transparent = void;
    struct Probe {
      std::string_view name;
    };
    bool operator()(std::string_view a, std::string_view b) const;
    bool operator()(Probe a, std::string_view b) const;
    bool operator()(std::string_view a, Probe b) const;
  };
  std::set<std::string, FoldedOrder> names_;
};

/// The listings of the directories a run looks into, each read when first
/// asked about and kept by the directory's device and inode, so that the
/// same answer is found whatever the current directory and however the
/// directory is named.
class DirListings {
 public:
  /// The entry of directory `dir` ("" for the current one) that equals
  /// `name` but for ASCII letter case, the smallest in byte order when there
  /// are several, as FindEntryIgnoringCase gives it but from the listing; an
  /// answer that is gone from the disk is dropped and the next one taken.
  /// "" when there is none or `dir` cannot be read.
  std::string FindEntryIgnoringCase(const std::string& dir, std::string_view name);

  /// The entries of directory `dir` that begin with `prefix` but for ASCII
  /// letter case, from its listing (read on first use; what someone else
  /// removed since may still be among them). Empty when `dir` cannot be read.
  std::vector<std::string> StartingWithIgnoringCase(const std::string& dir, std::string_view prefix);

  /// The caller made `path` (an entry of some directory, "/" separated): the
  /// listing of its directory, when one is held, gains it.
  void Added(const std::string& path);
  /// The caller removed `path`: the listing of its directory, when one is
  /// held, loses it.
  void Removed(const std::string& path);
  /// Drops the listing of `dir` (its entries changed wholesale, or it is
  /// about to be removed); the next question reads it again.
  void Forget(const std::string& dir);

  /// The number of directory reads made so far.
  int reads() const { return reads_; }

 private:
  DirListing* Held(const std::string& dir, bool read);
  std::map<std::pair<dev_t, ino_t>, DirListing> listings_;
  int reads_ = 0;
};

}  // namespace host
