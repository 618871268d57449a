// Stands in for zoo_glue.cc in a build without the ZOO library.
#include "archivers/zoo_glue.h"

namespace packrat::archivers {
namespace {
constexpr const char* kMissing = "ZOO support is not built into this program";
}

bool ListZoo(const std::string&, std::vector<Member>*, std::string* err) {
  *err = kMissing;
  return false;
}

ZooExtract ExtractZoo(const std::string&, const std::string&, std::string* err) {
  *err = kMissing;
  return ZooExtract::kFailed;
}

bool AddToZoo(const std::string&, const std::string&, const std::vector<std::string>&,
              std::string* err) {
  *err = kMissing;
  return false;
}

}  // namespace packrat::archivers
