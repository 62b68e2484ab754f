#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One `electricityMeter` entry of the device list. A meter that stands in for a PCS carries an
// `alternatePcsSettings` block with its communication settings, ratings and transformers.
class XmlDataElectricityMeterAttributeList {
 public:
  // The `alternatePcsSettings` block of a meter.
  class AlternatePcsSettings {
   public:
    virtual ~AlternatePcsSettings() = default;

    int32_t rs485_interface_ = 0;
    int32_t communication_address_ = 0;
    uint32_t timeout_ = 0;
    int32_t rs485_mode_ = 0;
    int32_t expression_no_ = 0;
    int32_t delimiter_type_ = 0;
    uint32_t delimiter_bytes_ = 0;
    std::string rated_output_;
    std::string solar_battery_power_;
    int32_t selected_module_field_ = 0;
    int32_t device_vt1_ = kDefaultVt;
    int32_t device_vt2_ = kDefaultVt;
    int32_t device_ct1_ = kDefaultCt;
    int32_t device_ct2_ = kDefaultCt;
  };

  static constexpr int32_t kDefaultVt = 110;
  static constexpr int32_t kDefaultCt = 5;

  virtual ~XmlDataElectricityMeterAttributeList() = default;

  // Null when the element is not named "electricityMeter".
  static std::unique_ptr<const XmlDataElectricityMeterAttributeList> Parse(const XmlNode& node);
  // Reads an `alternatePcsSettings` block; never fails.
  static std::unique_ptr<const AlternatePcsSettings> ParseAttributes(const XmlNode& node);

  std::string meter_name_;
  int32_t use_ = 0;
  std::string model_;
  std::string serial_;
  // Null when the entry has no `alternatePcsSettings`.
  std::unique_ptr<const AlternatePcsSettings> alternate_pcs_settings_;
};

}  // namespace velk
