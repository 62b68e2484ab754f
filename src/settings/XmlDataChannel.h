#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "settings/XmlDataChannelAddress.h"

namespace velk {

// One `channel` of `channelList`: a communication line (RS485, or Modbus TCP) and the device
// addresses on it.
class XmlDataChannel {
 public:
  using AddressVector = XmlDataChannelAddress::AddressVector;

  virtual ~XmlDataChannel() = default;

  // Null when the element is not named "channel".
  static std::unique_ptr<const XmlDataChannel> Parse(const XmlNode& node);

  const AddressVector& GetAddressList() const { return address_list_; }
  bool HasAddresses() const { return !address_list_.empty(); }
  // "<deviceSettingFile>.xml" of every address that names a file, each once, sorted.
  std::set<std::string> GetDeviceSettingFiles() const;

  int32_t no_ = 0;
  // Line speed in bit/s; 255 and 254 mean a Modbus TCP channel (ports 502 and 16001).
  int32_t baud_rate_ = 0;
  int32_t reception_interval_ = 0;
  std::string ip_address_subnet_address_;
  AddressVector address_list_;
};

}  // namespace velk
