#pragma once

// What the ECHONET device definitions and controllers use of ECHONET Lite: discovering the
// household solar power generation units, storage batteries and smart electricity meters on
// the network, reading properties of one of them with their names, types, units and scales,
// and writing one property from a value text. Each call runs one host operation (ElHost) and
// blocks its thread for the host's waits.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"

namespace velk {

class EchonetLite {
 public:
  // One device found by a discovery.
  class EchonetDeviceInfo {
   public:
    virtual ~EchonetDeviceInfo() = default;
    // "HouseHoldSolarPowerGeneration", "StorageBattery" or "SmartMeter".
    std::string device_type_;
    std::string model_;    // 0x8C
    std::string version_;  // 0x82 from its third byte (the release letter)
    uint8_t class_group_code_ = 0;
    uint8_t class_code_ = 0;
    std::string serial_;  // 0x8D
    uint32_t eoj_ = 0;
    std::string manufacturer_code_;      // "0x" and 0x8A in upper-case hex, e.g. "0x000C2B"
    std::string identification_number_;  // "0x" and 0x83 in upper-case hex (9 or 17 bytes)
    int16_t revision_ = -1;
  };

  // One property value read from a device.
  class EchonetPropertyInfo {
   public:
    virtual ~EchonetPropertyInfo() = default;
    std::string eoj_text_;           // "%02X%02X%02X"
    std::string manufacturer_code_;  // 0x8A in upper-case hex, without "0x"
    std::string serial_;             // 0x8D
    uint8_t class_code_ = 0;
    std::string name_;
    std::string type_;  // "int16", "int32", "char", "uint16" or "uint32"
    uint16_t epc_ = 0;
    uint16_t size_ = 0;
    std::shared_ptr<ByteDataHolder> value_;  // host form
    std::string value_text_;                 // lower-case hex of the host form
    std::string unit_;
    // A positive n: the raw value carries n decimal places; a negative n: multiply by 10^-n.
    int16_t scale_ = 0;
  };

  using DeviceInfoList = std::shared_ptr<std::vector<std::shared_ptr<EchonetDeviceInfo>>>;
  using PropertyInfoList = std::shared_ptr<std::vector<std::shared_ptr<EchonetPropertyInfo>>>;

  virtual ~EchonetLite() = default;

  // The devices of the first node that answers; null for none.
  virtual DeviceInfoList DiscoverENDev();
  // The values of `epcs` of the device, in that order; null for none.
  virtual PropertyInfoList el_host_read_rt(const std::shared_ptr<EchonetDeviceInfo>& info,
                                           const std::vector<uint8_t>& epcs);
  // 1 when the device accepted the value, else 0 (also without a device).
  virtual int WriteProperty(const std::shared_ptr<EchonetDeviceInfo>& info, uint8_t epc,
                            const std::string& valueText);

  // The device one answer of a discovery describes (a 2048-byte frame buffer); null for an
  // object of another class.
  static std::shared_ptr<EchonetDeviceInfo> DeviceInfoOf(const uint8_t* frame);
  // The entries of `epcs` in the answer of a read (a 2048-byte frame buffer); `info` (may be
  // null) takes the answer's class code. Null for none.
  static PropertyInfoList PropertiesOf(const uint8_t* frame, EchonetDeviceInfo* info,
                                       const std::vector<uint8_t>& epcs);
};

}  // namespace velk
