/*
 * Answers letter-case lookups from sorted sets of names held in memory. DirListings turns a path
 * into a device and inode key through Held, which reads a directory on the first question, and
 * passes the question on to that directory's DirListing. There the folded order puts all spellings
 * of a name side by side, so a lookup is one binary search and a short walk.
 */
#include "host/listing.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include "host/ascii.h"
#include "host/errors.h"
#include "host/paths.h"

namespace host {
namespace {

// -1, 0 or 1 as the folded forms of `a` and `b` compare, byte by byte as
// unsigned values.
int CompareFolded(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // A name sorts before its extensions, "ba" before "BAR", so names sharing a folded prefix stay
  // adjacent, as StartingWithIgnoringCase needs.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

bool DirListing::FoldedOrder::operator()(std::string_view a, std::string_view b) const {
  int folded = CompareFolded(a, b);
  // Without the tie-break the set would take "FOO" and "foo" for duplicates and keep just one.
  return folded != 0 ? folded < 0 : a < b;
}

bool DirListing::FoldedOrder::operator()(Probe a, std::string_view b) const {
  return CompareFolded(a.name, b) <= 0;
}

// lower_bound uses this overload: a spelling equal when folded is not before the probe, so the
// search stops at the first, "FOO" among "FOO", "Foo" and "foo".
bool DirListing::FoldedOrder::operator()(std::string_view a, Probe b) const {
  return CompareFolded(a, b.name) < 0;
}

bool DirListing::Read(const std::string& dir, std::string* err) {
  names_.clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    *err = ErrnoMessage("read directory", dir.empty() ? "." : dir);
    return false;
  }
  // readdir returns null both at the end and on an error, and errno alone tells which. It is
  // cleared again after each entry because the insertion may change it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names_.emplace(name);
    errno = 0;
  }
  bool ok = errno == 0;
  if (!ok) {
    *err = ErrnoMessage("read directory", dir.empty() ? "." : dir);
    names_.clear();
  }
  ::closedir(d);
  return ok;
}

std::string DirListing::FindIgnoringCase(std::string_view name) const {
  auto it = names_.lower_bound(FoldedOrder::Probe{name});
  if (it == names_.end() || CompareFolded(*it, name) != 0) return "";
  return *it;
}

std::vector<std::string> DirListing::StartingWithIgnoringCase(std::string_view prefix) const {
  std::vector<std::string> names;
  for (auto it = names_.lower_bound(FoldedOrder::Probe{prefix}); it != names_.end(); ++it) {
    std::string_view name(*it);
    if (name.size() < prefix.size() || !EqualIgnoringCase(name.substr(0, prefix.size()), prefix)) break;
    names.push_back(*it);
  }
  return names;
}

bool DirListing::Contains(std::string_view name) const {
  return names_.find(name) != names_.end();
}

void DirListing::Added(std::string_view name) { names_.emplace(name); }

void DirListing::Removed(std::string_view name) {
  auto it = names_.find(name);
  if (it != names_.end()) names_.erase(it);
}

// The pointer stays valid while other directories are added, as map nodes don't move, but not
// after Forget drops this one. With `read` false, null also means that no listing is held.
DirListing* DirListings::Held(const std::string& dir, bool read) {
  struct stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto it = listings_.find(key);
  if (it != listings_.end()) return &it->second;
  if (!read) return nullptr;
  DirListing listing;
  std::string ignored;
  // Counted before the outcome is known, so a failed read counts too.
  ++reads_;
  if (!listing.Read(dir, &ignored)) return nullptr;  // asked again next time
  return &listings_.emplace(key, std::move(listing)).first->second;
}

std::string DirListings::FindEntryIgnoringCase(const std::string& dir, std::string_view name) {
  DirListing* listing = Held(dir, true);
  if (listing == nullptr) return "";
  for (;;) {
    std::string found = listing->FindIgnoringCase(name);
    if (found.empty()) return "";
    struct stat st;
    // lstat lets a dangling symlink count as an entry. Errors other than ENOENT don't prove the
    // name gone, so it is still returned.
    if (::lstat(JoinPath(dir, found).c_str(), &st) == 0 || errno != ENOENT) return found;
    listing->Removed(found);  // removed by someone else since the read
  }
}

std::vector<std::string> DirListings::StartingWithIgnoringCase(const std::string& dir,
                                                              std::string_view prefix) {
  DirListing* listing = Held(dir, true);
  return listing != nullptr ? listing->StartingWithIgnoringCase(prefix) : std::vector<std::string>{};
}

void DirListings::Added(const std::string& path) {
  // Nothing is read for this: a listing first read later finds the change on disk.
  if (DirListing* listing = Held(DirName(path), false)) {
    listing->Added(LastComponent(path));
  }
}

void DirListings::Removed(const std::string& path) {
  if (DirListing* listing = Held(DirName(path), false)) {
    listing->Removed(LastComponent(path));
  }
}

void DirListings::Forget(const std::string& dir) {
  struct stat st;
  // stat supplies the key, so call this while the directory still exists.
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) == 0) listings_.erase({st.st_dev, st.st_ino});
}

}  // namespace host
