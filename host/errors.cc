/*
 * Builds error lines by plain appending: ErrnoMessage("open", "a", ENOENT) begins with "cannot
 * open 'a': ".
 */
#include "host/errors.h"

#include <string.h>

namespace host {

std::string ErrorText(int err) { return ::strerror(err); }

std::string ErrnoMessage(std::string_view what, std::string_view subject, int err) {
  std::string line = "cannot ";
  line += what;
  line += " '";
  line += subject;
  line += "': ";
  line += ErrorText(err);
  return line;
}

}  // namespace host
