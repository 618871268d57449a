// The list update run: in the current directory, keep the download list
// DLINDEX.BBS as the backup DLINDEX.BAK, write the new list line by line,
// run the board keeper's LSTUPBAT (found along PATH) for every ARC entry and
// enter the ZIP name and size where the ZIP file exists afterwards.
//
// One run at a time in a directory (run_lock.h). The backup is a copy of
// the list of the run's own, forced to the disk before anything else, and
// the old list is read from it; the new list is written under a unique
// temporary name and takes the list's name only when it is whole on the
// disk and still the file this run wrote: DLINDEX.BBS holds the old list or
// the new one, whole, at every moment, with the old list's mode. Whatever
// follows a Ctrl-Z in the list is carried over unread. An interrupt ends the
// run cleanly (interrupts.h). Progress, log lines and messages go to
// standard output, which is flushed before each batch command; names and
// list lines in the log are shown with their control characters escaped.
#pragma once

namespace lstup {

/// The exit code after every failure that stops the run.
inline constexpr int kFailureExit = 255;

/// Runs the update in the current directory. Returns 0 after a complete run
/// (whatever the single conversions gave), kFailureExit after a failure that
/// stopped it, once the list has been put back, and 128 + the signal after
/// an interrupt.
int UpdateList();

}  // namespace lstup
