// The one shape of our own error lines: what failed first, its subject
// quoted, then the host's cause.
#pragma once

#include <errno.h>

#include <string>
#include <string_view>

namespace host {

/// The host's text for errno value `err` ("Permission denied").
std::string ErrorText(int err);

/// "cannot <what> '<subject>': <ErrorText(err)>"; `err` defaults to the
/// current errno. The subject is quoted as given: callers that show it on a
/// terminal escape it first.
std::string ErrnoMessage(std::string_view what, std::string_view subject, int err = errno);

}  // namespace host
