#pragma once

#include <cstdint>
#include <string>

namespace velk {

// One row of the measurement log: one summarised value of one device at one summary time.
// Rows are not changed once they are in the store's cache.
struct MeasurementLogDataInfo {
  // physicalId + branchNo + valueId, without separator.
  std::string common_id_;
  // Summary time, UTC "%Y-%m-%d %H:%M:%S".
  std::string time_;
  std::string physical_id_;
  std::string branch_no_;
  std::string value_id_;
  // The real value is value_ / 10^fs_.
  double value_ = 0.0;
  int32_t scale_ = 0;
  int32_t fs_ = 0;
  int32_t device_id_ = 0;
  bool sent_ = false;
};

}  // namespace velk
