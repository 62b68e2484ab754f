/*
 * Holds the shared reading rules too long for the header: one normalises rating texts, the other
 * collects the common attributes of a connected device. Neither rejects its input; both log what
 * they notice and still return a result.
 */
#include "settings/XmlDataEntryRules.h"

#include <cmath>

namespace velk {

std::string XmlDataEntryRules::ApplyThreeDecimalRule(const std::string& text,
                                                     const std::string& tag,
                                                     const std::string& message) {
  if (text.empty()) return text;
  const double value = ReadDouble(text);
  // std::round rounds halves away from zero.
  const double rounded = std::round(value * 1000.0) / 1000.0;
  // Only a downward rounding changes the text: "1.2344" rounds to 1.234 and returns "1.234000",
  // while "1.2346" rounds up to 1.235 and stays as written.
  if (!(value > rounded)) return text;
  VELK_LOG_D(tag, message);
  return std::to_string(rounded);  // "%f" form, six decimals
}

XmlDataEntryRules::ConnectedDeviceFields XmlDataEntryRules::ReadConnectedDevice(
    const XmlNode& node, const std::string& tag) {
  constexpr size_t kMaxNameBytes = 64;
  constexpr uint32_t kMaxDeviceNumber = 30;
  ConnectedDeviceFields fields;
  fields.kind = node.GetAttribute(kSubDeviceKeyKind);
  fields.enabled_text = node.GetAttribute(kSubDeviceKeyEnabled);
  fields.name = node.GetAttribute(kSubDeviceKeyName);
  // The limit counts bytes, not characters, and a longer name is logged but returned uncut.
  if (fields.name.size() > kMaxNameBytes) VELK_LOG_D(tag, "name_ len is out of range.");
  fields.serial = node.GetAttribute(kSubDeviceKeySerial);
  if (fields.serial.size() > kMaxNameBytes) VELK_LOG_D(tag, "serial_ len is out of range.");
  ReadUnsignedIfSet(node.GetAttribute(kSubDeviceKeyDeviceNumber), fields.device_number);
  // An excessive number is likewise logged and kept, so callers receive it unchanged.
  if (fields.device_number > kMaxDeviceNumber) {
    VELK_LOG_D(tag, "device_number_ value is out of range.");
  }
  return fields;
}

}  // namespace velk
