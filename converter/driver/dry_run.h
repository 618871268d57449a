// The dry run (-N, --dry-run): the run's search and its decisions for every
// found file, shown without running anything. No work directory, no comment
// file, no archiver: nothing in the directory is created, changed or erased.
// With -ALL it lists the inner archives that an archive's own directory
// shows (ARC, PAK and ZIP through their headers, ZOO through its reader),
// which the run would convert one level deep.
#pragma once

#include "converter/driver/settings.h"

namespace packrat {

class Screen;

/// Shows, for the current directory, what ConvertRun would do with
/// `settings` (SearchPattern is derived as the run derives it): the comment
/// line, the count line (or "No such File!"), for each found file the new
/// archive's name and whether it would be converted and erased or why it
/// would be kept, and the summary line. Foreign work files stop it as they
/// stop the run. Returns 0 when every found file would be converted (and
/// erased with -D), 1 when some would be kept.
int DryRun(RunSettings& settings, Screen& screen);

}  // namespace packrat
