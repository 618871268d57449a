// How an archive's name is completed from a base name on a host whose file
// names have letter case: one rule for the stand-ins that make archives and
// for the converter that looks for what they made.
#pragma once

#include <string>
#include <string_view>

namespace host {
class DirListings;
}

namespace packrat {

/// The name of a new archive: `base` followed by `extension` (".Zip" and the
/// like) in the letter case of the base's last name part: all capitals when
/// that part has no small letter (FOO -> FOO.ZIP, 123 -> 123.ZIP), small
/// letters otherwise (foo -> foo.zip, Foo -> Foo.zip).
std::string NewArchiveName(const std::string& base, std::string_view extension);

/// The existing entry named `base` + `extension` in any letter case: the
/// NewArchiveName form when it exists, otherwise the one entry of the base's
/// directory whose name equals it but for ASCII letter case (the smallest
/// such name in byte order when there are several). "" when there is none.
/// Any kind of entry counts; callers check what it is. With `listings`, the
/// other letter cases are looked up in the directory's listing (read once
/// for all calls) instead of a read of the whole directory each call.
std::string FindArchive(const std::string& base, std::string_view extension,
                        host::DirListings* listings = nullptr);

}  // namespace packrat
