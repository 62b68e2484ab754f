/*
 * Parses the device lists of the settings file and derives from them one lookup table of
 * communication settings. XmlDataDeviceList::Parse gives each child list to its own class, and
 * these share the ParseList template, which differs only in the element names and the entry
 * parser. Once all lists are read, BuildDeviceInfoMap lets the RS485 kinds write their records
 * into the map under a key made of channel and address number. FindDeviceInfo then reads that map,
 * so it must be rebuilt whenever the lists change.
 */
#include "settings/XmlDataDeviceList.h"

#include <Poco/Format.h>

#include "core/LoggerLog.h"
#include "core/StringConst.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatDevList";

// Initial bucket count only; the map grows by itself when more devices are added.
constexpr size_t kDeviceInfoBuckets = 10;

// Fills the list's entries from the children named `entryName` that the entry parser accepts.
template <typename List, typename ParseEntry>
std::unique_ptr<const List> ParseList(const XmlNode& node, const std::string& listName,
                                      const std::string& entryName, ParseEntry parseEntry) {
  if (node.name != listName) return nullptr;
  auto list = std::make_unique<List>();
  for (const auto& child : node.children) {
    // An empty entry name switches the filter off, which leaves the decision to the entry parser.
    if (!entryName.empty() && child->name != entryName) continue;
    auto entry = parseEntry(*child);
    // Null results are dropped here, so the AddDeviceInfo methods can dereference every entry
    // without a check.
    if (entry) list->entries_.push_back(std::move(entry));
  }
  return list;
}

// The record of one RS485 device. Its time-out is taken over by the polling subsystem, which
// keeps it in 16 bits, so a larger one (the entry allows up to 99999) is clamped here rather
// than wrapped there.
std::shared_ptr<XmlDataDeviceInfo> MakeInfo(uint32_t timeout, int32_t delimiterType,
                                            uint32_t delimiterBytes, const std::string& key) {
  auto info = std::make_shared<XmlDataDeviceInfo>();
  info->timeout_ = static_cast<int32_t>(timeout);
  if (info->timeout_ > XmlDataDeviceList::kMaxPollingTimeout) {
    LoggerLog::W(kLogTag, "timeout_ value is over " +
                              std::to_string(XmlDataDeviceList::kMaxPollingTimeout) + ". set " +
                              std::to_string(XmlDataDeviceList::kMaxPollingTimeout) +
                              " key:" + key + " timeout:" + std::to_string(timeout));
    // A time-out of 65535 is kept as it is, while 70000 becomes 65535; the warning above still
    // shows the configured value.
    info->timeout_ = XmlDataDeviceList::kMaxPollingTimeout;
  }
  info->delimiter_type_ = static_cast<int16_t>(delimiterType);
  info->delimiter_bytes_ = static_cast<int16_t>(delimiterBytes);
  return info;
}

// Works for any block that has the interface, address, time-out and delimiter fields under these
// names, whether it is a whole entry or a part of one such as the general block of a PCS.
template <typename Block>
void AddBlockInfo(const Block& block, XmlDataDeviceInfoMap& map) {
  const std::string key = XmlDataDeviceList::MakeDeviceKey(
      block.rs485_interface_, static_cast<int32_t>(block.communication_address_));
  // The assignment replaces a record already stored under the key. The precedence set by the call
  // order in BuildDeviceInfoMap rests on this; an insert would let the first kind win instead.
  map[key] = MakeInfo(block.timeout_, block.delimiter_type_, block.delimiter_bytes_, key);
}

}  // namespace

// ---- lists ----

std::unique_ptr<const XmlDataPcsList> XmlDataPcsList::Parse(const XmlNode& node) {
  return ParseList<XmlDataPcsList>(node, kPcsKeyPcsList, kPcsKeyPcs,
                                   XmlDataPcsAttributeList::Parse);
}

void XmlDataPcsList::AddDeviceInfo(XmlDataDeviceInfoMap& map) const {
  for (const auto& entry : entries_) {
    // An entry without the general block has no interface and address to build a key from, so it
    // stays in the list but gets no record.
    if (entry->pcs_general_) AddBlockInfo(*entry->pcs_general_, map);
  }
}

std::unique_ptr<const XmlDataSubDeviceList> XmlDataSubDeviceList::Parse(const XmlNode& node) {
  return ParseList<XmlDataSubDeviceList>(node, kSubDeviceKeySubDeviceList, kSubDeviceKeySubDevice,
                                         XmlDataSubDeviceAttributeList::Parse);
}

