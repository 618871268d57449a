// The shared sample archives, wherever the build found them.
#pragma once

#include <string>

namespace test_support {

/// The samples directory: $PACKRAT_SAMPLES_DIR when set, else the one the
/// build was configured with (shared/samples beside the source tree); ""
/// when neither holds the samples. Tests that need them skip on "".
std::string SamplesDir();

}  // namespace test_support
