#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// The `selfConsumptionControl` block of `general`: purchase meters, thresholds and the tuning
// of the digital (enabled 1) or analog (enabled 2) self-consumption control. A rejected value
// mostly stays in its member; the controls trust a member only when its key is listed in
// `valid_keys_`.
class XmlDataGeneralSelfConsumptionControl {
 public:
  static constexpr int kPurchaseMeterSlots = 5;

  // Parses the block; the caller has matched the node's name. Never fails.
  explicit XmlDataGeneralSelfConsumptionControl(const XmlNode& node);

  int32_t enabled_ = 0;
  std::vector<std::string> purchase_meters_;
  // Meaningful only when `purchaseMeterInterval` is in valid_keys_.
  double purchase_meter_interval_ = 0.0;
  std::string consumption_meter_;
  double threshold_ = 20.0;
  int32_t threshold_unit_ = 0;
  int32_t target_phase_power_ = 0;
  int32_t particular_threshold_ = 0;
  bool use_particular_threshold_ = false;
  uint32_t hysteresis_ = 0;
  uint32_t raise_rate_ = 0;
  uint32_t lowering_rate_ = 0;
  int32_t power_value_max_ = 0;
  int32_t power_value_max_unit_ = 0;
  int32_t power_value_min_ = 0;
  int32_t power_value_min_unit_ = 0;
  int32_t vt1_ = 0;
  int32_t vt2_ = 0;
  int32_t ct1_ = 0;
  int32_t ct2_ = 0;
  double upr_threshold_ = 2.0;
  int32_t upr_threshold_unit_ = 0;
  double kp_ = 0.0;
  double kd_ = 0.0;
  int32_t broadcast_ = 0;
  double broadcast_interval_ = 0.0;
  int32_t step_ = 0;
  int32_t response_up_ = 0;
  int32_t response_up_unit_ = 0;
  int32_t response_down_ = 0;
  int32_t response_down_unit_ = 0;
  int32_t analog_upper_limit_ = 0;
  int32_t analog_lower_limit_ = 0;
  int32_t analog_limit_over_time_ = 0;
  int32_t upr_control_behavior_ = 0;
  int32_t calendar_threshold_days_ = 7;
  std::vector<std::string> valid_keys_;

 private:
  void ParsePurchaseMeterList(const XmlNode& list);
  void ParseUseParticularThreshold(const XmlNode& child);
};

}  // namespace velk
