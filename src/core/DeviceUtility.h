#pragma once

#include <string>

namespace velk {

// Reads the board serial from the board's generator program.
class DeviceUtility {
 public:
  // The board serial (the first line the generator prints, trimmed); empty when it cannot
  // be read. Not cached: every call runs the generator.
  static std::string GetSubstrateCode();

  static const char kGeneratorPath[];
};

}  // namespace velk
