// The short data set (tests/short): the demo's own objects and picture with a module that
// reaches each scene's end after a few rows. The show runs through every scene, from the
// prompt to the closing text, in about 7 s of machine time at the speed L (6.4 s of them in
// graphics mode), so a test can watch it whole in real time. A test program that uses it
// depends on the target quaxel_short_data.
#pragma once

#include <filesystem>

namespace quaxel_test {

inline std::filesystem::path ShortDataDirectory() {
  return QUAXEL_SHORT_DATA_DIR;
}

}  // namespace quaxel_test
