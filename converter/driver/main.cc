// packrat: converts every archive of one kind in the current directory into
// an archive of another kind. The screen is standard error.
#include <signal.h>
#include <unistd.h>

#include "converter/driver/options.h"
#include "converter/driver/startup.h"
#include "host/interrupts.h"
#include "host/process.h"
#include "converter/dos/screen.h"

extern char** environ;

int main(int argc, char** argv) {
  host::PrepareStandardProcess();
  // Every child runs in a process group of its own that goes with it, and
  // dies with the converter however the converter ends; an interrupt ends
  // the run cleanly at its next safe point.
  host::SetChildPolicy({.own_group = true, .die_with_parent = true});
  host::CatchStopSignals();
  // A file-size limit makes writes fail (and the run clean up) instead of
  // killing the converter, whose stand-ins write archives in-process.
  ::signal(SIGXFSZ, SIG_IGN);
  packrat::TerminalScreen screen(STDERR_FILENO,
                                 packrat::TerminalScreen::WantsColour(STDERR_FILENO));
  // The words for help ("--help", "-h", "/?" ...) and "--version" answer on
  // standard output, so that they can be paged or read by a script;
  // everything else stays on the screen.
  packrat::TerminalScreen out(STDOUT_FILENO,
                              packrat::TerminalScreen::WantsColour(STDOUT_FILENO));
  return packrat::ConverterMain(packrat::ArgumentsOf(argc, argv), environ, screen, argv[0], &out,
                                STDERR_FILENO);
}
