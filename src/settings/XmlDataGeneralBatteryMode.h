#pragma once

#include <cstdint>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// The `batteryMode` block of `general`: analog limits, charge and discharge rates, thresholds,
// outage behaviour and state-of-charge limits of the battery mode machine. A rejected value is
// logged and the member keeps its built-in default; a disabled block is not read at all.
class XmlDataGeneralBatteryMode {
 public:
  // Parses the block; the caller has matched the node's name. Never fails.
  explicit XmlDataGeneralBatteryMode(const XmlNode& node);

  bool enabled_ = false;
  int32_t analog_upper_limit_ = 4000;
  int32_t analog_lower_limit_ = 400;
  int32_t analog_limit_over_time_ = 60;
  int32_t battery_rated_output_ = 50;
  int32_t inhibition_ratio_ = 100;
  int32_t charge_discharge_raise_rate_ = 3;
  int32_t charge_discharge_lowering_rate_ = 3;
  int32_t discharge_threshold_ = 20;
  int32_t charge_threshold_ = 10;
  bool power_outage_mode_ = false;
  std::string pv_setting_;
  int32_t contact_detection_no_ = 1;
  // State-of-charge limits in percent, truncated to one decimal.
  double pv_stop_initiation_soc_ = 70.0;
  double pv_charge_restart_soc_ = 30.0;
};

}  // namespace velk
