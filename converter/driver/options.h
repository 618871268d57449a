// The converter's command line and its usage screen: the arguments as the
// host hands them over, the fixed option table that applies them to the run
// settings, and the screen shown when no argument is given.
#pragma once

#include <string>
#include <vector>

#include "converter/driver/settings.h"

namespace packrat {

class Screen;

/// The arguments argv[1..argc-1], each element as it stands (a blank inside
/// one stays inside it); elements that are empty or hold nothing but blanks
/// (bytes 1 to 32: blanks, tabs, line ends) are dropped, as they are no
/// argument.
std::vector<std::string> ArgumentsOf(int argc, char** argv);

/// Applies `args` left to right to `settings`: each argument, upper-cased, is
/// compared with every exact entry of the option table in order, then with
/// the "-ONLY" and "-FOR" prefixes, and with "-J" followed by a count or
/// nothing (JobsFrom; "-J0", "-Jx" are unknown). Unrecognised arguments change nothing;
/// there is no failure. When `unknown` is given, each unrecognised argument
/// is appended to it as typed, in order.
void ParseOptions(const std::vector<std::string>& args, RunSettings* settings,
                  std::vector<std::string>* unknown = nullptr);

/// The words of the fixed option table, upper case, in comparison order,
/// followed by the prefixes that name an explicit pattern ("-ONLY", "-FOR")
/// and the one of the number of files at once ("-J").
/// For the manual page's check; the parser itself uses the table directly.
std::vector<std::string> AcceptedOptionWords();

/// Clears `screen` and writes the 24 rows of the usage screen, leaving the
/// cursor at the start of the next row in colour 7.
void ShowUsage(Screen& screen);

}  // namespace packrat
