/*
 * Reads one power conditioner entry. Parse takes the attributes itself, sends the general block to
 * ParsePcsGeneral and passes the children of the device list to ParseConnectedDevice. Both results
 * belong to the record and stay null when their element is absent, so readers must test the
 * pointers first.
 */
#include "settings/XmlDataPcsAttributeList.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatPcsAttList";

const std::string kConnectedDeviceList = "connectedDeviceList";

constexpr int32_t kMinMpptIC = 1;
constexpr int32_t kMaxMpptIC = 255;

}  // namespace

std::unique_ptr<const XmlDataPcsAttributeList> XmlDataPcsAttributeList::Parse(const XmlNode& node) {
  if (node.name != kPcsKeyPcs) return nullptr;
  auto record = std::make_unique<XmlDataPcsAttributeList>();
  record->pcs_name_ = node.GetAttribute(kPcsKeyPcsName);
  record->manufacturer_ = node.GetAttribute(kPcsKeyManufacturer);
  record->model_ = node.GetAttribute(kPcsKeyModel);
  record->serial_ = node.GetAttribute(kPcsKeySerial);
  // True only for the exact text "0"; an empty or different text gives false.
  record->pcs_type_ = node.GetAttribute(kPcsKeyPcsType) == "0";

  for (const auto& child : node.children) {
    if (child->name == kPcsKeyPcsGeneral) {
      record->pcs_general_ = ParsePcsGeneral(*child);
    } else if (child->name == kConnectedDeviceList) {
      auto devices = std::make_unique<ConnectedDeviceVector>();
      // Child names are not compared here, so each child element becomes a device.
      for (const auto& deviceNode : child->children) {
        devices->push_back(ParseConnectedDevice(*deviceNode));
        // The test follows the insertion, so the 30th device is kept and reading stops there,
        // whether or not more follow.
        if (devices->size() >= kMaxConnectedDevices) {
          VELK_LOG_D(kLogTag, "connected device max over");
          break;
        }
      }
      // Set even when the vector is empty: null means there was no list element, an empty vector
      // means a list without children. A second list element replaces the first.
      record->connected_device_list_ = std::move(devices);
    }
  }
  return record;
}

// Does not return null; a block without usable children yields an object with its default values.
std::unique_ptr<const XmlDataPcsAttributeList::PcsGeneral> XmlDataPcsAttributeList::ParsePcsGeneral(
    const XmlNode& node) {
  auto general = std::make_unique<PcsGeneral>();
  for (const auto& child : node.children) {
    // A child taken here as a communication element is finished; only the rest are compared with
    // the rating names.
    if (XmlDataEntryRules::ReadCommunicationElement<true>(*child, kLogTag, true, *general)) {
      continue;
    }
    const std::string& name = child->name;
    const std::string& text = child->text;
    if (name == kPcsKeyRatedOutput) {
      // The rating stays text in the record, so code that calculates with it has to convert it.
      general->rated_output_ = XmlDataEntryRules::ApplyThreeDecimalRule(
          text, kLogTag, "The number of significant digits in rated_output is 3");
    } else if (name == kPcsKeyConversionEfficiency) {
      XmlDataEntryRules::ReadIntIfSet(text, general->conversion_efficiency_);
    } else if (name == kPcsKeyNumberOfMpptIc) {
      // An empty or missing element leaves the default 0, but a number outside 1..255 becomes 1. A
      // written 0 is therefore stored as 1, while an absent element stays 0.
      if (!text.empty()) {
        general->number_of_mppt_ic_ = XmlDataEntryRules::ReadInt(text);
        if (general->number_of_mppt_ic_ < kMinMpptIC || general->number_of_mppt_ic_ > kMaxMpptIC) {
          VELK_LOG_D(kLogTag, "number_of_mppt_ic_ value is out of range.");
          general->number_of_mppt_ic_ = 1;
        }
      }
    } else if (name == kPcsKeySolarBatteryPower) {
      general->solar_battery_power_ = XmlDataEntryRules::ApplyThreeDecimalRule(
          text, kLogTag, "The number of significant digits in solar_battery_power is 3");
    }
  }
  return general;
}

std::unique_ptr<const XmlDataPcsAttributeList::ConnectedDevice>
XmlDataPcsAttributeList::ParseConnectedDevice(const XmlNode& node) {
  const XmlDataEntryRules::ConnectedDeviceFields fields =
      XmlDataEntryRules::ReadConnectedDevice(node, kLogTag);
  auto device = std::make_unique<ConnectedDevice>();
  device->kind_ = fields.kind;
  // XmlDataSubDeviceAttributeList reads the same field the other way round, with "1" as enabled,
  // so this line can't be shared with it.
  device->enabled_ = fields.enabled_text != "1";
  device->name_ = fields.name;
  device->serial_ = fields.serial;
  device->device_number_ = fields.device_number;
  if (LoggerLog::IsEnabled(kLogLevelD)) {
    VELK_LOG_D(kLogTag, "ConDev kind:" + device->kind_ + " en:" + (device->enabled_ ? "1" : "0") +
                            " name:" + device->name_ + " serial:" + device->serial_ +
                            " devNum:" + std::to_string(device->device_number_));
  }
  return device;
}

}  // namespace velk
