#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace velk {

class XmlDataChannel;
class XmlDataChannelAddress;

// The settings of one ECHONET Lite device of channel 4 as its controller uses them, taken from
// the device's address entry of SystemSetting.xml (or made up for a universal meter, the
// virtual PCS whose only value is a solar unit's maker property 0xF9).
class EchonetLoggingInfoDevice {
 public:
  static constexpr const char* kLogTag = "ENLgInfDev";
  static constexpr int kEchonetChannelNumber = 4;

  virtual ~EchonetLoggingInfoDevice() = default;

  // Empty (logged) when either record is missing.
  static std::shared_ptr<EchonetLoggingInfoDevice> CreateFromXmlDatAddr(
      const std::shared_ptr<const XmlDataChannel>& channel,
      const std::shared_ptr<const XmlDataChannelAddress>& address);
  // Empty when the record is missing.
  static std::shared_ptr<EchonetLoggingInfoDevice> CreateForUniversalMeter(
      const std::shared_ptr<const XmlDataChannelAddress>& address);

  int address_number_ = 0;
  int device_id_ = 0;
  std::string device_name_;
  // "%02d%02d" of channel and address number: the device's physical id.
  std::string device_key_;
  bool error_time_enabled_ = false;
  int error_waiting_time_ms_ = 0;
  int unit_id_ = 0;
  std::string type_;
  std::string manufacturer_;
  std::string model_;
  // The definition file's name without ".xml" (for the universal meter the name with it).
  std::string device_setting_file_;
  // EPC numbers whose values are not summarised.
  std::set<uint32_t> ignore_list_;
  std::string identification_number_;
};

}  // namespace velk
