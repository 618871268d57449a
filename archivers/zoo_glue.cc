/*
 * Passes listing, extraction and adding through to the ZOO library, translating its structs and
 * result codes into this namespace's types. Error text comes from the library through `err`.
 */
#include "archivers/zoo_glue.h"

#include "archivers/zoo.h"
#include "host/paths.h"

namespace packrat::archivers {

bool ListZoo(std::string_view data, std::vector<Member>* members, std::string* err) {
  std::vector<zoo::MemberInfo> infos;
  if (!zoo::ListArchiveFromMemory(data, &infos, err)) return false;
  // Cleared only once the listing has succeeded, so a failure leaves the caller's list as it was.
  members->clear();
  for (const zoo::MemberInfo& info : infos) {
    Member m;
    m.name = info.name;
    m.size = info.size;
    m.method = info.method;
    m.mtime = info.mtime;
    members->push_back(std::move(m));
  }
  return true;
}

ZooExtract ExtractZoo(const std::string& archive, const std::string& dir, std::string* err) {
  switch (zoo::ExtractAll(archive, dir, err)) {
    case zoo::ExtractResult::kOk:
      return ZooExtract::kOk;
    case zoo::ExtractResult::kUnsupportedMethod:
      // By zoo.h this also covers members over 256 MiB, and nothing has been written to `dir` yet.
      return ZooExtract::kNeedsOtherReader;
    case zoo::ExtractResult::kFailed:
      break;
  }
  return ZooExtract::kFailed;
}

bool AddToZoo(const std::string& archive, std::string_view old_bytes,
              const zoo::FileAttributes& attributes, const std::string& dir,
              const std::vector<std::string>& names, std::string* err) {
  std::vector<zoo::InputFile> files;
  // With name "a/b", the file is read from below `dir` but stored as "a/b".
  for (const std::string& name : names) files.push_back({host::JoinPath(dir, name), name});
  return zoo::AddFilesOver(archive, old_bytes, attributes, files, err);
}

}  // namespace packrat::archivers