std::unique_ptr<const XmlDataStringSensorList> XmlDataStringSensorList::Parse(const XmlNode& node) {
  // Both sensor element names give a string sensor; the entry parser rejects every other name.
  return ParseList<XmlDataStringSensorList>(node, kStringSensorKeyStringSensorList, "",
                                            XmlDataStringSensorAttributeList::Parse);
}

void XmlDataStringSensorList::AddDeviceInfo(XmlDataDeviceInfoMap& map) const {
  for (const auto& entry : entries_) AddBlockInfo(*entry, map);
}

std::unique_ptr<const XmlDataWeatherSensorList> XmlDataWeatherSensorList::Parse(
    const XmlNode& node) {
  return ParseList<XmlDataWeatherSensorList>(node, kWeatherSensorKeyWeatherSensorList,
                                             kWeatherSensorKeyWeatherSensor,
                                             XmlDataWeatherSensorAttributeList::Parse);
}

void XmlDataWeatherSensorList::AddDeviceInfo(XmlDataDeviceInfoMap& map) const {
  for (const auto& entry : entries_) AddBlockInfo(*entry, map);
}

std::unique_ptr<const XmlDataElectricityMeterList> XmlDataElectricityMeterList::Parse(
    const XmlNode& node) {
  // Every child goes to the entry parser, which accepts "electricityMeter" only.
  return ParseList<XmlDataElectricityMeterList>(node, kElectricityMeterKeyElectricityMeterList, "",
                                                XmlDataElectricityMeterAttributeList::Parse);
}

void XmlDataElectricityMeterList::AddDeviceInfo(XmlDataDeviceInfoMap& map) const {
  for (const auto& entry : entries_) {
    const auto& settings = entry->alternate_pcs_settings_;
    // Without this block the meter has no channel and address here, so it adds nothing to the map.
    if (!settings) continue;
    const std::string key = XmlDataDeviceList::MakeDeviceKey(settings->rs485_interface_,
                                                             settings->communication_address_);
    // Does not go through AddBlockInfo because the transformer values have to be filled in while
    // the record is still writable; the map holds it as const. Records of the other kinds keep the
    // defaults of 110 and 5.
    auto info =
        MakeInfo(settings->timeout_, settings->delimiter_type_, settings->delimiter_bytes_, key);
    info->device_vt1_ = settings->device_vt1_;
    info->device_vt2_ = settings->device_vt2_;
    info->device_ct1_ = settings->device_ct1_;
    info->device_ct2_ = settings->device_ct2_;
    map[key] = std::move(info);
  }
}

std::unique_ptr<const XmlDataPulseElectricityMeterList> XmlDataPulseElectricityMeterList::Parse(
    const XmlNode& node) {
  return ParseList<XmlDataPulseElectricityMeterList>(
      node, kPulseMeterKeyPulseElectricityMeterList, kPulseMeterKeyPulseElectricityMeter,
      XmlDataPulseElectricityMeterAttributeList::Parse);
}

void XmlDataPulseElectricityMeterList::AddDeviceInfo(XmlDataDeviceInfoMap& map) const {
  for (const auto& entry : entries_) AddBlockInfo(*entry, map);
}

std::unique_ptr<const XmlDataEchonetDeviceList> XmlDataEchonetDeviceList::Parse(
    const XmlNode& node, const std::string& listName) {
  // This check has to come before the choice of the entry name: an element with the wrong name
  // gives null, while a matching but unknown list name gives an empty list.
  if (node.name != listName) return nullptr;
  std::string entryName;
  if (listName == kEchonetListKeyEcoCuteDeviceList) {
    entryName = kEchonetListKeyEcoCuteDevice;
  } else if (listName == kEchonetListKeyStorageBatteryDeviceList) {
    entryName = kEchonetListKeyStorageBatteryDevice;
  } else if (listName == kEchonetListKeySmartMeterDeviceList) {
    entryName = kEchonetListKeySmartMeterDevice;
  } else {
    // Not one of the three ECHONET lists: nothing can be an entry of it.
    return std::make_unique<XmlDataEchonetDeviceList>();
  }
  // The lambda refers to the local entry name, which is fine because ParseList calls it only
  // before returning and does not store it.
  return ParseList<XmlDataEchonetDeviceList>(node, listName, entryName, [&](const XmlNode& child) {
    return XmlDataEchonetDeviceAttributeList::Parse(child, entryName);
  });
}

std::unique_ptr<const XmlDataHouseHoldSolarPowerGenerationList>
XmlDataHouseHoldSolarPowerGenerationList::Parse(const XmlNode& node) {
  return ParseList<XmlDataHouseHoldSolarPowerGenerationList>(
      node, kEchonetListKeyHouseHoldSolarPowerGenerationDeviceList,
      kEchonetListKeyHouseHoldSolarPowerGenerationDevice, [](const XmlNode& child) {
        // ParseList has already compared the child's name with the entry name, so the name passed
        // on is the expected one.
        return XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList::Parse(child, child.name);
      });
}

