/*
 * Picks the samples directory from the environment or the build setting, accepting it only if
 * t.arc is readable there.
 */
#include "tests/support/samples.h"

#include <stdlib.h>
#include <unistd.h>

namespace test_support {

std::string SamplesDir() {
  const char* env = getenv("PACKRAT_SAMPLES_DIR");
  std::string dir = env != nullptr && *env != '\0' ? env : PACKRAT_SAMPLES_DIR;
  if (dir.empty() || access((dir + "/t.arc").c_str(), R_OK) != 0) return "";
  return dir;
}

}  // namespace test_support
