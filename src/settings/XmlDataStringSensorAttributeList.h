#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// One `stringSensor` or `stringAbbSensor` entry of the device list: a sensor that measures the
// strings of a PCS. Its module map tells the polling subsystem which strings (branches) the
// device at a key reports.
class XmlDataStringSensorAttributeList {
 public:
  // A measuring module serves this many strings.
  static constexpr int32_t kStringsPerModule = 8;

  virtual ~XmlDataStringSensorAttributeList() = default;

  // Null when the element is neither "stringSensor" nor "stringAbbSensor".
  static std::unique_ptr<const XmlDataStringSensorAttributeList> Parse(const XmlNode& node);

  int32_t pcs_device_id_ = 0;
  std::string sensor_name_;
  std::string serial_;
  int32_t rs485_interface_ = 0;
  uint32_t communication_address_ = 0;
  uint32_t timeout_ = 0;
  int32_t rs485_mode_ = 0;
  int32_t delimiter_type_ = 0;
  uint32_t delimiter_bytes_ = 0;
  int32_t string_max_ = 0;
  // Device key -> "00" followed by the sensor's string numbers ("%02d"); empty when the sensor
  // has neither a channel nor an address.
  std::map<std::string, std::vector<std::string>> module_map_;
};

}  // namespace velk
