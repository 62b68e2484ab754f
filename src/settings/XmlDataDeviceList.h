#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/XmlNode.h"
#include "settings/XmlDataDeviceInfo.h"
#include "settings/XmlDataEchonetDeviceAttributeList.h"
#include "settings/XmlDataElectricityMeterAttributeList.h"
#include "settings/XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList.h"
#include "settings/XmlDataPcsAttributeList.h"
#include "settings/XmlDataPulseElectricityMeterAttributeList.h"
#include "settings/XmlDataStringSensorAttributeList.h"
#include "settings/XmlDataSubDeviceAttributeList.h"
#include "settings/XmlDataWeatherSensorAttributeList.h"

namespace velk {

// Device key -> communication settings of that device.
using XmlDataDeviceInfoMap =
    std::unordered_map<std::string, std::shared_ptr<const XmlDataDeviceInfo>>;

// The entries of `pcsList`, in document order.
class XmlDataPcsList {
 public:
  virtual ~XmlDataPcsList() = default;
  // Null when the element is not named "pcsList".
  static std::unique_ptr<const XmlDataPcsList> Parse(const XmlNode& node);
  // Adds the record of every entry that has a `pcsGeneral` block.
  void AddDeviceInfo(XmlDataDeviceInfoMap& map) const;

  std::vector<std::shared_ptr<const XmlDataPcsAttributeList>> entries_;
};

// The entries of `subDeviceList`, in document order.
class XmlDataSubDeviceList {
 public:
  virtual ~XmlDataSubDeviceList() = default;
  // Null when the element is not named "subDeviceList".
  static std::unique_ptr<const XmlDataSubDeviceList> Parse(const XmlNode& node);

  std::vector<std::shared_ptr<const XmlDataSubDeviceAttributeList>> entries_;
};

// The `stringSensor` and `stringAbbSensor` entries of `stringSensorList`, in document order.
class XmlDataStringSensorList {
 public:
  virtual ~XmlDataStringSensorList() = default;
  // Null when the element is not named "stringSensorList".
  static std::unique_ptr<const XmlDataStringSensorList> Parse(const XmlNode& node);
  void AddDeviceInfo(XmlDataDeviceInfoMap& map) const;

  std::vector<std::shared_ptr<const XmlDataStringSensorAttributeList>> entries_;
};

// The entries of `weatherSensorList`, in document order.
class XmlDataWeatherSensorList {
 public:
  virtual ~XmlDataWeatherSensorList() = default;
  // Null when the element is not named "weatherSensorList".
  static std::unique_ptr<const XmlDataWeatherSensorList> Parse(const XmlNode& node);
  void AddDeviceInfo(XmlDataDeviceInfoMap& map) const;

  std::vector<std::shared_ptr<const XmlDataWeatherSensorAttributeList>> entries_;
};

// The entries of `electricityMeterList`, in document order.
class XmlDataElectricityMeterList {
 public:
  virtual ~XmlDataElectricityMeterList() = default;
  // Null when the element is not named "electricityMeterList".
  static std::unique_ptr<const XmlDataElectricityMeterList> Parse(const XmlNode& node);
  // Adds the record of every meter that has an `alternatePcsSettings` block.
  void AddDeviceInfo(XmlDataDeviceInfoMap& map) const;

  std::vector<std::shared_ptr<const XmlDataElectricityMeterAttributeList>> entries_;
};

// The entries of `pulseElectricityMeterList`, in document order.
class XmlDataPulseElectricityMeterList {
 public:
  virtual ~XmlDataPulseElectricityMeterList() = default;
  // Null when the element is not named "pulseElectricityMeterList".
  static std::unique_ptr<const XmlDataPulseElectricityMeterList> Parse(const XmlNode& node);
  void AddDeviceInfo(XmlDataDeviceInfoMap& map) const;

  std::vector<std::shared_ptr<const XmlDataPulseElectricityMeterAttributeList>> entries_;
};

// The entries of one of the three ECHONET Lite device lists, in document order.
class XmlDataEchonetDeviceList {
 public:
  virtual ~XmlDataEchonetDeviceList() = default;
  // `listName` is "ecoCuteDeviceList", "storageBatteryDeviceList" or "smartMeterDeviceList";
  // null when the element has another name.
  static std::unique_ptr<const XmlDataEchonetDeviceList> Parse(const XmlNode& node,
                                                               const std::string& listName);

  std::vector<std::shared_ptr<const XmlDataEchonetDeviceAttributeList>> entries_;
};

// The entries of `houseHoldSolarPowerGenerationDeviceList`, in document order.
class XmlDataHouseHoldSolarPowerGenerationList {
 public:
  virtual ~XmlDataHouseHoldSolarPowerGenerationList() = default;
  // Null when the element is not named "houseHoldSolarPowerGenerationDeviceList".
  static std::unique_ptr<const XmlDataHouseHoldSolarPowerGenerationList> Parse(const XmlNode& node);

  std::vector<std::shared_ptr<const XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList>>
      entries_;
};

// The parsed `deviceList` block of SystemSetting.xml: one list per device kind, and the
// communication settings of every RS485 device under its device key.
class XmlDataDeviceList {
 public:
  // The polling subsystem keeps the reply time-out in 16 bits.
  static constexpr int32_t kMaxPollingTimeout = 65535;

  XmlDataDeviceList();
  virtual ~XmlDataDeviceList() = default;

  // Null when the element is not named "deviceList".
  static std::unique_ptr<const XmlDataDeviceList> Parse(const XmlNode& node);
  // "%02d%02d" of the channel and address numbers: channel 1, address 5 gives "0105".
  static std::string MakeDeviceKey(int32_t channelNo, int32_t addressNo);

  // Rebuilds device_info_map_ from the lists; Parse calls it once.
  void BuildDeviceInfoMap();
  // The record under the key, or null; never inserts.
  std::shared_ptr<const XmlDataDeviceInfo> FindDeviceInfo(const std::string& key) const;

  std::shared_ptr<const XmlDataPcsList> pcs_list_;
  std::shared_ptr<const XmlDataSubDeviceList> subdevice_list_;
  std::shared_ptr<const XmlDataStringSensorList> string_sensor_list_;
  std::shared_ptr<const XmlDataWeatherSensorList> weather_sensor_list_;
  std::shared_ptr<const XmlDataElectricityMeterList> electricity_meter_list_;
  std::shared_ptr<const XmlDataPulseElectricityMeterList> pulse_electricity_meter_list_;
  std::shared_ptr<const XmlDataEchonetDeviceList> eco_cute_device_list_;
  std::shared_ptr<const XmlDataEchonetDeviceList> storage_battery_device_list_;
  std::shared_ptr<const XmlDataEchonetDeviceList> smart_meter_device_list_;
  std::shared_ptr<const XmlDataHouseHoldSolarPowerGenerationList>
      house_hold_solar_power_generation_device_list_;
  XmlDataDeviceInfoMap device_info_map_;
};

}  // namespace velk
