// Feeds arbitrary bytes to the parser of the fluctuation suppression battery file: every line
// must come back as one finite W value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outputcontrol/OfsBattDataFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<double> watts;
  const size_t lines = velk::OfsBattDataFile::Parse(text, &watts);
  if (lines != watts.size() || lines == 0) __builtin_trap();
  for (double w : watts) {
    if (!std::isfinite(w)) __builtin_trap();
  }
  return 0;
}
