#pragma once

#include <cstdint>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// The `system` sub-block of `general`: locale, time zone, summary period code and the retry
// count after communication errors.
class XmlDataGeneralSystem {
 public:
  // Parses the block; the caller has matched the node's name.
  explicit XmlDataGeneralSystem(const XmlNode& node);

  std::string locale_;
  std::string localelist_;
  std::string timezone_;
  int32_t summary_period_ = 2;
  uint16_t communication_error_retry_ = 0;
};

}  // namespace velk
