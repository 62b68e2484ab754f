#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// The `purchaseMeterControl` sub-block of `general`: how the purchase meter measures (circuit,
// current transformer, voltages, alarm limit). A key out of range keeps its value but is left
// out of `valid_keys_`, which readers consult before using a member.
class XmlDataGeneralPurchaseMeterControl {
 public:
  // Parses the block; the caller has matched the node's name.
  explicit XmlDataGeneralPurchaseMeterControl(const XmlNode& node);

  int32_t enabled_ = 0;
  int32_t applicable_circuit_ = 0;
  int32_t ct_type_ = 0;
  int32_t rated_primary_current_ = 0;
  int32_t primary_voltage_ = 0;
  int32_t secondary_voltage_ = 0;
  int32_t alarm_lower_limit_ = 0;
  std::vector<std::string> valid_keys_;
};

}  // namespace velk
