#include "listupdater/program.h"

#include <signal.h>
#include <stdio.h>

#include <string_view>

#include "listupdater/interrupts.h"
#include "listupdater/update.h"

namespace lstup {
namespace {

void Print(std::string_view text) { fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int RunProgram() {
  // Under a file-size limit a write must fail with EFBIG, so that the list is
  // put back, rather than end the program unannounced.
  ::signal(SIGXFSZ, SIG_IGN);
  CatchInterrupts();
  Print("LSTUP: Reads DLINDEX.BBS, Converts ARC to ZIP, and Updates DLINDEX.\n");
  Print("LSTUP: Beginning...\n");
  int code = UpdateList();
  fflush(stdout);
  return code;
}

std::string VersionLine() { return "lstup " LSTUP_VERSION; }

int ProgramMain(const std::vector<std::string>& args) {
  // The host's conventions, so that asking for help in a board's directory
  // does not start an update of its list. Any other argument is ignored.
  for (const std::string& arg : args) {
    if (arg == "--version") {
      Print(VersionLine() + "\n");
    } else if (arg == "--help") {
      Print(
          "Usage: lstup\n"
          "       lstup --help | --version\n"
          "\n"
          "Run in the directory that holds DLINDEX.BBS: keeps the list as DLINDEX.BAK,\n"
          "runs LSTUPBAT NAME.ARC (found along PATH) for every ARC entry, and enters\n"
          "NAME.ZIP and its size where that file exists afterwards.\n"
          "Exit status: 0 after a complete run, 255 when the run stopped, 128+N when\n"
          "signal N stopped it.\n");
    } else {
      continue;
    }
    return fflush(stdout) == 0 ? 0 : kFailureExit;
  }
  return RunProgram();
}

}  // namespace lstup
