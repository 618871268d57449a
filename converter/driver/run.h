// The conversion run: from the settings that start-up made to the exit code.
// It prepares the work directories and the comment file, lists the old files,
// converts each one through the command interpreter (unpack, the nested step
// with -ALL, pack, clean-out), transfers the date and erases the old file
// when the settings ask and the conversion demonstrably worked, and cleans up.
#pragma once

#include "converter/driver/progress.h"
#include "converter/driver/settings.h"

namespace packrat::archivers {
struct StandinContext;
}

namespace packrat {

class Screen;
class Interpreter;

/// Exit code of a run in which some file was not converted, or not erased
/// although -D asked for it.
inline constexpr int kExitSomeFailed = 1;

/// Runs the conversion in the current directory. Sets SearchPattern once.
/// After the files it ends with the summary line (SummaryLine); without
/// Quiet, each file's "Converting" line carries the progress count on
/// `progress`. Returns 0 when every listed file was converted (or there was
/// none), 1 when some file was not; a fatal I/O stop ends the program
/// instead of returning. New archives' names are completed from the
/// listings of `standins` (the run's own when it or they are nullptr), which
/// the in-process stand-ins share: each directory is read once, and what the
/// run makes and erases is entered into them. The run sets their scratch
/// directory to one of its own for each level of commands.
int ConvertRun(RunSettings& settings, Screen& screen, Interpreter& interpreter,
               ProgressDisplay progress = {}, archivers::StandinContext* standins = nullptr);

}  // namespace packrat
