#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One `weatherSensor` entry of the device list: an irradiation or weather sensor on an RS485
// channel.
class XmlDataWeatherSensorAttributeList {
 public:
  virtual ~XmlDataWeatherSensorAttributeList() = default;

  // Null when the element is not named "weatherSensor".
  static std::unique_ptr<const XmlDataWeatherSensorAttributeList> Parse(const XmlNode& node);

  std::string sensor_name_;
  int32_t type_ = 0;
  std::string serial_;
  int32_t rs485_interface_ = 0;
  int32_t communication_address_ = 0;
  uint32_t timeout_ = 0;
  int32_t rs485_mode_ = 0;
  int32_t expression_no_ = 0;
  int32_t delimiter_type_ = 0;
  uint32_t delimiter_bytes_ = 0;
  int32_t module_field_ = 0;
  double sensitivity_coefficient_ = 0.0;
};

}  // namespace velk
