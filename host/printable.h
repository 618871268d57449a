// Bytes from names and lists shown on a terminal without being obeyed.
#pragma once

#include <string>
#include <string_view>

namespace host {

/// `text` with control characters shown, not obeyed: C0 controls and DEL as
/// caret notation (ESC is "^["), UTF-8 encoded C1 controls as "\x9b" and the
/// like. For names, comments and list lines, never for the system's own
/// texts.
std::string Printable(std::string_view text);

}  // namespace host
