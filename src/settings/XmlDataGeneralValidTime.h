#pragma once

#include <cstdint>
#include <memory>

#include "core/XmlNode.h"

namespace velk {

// One valid-time window of a month: the hours [start, end) in which measurements or error
// notifications are active. Entries are shared with VaildTimeManager, which keeps them beyond
// the life of the general record.
class XmlDataGeneralValidTime {
 public:
  XmlDataGeneralValidTime() = default;
  virtual ~XmlDataGeneralValidTime() = default;

  // Null when the node is not `validTime` or its month is missing or outside 1..12.
  static std::unique_ptr<const XmlDataGeneralValidTime> Parse(const XmlNode& node);

  int32_t month_ = 0;
  int32_t start_time_ = 0;
  int32_t end_time_ = 0;
};

}  // namespace velk
