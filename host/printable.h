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

/// As Printable, but a tab passes as it is: it only moves the cursor to the
/// next tab stop. For an archiver's own output, which lines up its columns
/// with tabs.
std::string PrintableKeepingTabs(std::string_view text);

/// Printable(text) between single quotes: the subject of an error line.
std::string QuotedPrintable(std::string_view text);

}  // namespace host
