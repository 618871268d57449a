// One program for all seven archiver stand-ins: it acts on the name it was
// started under (pkxarc, pkunpak, pkarc, pkpak, pkzip, zoo, pak).
#include <signal.h>

#include <string>
#include <vector>

#include "archivers/standin.h"
#include "host/paths.h"

int main(int argc, char** argv) {
  // A file-size limit must show as a failed write, so that the writers'
  // clean-up runs and no temporary file is left beside the archive; the
  // back-ends inherit this and fail the same way.
  ::signal(SIGXFSZ, SIG_IGN);
  std::string name = host::LastComponent(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return packrat::archivers::RunStandin(name, args, 0, 1, 2);
}
