#pragma once

#include <string>

namespace velk {

// One row of the combined power history (table "combined_power_history").
struct CombinedPowerHistoryData {
  // UTC "%Y-%m-%d %H:%M:%S".
  std::string time_;
  std::string value_;
  bool sent_ = false;
};

}  // namespace velk
