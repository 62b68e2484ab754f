#pragma once

#include <cstdint>
#include <string>

namespace velk {

// A short summary of one device address (name, channel, address, type) that the settings
// queries hand out; the device-state command fills in the communication state.
class XmlDeviceInfo {
 public:
  XmlDeviceInfo(const std::string& deviceName, int32_t channelNo, int32_t addressNo,
                const std::string& type)
      : device_name_(deviceName), channel_no_(channelNo), address_no_(addressNo), type_(type) {}
  virtual ~XmlDeviceInfo() = default;

  std::string device_name_;
  int32_t channel_no_ = 0;
  int32_t address_no_ = 0;
  std::string type_;
  int32_t communication_state_ = 0;
};

}  // namespace velk
