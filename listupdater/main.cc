// lstup: brings the download list DLINDEX.BBS in step after ARC files became
// ZIP files. Takes no arguments but "--help" and "--version"; any others
// are ignored.
#include "listupdater/program.h"
#include "host/process.h"

int main(int argc, char** argv) {
  host::PrepareStandardProcess();
  return lstup::ProgramMain(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
