#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One `pulseElectricityMeter` entry of the device list: a meter read through its pulse output.
class XmlDataPulseElectricityMeterAttributeList {
 public:
  virtual ~XmlDataPulseElectricityMeterAttributeList() = default;

  // Null when the element is not named "pulseElectricityMeter".
  static std::unique_ptr<const XmlDataPulseElectricityMeterAttributeList> Parse(
      const XmlNode& node);

  std::string meter_name_;
  std::string model_;
  std::string serial_;
  int32_t rs485_interface_ = 0;
  int32_t communication_address_ = 0;
  uint32_t timeout_ = 0;
  int32_t rs485_mode_ = 0;
  int32_t expression_no_ = 0;
  int32_t delimiter_type_ = 0;
  uint32_t delimiter_bytes_ = 0;
  std::string meter_reading_date_;
  std::string use_self_consumption_;
};

}  // namespace velk
