/*
 * Builds a meter record from its attributes, plus a nested settings object when the matching child
 * block is found. Within that block each child is first offered to the shared communication
 * reader, and only what it declines reaches the rating and transformer names handled here.
 * Transformer values are checked against a list or a range and replaced by a default when they do
 * not fit, so a bad value never stops the parse.
 */
#include "settings/XmlDataElectricityMeterAttributeList.h"

#include <algorithm>
#include <array>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatElMetAttList";

// The primary voltages a meter's voltage transformer can have.
constexpr std::array<int32_t, 10> kValidVt = {100,  110,  200,   220,   440,
                                              3300, 6600, 22000, 33000, 66000};
// Both bounds are inclusive: 5 and 9999 are accepted, while 4 and 10000 fall back to kDefaultCt.
constexpr int32_t kMinCt = 5;
constexpr int32_t kMaxCt = 9999;

// Reads a transformer element; an invalid value falls back to the default with a warning.
int32_t ReadTransformer(const XmlNode& child, bool voltage) {
  // Base-0 reading matters here: "0100" is octal and gives 64, which is not in kValidVt, so that
  // voltage becomes 110. A text without a number reads as 0 and fails both checks.
  const int32_t value = XmlDataEntryRules::ReadInt(child.text);
  const bool valid = voltage ? std::find(kValidVt.begin(), kValidVt.end(), value) != kValidVt.end()
                             : value >= kMinCt && value <= kMaxCt;
  if (valid) {
    VELK_LOG_V(kLogTag, child.name + " = " + child.text);
    return value;
  }
  const int32_t fallback = voltage ? XmlDataElectricityMeterAttributeList::kDefaultVt
                                   : XmlDataElectricityMeterAttributeList::kDefaultCt;
  LoggerLog::W(kLogTag, child.name + " error value. set " + std::to_string(fallback));
  return fallback;
}

}  // namespace

std::unique_ptr<const XmlDataElectricityMeterAttributeList>
XmlDataElectricityMeterAttributeList::Parse(const XmlNode& node) {
  if (node.name != kElectricityMeterKeyElectricityMeter) return nullptr;
  auto record = std::make_unique<XmlDataElectricityMeterAttributeList>();
  record->meter_name_ = node.GetAttribute(kElectricityMeterKeyMeterName);
  // An empty attribute keeps the default 0 of use_.
  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kElectricityMeterKeyUse), record->use_);
  record->model_ = node.GetAttribute(kElectricityMeterKeyModel);
  record->serial_ = node.GetAttribute(kElectricityMeterKeySerial);
  for (const auto& child : node.children) {
    if (child->name == kElectricityMeterKeyAlternatePcsSettings) {
      // Each matching block builds a fresh object and replaces the previous one, so with
      // duplicates the last block wins as a whole; values are not merged.
      record->alternate_pcs_settings_ = ParseAttributes(*child);
    }
  }
  return record;
}

std::unique_ptr<const XmlDataElectricityMeterAttributeList::AlternatePcsSettings>
XmlDataElectricityMeterAttributeList::ParseAttributes(const XmlNode& node) {
  auto settings = std::make_unique<AlternatePcsSettings>();
  for (const auto& child : node.children) {
    // True means the element was consumed, even when its value was out of range and reset to 0.
    // The template argument admits the expression number, and false makes empty delimiter texts be
    // read too, instead of being skipped.
    if (XmlDataEntryRules::ReadCommunicationElement<true>(*child, kLogTag, false, *settings)) {
      continue;
    }
    const std::string& name = child->name;
    if (name == kElectricityMeterKeyRatedOutput) {
      // Ratings stay text, so a value that needs no rounding keeps its exact spelling from the
      // file.
      settings->rated_output_ = XmlDataEntryRules::ApplyThreeDecimalRule(
          child->text, kLogTag, "The number of significant digits in rated_output is 3");
    } else if (name == kElectricityMeterKeySolarBatteryPower) {
      settings->solar_battery_power_ = XmlDataEntryRules::ApplyThreeDecimalRule(
          child->text, kLogTag, "The number of significant digits in solar_battery_power is 3");
    } else if (name == kElectricityMeterKeySelectedModuleField) {
      // Stored without a range check; a text holding no number gives 0.
      settings->selected_module_field_ = XmlDataEntryRules::ReadInt(child->text);
    } else if (name == kElectricityMeterKeyDeviceVt1) {
      // The flag selects the rule: true checks the voltage list, false the current range.
      settings->device_vt1_ = ReadTransformer(*child, true);
    } else if (name == kElectricityMeterKeyDeviceVt2) {
      settings->device_vt2_ = ReadTransformer(*child, true);
    } else if (name == kElectricityMeterKeyDeviceCt1) {
      settings->device_ct1_ = ReadTransformer(*child, false);
    } else if (name == kElectricityMeterKeyDeviceCt2) {
      settings->device_ct2_ = ReadTransformer(*child, false);
    }
  }
  return settings;
}

}  // namespace velk
