#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One ECHONET Lite device entry of the device list (`ecoCuteDevice`, `storageBatteryDevice` or
// `smartMeterDevice`; the list says which).
class XmlDataEchonetDeviceAttributeList {
 public:
  virtual ~XmlDataEchonetDeviceAttributeList() = default;

  // Null when the element's name is not `elementName`.
  static std::unique_ptr<const XmlDataEchonetDeviceAttributeList> Parse(
      const XmlNode& node, const std::string& elementName);

  std::string device_name_;
  std::string model_;
  int32_t replace_ = 0;
  int32_t enable_summary_ = 0;
  int32_t communication_address_ = 0;
  std::string serial_number_;

 protected:
  // Read the attributes and the children that every ECHONET entry has; ReadCommonChild gives
  // false for a child that is not one of them.
  static void ReadAttributes(const XmlNode& node, XmlDataEchonetDeviceAttributeList& record);
  static bool ReadCommonChild(const XmlNode& child, XmlDataEchonetDeviceAttributeList& record);
};

}  // namespace velk
