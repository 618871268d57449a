// Scratch directories for tests.
#pragma once

#include <string>

namespace test_support {

/// A fresh directory under /tmp ("/tmp/<tag>.XXXXXX"), mode 0755; "" on
/// failure.
std::string MakeTempDir(const std::string& tag);

/// Removes `path` and everything below it (directory permissions restored
/// first, so that read-only trees a test made go too).
void RemoveTree(const std::string& path);

/// A scratch directory that lives as long as this object.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) : path_(MakeTempDir(tag)) {}
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory's absolute path ("" when it could not be made).
  const std::string& path() const { return path_; }
  /// path() + "/" + `name`.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
