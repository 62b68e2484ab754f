#pragma once

#include <cstdint>

#include "core/XmlNode.h"

namespace velk {

// The `frequencyContainmentReserve` block of `general`: the droop response of the batteries to
// the grid frequency measured on the analog input. A rejected value is logged and the member
// keeps its built-in default; a disabled block is not read at all.
class XmlDataGeneralFrequencyContainmentReserve {
 public:
  // Parses the block; the caller has matched the node's name. Never fails.
  explicit XmlDataGeneralFrequencyContainmentReserve(const XmlNode& node);

  bool enabled_ = false;
  int32_t meter_ = 0;
  // Nominal grid frequency: true 60 Hz, false 50 Hz.
  bool grid_frequency_ = false;
  double droop_rate_ = 5.0;
  double abnormal_threshold_ = 0.2;
  double range_max_ = 55.0;
  double range_min_ = 45.0;
  int32_t analog_upper_limit_ = 4000;
  int32_t analog_lower_limit_ = 400;
  int32_t analog_limit_over_time_ = 60;
  int32_t measuring_power_meter_ = 0;
};

}  // namespace velk
