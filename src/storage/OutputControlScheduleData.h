#pragma once

#include <cstdint>
#include <memory>

#include "core/TimeStamp.h"

namespace velk {

// One row of the output-control schedule that the output-control daemon keeps: the time of the
// point, its control rate in percent, and whether it went to the server.
struct OutputControlScheduleData {
  std::shared_ptr<TimeStamp> time_;
  std::int32_t control_rate_ = 0;
  bool sent_ = false;
};

}  // namespace velk
