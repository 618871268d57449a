// lstup: brings the download list DLINDEX.BBS in step after ARC files became
// ZIP files. Takes no arguments; any that are given are ignored.
#include "listupdater/update.h"

int main() { return lstup::RunProgram(); }
