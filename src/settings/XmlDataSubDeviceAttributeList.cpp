/*
 * Reads one sub-device entry: its number and device id as text, and its connected device through
 * ParseConnectedDevice. That method takes the common fields from XmlDataEntryRules and then adds
 * the IP and unit numbers with ReadRangedAttribute, which replaces a value outside the allowed
 * range with 0.
 */
#include "settings/XmlDataSubDeviceAttributeList.h"

#include <Poco/Format.h>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatSubDeAttList";

// Both ranges are inclusive and begin at 1, so the 0 stored for a rejected value can't be mistaken
// for a valid one.
constexpr int32_t kMinIpHost = 1;
constexpr int32_t kMaxIpHost = 254;
constexpr int32_t kMinUnitId = 1;
constexpr int32_t kMaxUnitId = 247;

// Reads an optional ranged attribute; out of range is logged with the attribute's text and
// reset to 0.
void ReadRangedAttribute(const XmlNode& node, const std::string& attribute, int32_t min,
                         int32_t max, int32_t& field) {
  const std::string text = node.GetAttribute(attribute);
  // Returns before the field is touched, so a missing attribute keeps the initial value and logs
  // nothing.
  if (text.empty()) return;
  field = XmlDataEntryRules::ReadInt(text);
  if (field < min || field > max) {
    VELK_LOG_D(kLogTag, attribute + " value is out of range." + text);
    field = 0;
  }
}

}  // namespace

std::unique_ptr<const XmlDataSubDeviceAttributeList> XmlDataSubDeviceAttributeList::Parse(
    const XmlNode& node) {
  if (node.name != kSubDeviceKeySubDevice) return nullptr;
  auto record = std::make_unique<XmlDataSubDeviceAttributeList>();
  record->no_ = node.GetAttribute(kSubDeviceKeyNo);
  for (const auto& child : node.children) {
    if (child->name == kSubDeviceKeyDeviceId) {
      record->device_id_ = child->text;
    } else if (child->name == kSubDeviceKeyConnectedDevice) {
      // A later connected device element replaces an earlier one.
      record->connected_device_ = ParseConnectedDevice(*child);
    }
  }
  return record;
}

std::unique_ptr<const XmlDataSubDeviceAttributeList::ConnectedDevice>
XmlDataSubDeviceAttributeList::ParseConnectedDevice(const XmlNode& node) {
  const XmlDataEntryRules::ConnectedDeviceFields fields =
      XmlDataEntryRules::ReadConnectedDevice(node, kLogTag);
  auto device = std::make_unique<ConnectedDevice>();
  device->kind_ = fields.kind;
  // Only the exact text "1" enables the device. XmlDataPcsAttributeList treats that text as
  // disabled, so the two must not be merged into one rule.
  device->enabled_ = fields.enabled_text == "1";
  device->name_ = fields.name;
  device->serial_ = fields.serial;
  device->device_number_ = fields.device_number;
  // The address is a single number, not a dotted text: 254 is kept, while 255 is logged and stored
  // as 0.
  ReadRangedAttribute(node, kSubDeviceKeyIpAddress, kMinIpHost, kMaxIpHost, device->ip_address_);
  ReadRangedAttribute(node, kSubDeviceKeyUnitId, kMinUnitId, kMaxUnitId, device->unit_id_);
  // Skips the formatting work when debug output is off.
  if (LoggerLog::IsEnabled(kLogLevelD)) {
    // The device number goes in as a signed int: Poco's %d takes no unsigned argument.
    VELK_LOG_D(kLogTag, Poco::format("ConDev kind:%s en:%b name:%s serial:%s devNum:%d ip:%d "
                                     "unit:%d",
                                     device->kind_, device->enabled_, device->name_,
                                     device->serial_, static_cast<int>(device->device_number_),
                                     static_cast<int>(device->ip_address_),
                                     static_cast<int>(device->unit_id_)));
  }
  return device;
}

}  // namespace velk