// ---- device list ----

XmlDataDeviceList::XmlDataDeviceList() : device_info_map_(kDeviceInfoBuckets) {}

std::unique_ptr<const XmlDataDeviceList> XmlDataDeviceList::Parse(const XmlNode& node) {
  if (node.name != kSystemSettingBlockDeviceList) return nullptr;
  auto list = std::make_unique<XmlDataDeviceList>();
  for (const auto& child : node.children) {
    const std::string& name = child->name;
    if (name == kPcsKeyPcsList) {
      // A second list of the same kind replaces the first as a whole; their entries are not
      // merged.
      list->pcs_list_ = XmlDataPcsList::Parse(*child);
    } else if (name == kSubDeviceKeySubDeviceList) {
      list->subdevice_list_ = XmlDataSubDeviceList::Parse(*child);
    } else if (name == kStringSensorKeyStringSensorList) {
      list->string_sensor_list_ = XmlDataStringSensorList::Parse(*child);
    } else if (name == kWeatherSensorKeyWeatherSensorList) {
      list->weather_sensor_list_ = XmlDataWeatherSensorList::Parse(*child);
    } else if (name == kElectricityMeterKeyElectricityMeterList) {
      list->electricity_meter_list_ = XmlDataElectricityMeterList::Parse(*child);
    } else if (name == kPulseMeterKeyPulseElectricityMeterList) {
      list->pulse_electricity_meter_list_ = XmlDataPulseElectricityMeterList::Parse(*child);
    } else if (name == kEchonetListKeyEcoCuteDeviceList) {
      // The name just compared is passed on as the expected list name, so one class serves all
      // three ECHONET lists and picks the entry name from it.
      list->eco_cute_device_list_ = XmlDataEchonetDeviceList::Parse(*child, name);
    } else if (name == kEchonetListKeyStorageBatteryDeviceList) {
      list->storage_battery_device_list_ = XmlDataEchonetDeviceList::Parse(*child, name);
    } else if (name == kEchonetListKeySmartMeterDeviceList) {
      list->smart_meter_device_list_ = XmlDataEchonetDeviceList::Parse(*child, name);
    } else if (name == kEchonetListKeyHouseHoldSolarPowerGenerationDeviceList) {
      list->house_hold_solar_power_generation_device_list_ =
          XmlDataHouseHoldSolarPowerGenerationList::Parse(*child);
    }
  }
  // Runs after the loop because precedence on a shared key depends on the device kind, not on the
  // order of the lists in the document. It is also the last point where the list is writable, as
  // callers receive it as const.
  list->BuildDeviceInfoMap();
  return list;
}

std::string XmlDataDeviceList::MakeDeviceKey(int32_t channelNo, int32_t addressNo) {
  // Two digits are a minimum width, not a limit. Keys are unique as long as both numbers stay
  // within 0 to 99: channel 12, address 31 gives "1231", but channel 101, address 10 and channel
  // 10, address 110 would both give "10110". The casts match the int that Poco::format expects for
  // %d.
  return Poco::format("%02d%02d", static_cast<int>(channelNo), static_cast<int>(addressNo));
}

void XmlDataDeviceList::BuildDeviceInfoMap() {
  // Clearing first keeps a rebuild from leaving records of devices that are no longer in the
  // lists.
  device_info_map_.clear();
  // Later kinds win a shared key: PCS, string, weather, meter, then pulse meter.
  if (pcs_list_) pcs_list_->AddDeviceInfo(device_info_map_);
  // If a PCS and a string sensor both sit at channel 1, address 5, this call overwrites the PCS
  // record under "0105". Each list pointer is tested because a list absent from the document stays
  // null.
  if (string_sensor_list_) string_sensor_list_->AddDeviceInfo(device_info_map_);
  if (weather_sensor_list_) weather_sensor_list_->AddDeviceInfo(device_info_map_);
  if (electricity_meter_list_) electricity_meter_list_->AddDeviceInfo(device_info_map_);
  if (pulse_electricity_meter_list_) pulse_electricity_meter_list_->AddDeviceInfo(device_info_map_);
}

std::shared_ptr<const XmlDataDeviceInfo> XmlDataDeviceList::FindDeviceInfo(
    const std::string& key) const {
  // The result shares ownership of the record, so a caller can go on using it after a rebuild has
  // cleared the map.
  auto it = device_info_map_.find(key);
  return it == device_info_map_.end() ? nullptr : it->second;
}

}  // namespace velk
