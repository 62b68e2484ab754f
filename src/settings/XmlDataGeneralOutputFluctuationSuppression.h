#pragma once

#include <cstdint>

#include "core/XmlNode.h"

namespace velk {

// The `outputFluctuationSuppression` block of `general`: limits, gains, daily window, NOD limit
// and analog input of output fluctuation suppression. A rejected value is logged and the
// member keeps its built-in default; a disabled block is not read at all.
class XmlDataGeneralOutputFluctuationSuppression {
 public:
  // Parses the block; the caller has matched the node's name. Never fails.
  explicit XmlDataGeneralOutputFluctuationSuppression(const XmlNode& node);

  bool enabled_ = false;
  bool oc_behavior_ = false;
  double cof_spec_ = 2.0;
  int32_t nod_max_ = 700;
  int32_t start_hour_ = 8;
  int32_t start_minute_ = 0;
  int32_t end_hour_ = 18;
  int32_t end_minute_ = 0;
  bool pvpcs_behavior_ = false;
  bool battery_behavior_ = false;
  double ofs_max_rate_ = 90.0;
  double ofs_min_rate_ = 10.0;
  double ofs_threshold_maxrate_ = 75.0;
  double ofs_threshold_min_rate_ = 25.0;
  double inv_marge_ = 20.0;
  double inv_marge_night_ = 10.0;
  int32_t bat_stop_time_ = 300;
  int32_t battery_rated_output_ = 50;
  int32_t inhibition_ratio_ = 100;
  int32_t analog_power_value_min_ = -100;
  int32_t analog_power_value_max_ = 1000;
  int32_t analog_power_value_unit_ = 0;
  int32_t analog_vt1_ = 110;
  int32_t analog_vt2_ = 110;
  int32_t analog_ct1_ = 5;
  int32_t analog_ct2_ = 5;
  int32_t analog_upper_limit_ = 4000;
  int32_t analog_lower_limit_ = 400;
  int32_t analog_limit_over_time_ = 60;
  int32_t power_min_target_value_ = 10;
  int32_t pvpcs_power_value_ = 0;
  int32_t grid_min_power_value_ = 0;
  double hysteresis_ = 0.0;
};

}  // namespace velk
