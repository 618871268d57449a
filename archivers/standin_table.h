// The seven stand-ins in one table: the name each is started under, the
// archive format and extension it works on, the command words it takes and
// its usage text. The stand-in program parses by it, the converter's start-up
// runs the same names in-process, and the build makes one link per name
// (CMake's list is held against this table by a test).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace packrat::archivers {

/// The archive formats behind the stand-ins (PAK is ARC's format).
enum class Format { kArc, kZip, kZoo };

/// One stand-in: its name and what it takes.
struct StandinSpec {
  std::string_view name;         ///< as started, in small letters
  Format format;
  std::string_view extension;    ///< ".Arc" and the like, completed by names.h
  std::string_view unpack_verb;  ///< "-r", "x", ...; "" when it does not unpack
  std::string_view pack_verb;    ///< "a", "-add", ...; "" when it does not pack
  bool comment_verb;             ///< pack_verb + "x" takes a comment and drops it (ARC)
  bool zip_options;              ///< PKZIP's -z, -eaN, -ebN, -eN and -o before BASE
  std::string_view usage;        ///< the forms it takes, for its usage line
};

/// Every stand-in, in the order the build lists them.
inline constexpr StandinSpec kStandins[] = {
    {"pkxarc", Format::kArc, ".Arc", "-r", "", false, false, "pkxarc -r BASE DIR"},
    {"pkunpak", Format::kArc, ".Arc", "-r", "", false, false, "pkunpak -r BASE DIR"},
    {"pkarc", Format::kArc, ".Arc", "", "a", true, false, "pkarc a[x] BASE DIR/*.*"},
    {"pkpak", Format::kArc, ".Arc", "", "a", true, false, "pkpak a[x] BASE DIR/*.*"},
    {"pkzip", Format::kZip, ".Zip", "-r", "-a", false, true,
     "pkzip -r BASE DIR | pkzip -a [-z] [-eaN] [-ebN] [-eN] [-o] BASE DIR/*.*"},
    {"zoo", Format::kZoo, ".Zoo", "-extract", "-add", false, false,
     "zoo -extract BASE DIR | zoo -add BASE DIR/*.*"},
    {"pak", Format::kArc, ".Pak", "x", "a", false, false, "pak x BASE DIR | pak a BASE DIR/*.*"},
};

/// The stand-in called `name` (letter case ignored), or nullptr.
const StandinSpec* FindStandin(std::string_view name);

/// The names of kStandins, in its order.
std::vector<std::string> StandinNames();

}  // namespace packrat::archivers
