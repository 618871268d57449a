#include "archivers/members.h"

#include <fcntl.h>
#include <unistd.h>

#include "archivers/zoo_glue.h"
#include "host/errors.h"
#include "host/unique_fd.h"
#include "host/whole_file.h"

namespace packrat::archivers {
namespace {

// A ZOO archive is checked by its head here and read whole by the ZOO library.
bool ListZooMembers(const std::string& path, std::vector<Member>* members, std::string* err) {
  host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    *err = host::ErrnoMessage("open", path);
    return false;
  }
  std::string head(64, '\0');
  ssize_t n = ::read(fd.get(), head.data(), head.size());
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (!LooksLikeZoo(head)) {
    *err = "not a ZOO archive";
    return false;
  }
  return ListZoo(path, members, err);
}

}  // namespace

bool ListMembers(Format format, const std::string& path, std::vector<Member>* members,
                 std::string* err, std::string* data) {
  if (format == Format::kZoo) return ListZooMembers(path, members, err);
  std::string bytes;
  if (data == nullptr) data = &bytes;
  if (!host::ReadWholeFile(path, data, err)) return false;
  return format == Format::kZip ? ListZip(*data, members, err) : ListArc(*data, members, err);
}

}  // namespace packrat::archivers
