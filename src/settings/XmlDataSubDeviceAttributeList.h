#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One `subDevice` entry of the device list: a device that hangs off another device and may be
// reached over Modbus TCP through its connected-device record.
class XmlDataSubDeviceAttributeList {
 public:
  // The `connectedDevice` of a sub device. Unlike the PCS record it carries the TCP host
  // number and unit id, and "1" in `enabled` means enabled.
  class ConnectedDevice {
   public:
    virtual ~ConnectedDevice() = default;

    std::string kind_;
    bool enabled_ = false;
    std::string name_;
    std::string serial_;
    uint32_t device_number_ = 0;
    int32_t ip_address_ = 0;
    int32_t unit_id_ = 0;
  };

  virtual ~XmlDataSubDeviceAttributeList() = default;

  // Null when the element is not named "subDevice".
  static std::unique_ptr<const XmlDataSubDeviceAttributeList> Parse(const XmlNode& node);
  static std::unique_ptr<const ConnectedDevice> ParseConnectedDevice(const XmlNode& node);

  std::string no_;
  std::string device_id_;
  // Null when absent; a later `connectedDevice` replaces an earlier one.
  std::shared_ptr<const ConnectedDevice> connected_device_;
};

}  // namespace velk
