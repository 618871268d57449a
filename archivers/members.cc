/*
 * Picks the directory reader for the archive's format and passes its result through; only ZOO data
 * is first tested by its opening bytes, up to 64 of them.
 */
#include "archivers/members.h"

#include "archivers/zoo_glue.h"

namespace packrat::archivers {

bool ListMembers(Format format, std::string_view data, std::vector<Member>* members,
                 std::string* err) {
  switch (format) {
    case Format::kZip: return ListZip(data, members, err);
    case Format::kZoo:
      if (!LooksLikeZoo(data.substr(0, 64))) {
        *err = "not a ZOO archive";
        return false;
      }
      return ListZoo(data, members, err);
    case Format::kArc: break;
  }
  return ListArc(data, members, err);
}

}  // namespace packrat::archivers
