#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// One `address` of a channel's `addressList`: a device on the channel with everything needed
// to reach and judge it. The polling subsystem builds its devices from these records.
class XmlDataChannelAddress {
 public:
  using AddressVector = std::vector<std::shared_ptr<const XmlDataChannelAddress>>;

  static constexpr int32_t kMinNo = 1;
  static constexpr int32_t kMaxNo = 31;
  static constexpr uint32_t kMaxComInterval = 31;

  virtual ~XmlDataChannelAddress() = default;

  // Null when the element is not named "address" or its `no` is missing or outside 1..31.
  static std::unique_ptr<const XmlDataChannelAddress> Parse(const XmlNode& node);

  // The address among `addresses` under which the household solar generation device with
  // this serial number is addressed as a virtual PCS. It reads SystemSetting.xml again as
  // stored on disk (through the settings manager), not the parsed records, and compares the
  // stored address text with each address number in decimal, so "07" never matches 7. Null
  // when anything is missing or nothing matches.
  static std::shared_ptr<const XmlDataChannelAddress> FindVirtualPcsAddress(
      const std::string& serialNumber, const AddressVector* addresses);
  // The same lookup in a tree the caller already holds (`settingsRoot`, the `logger` element).
  static std::shared_ptr<const XmlDataChannelAddress> FindVirtualPcsAddress(
      const std::string& serialNumber, const AddressVector* addresses, const XmlNode* settingsRoot);

  int32_t no_ = 0;
  std::string device_id_;
  std::string device_name_;
  int32_t enable_measurement_time_ = 0;
  int32_t enable_error_time_ = 0;
  int32_t modbus_address_ = 0;
  int32_t error_waiting_time_ = 0;
  int32_t ip_address_host_address_ = 0;
  int32_t unit_id_ = 0;
  std::string type_;
  std::string subtype_;
  std::string manufacturer_;
  std::string model_;
  std::string model_version_;
  std::string device_setting_file_;
  int32_t databit_ = 0;
  int32_t stopbit_ = 0;
  int32_t parity_ = 0;
  uint32_t com_interval_ = 0;
  int32_t com_interval_unit_ = 0;
  std::set<uint32_t> ignore_measurement_list_;
  std::set<uint32_t> apply_power_ratio_list_;
  int32_t self_consumption_control_enabled_ = 1;
  int32_t com_enabled_ = 0;
  std::string identification_number_;
};

}  // namespace velk
