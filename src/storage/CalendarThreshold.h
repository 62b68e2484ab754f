#pragma once

#include <cstdint>
#include <string>

namespace velk {

// The self-consumption threshold of one calendar day.
struct CalendarThreshold {
  // The day as the caller writes it ("%Y%m%d").
  std::string date_;
  double threshold_ = 0.0;
  int32_t unit_ = 0;
};

}  // namespace velk
