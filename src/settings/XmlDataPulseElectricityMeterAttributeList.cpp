/*
 * Reads one pulse meter entry. The names come from attributes; each child is offered first to the
 * shared communication reader, which works on the record itself, and then to the fields that
 * belong to this meter alone.
 */
#include "settings/XmlDataPulseElectricityMeterAttributeList.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatPlElMetAttList";

}  // namespace

std::unique_ptr<const XmlDataPulseElectricityMeterAttributeList>
XmlDataPulseElectricityMeterAttributeList::Parse(const XmlNode& node) {
  if (node.name != kPulseMeterKeyPulseElectricityMeter) return nullptr;
  auto record = std::make_unique<XmlDataPulseElectricityMeterAttributeList>();
  record->meter_name_ = node.GetAttribute(kPulseMeterKeyMeterName);
  record->model_ = node.GetAttribute(kPulseMeterKeyModel);
  record->serial_ = node.GetAttribute(kPulseMeterKeySerial);
  for (const auto& child : node.children) {
    // This record has an expression_no_ field; the string sensor's record has none and uses the
    // false form of the template.
    if (XmlDataEntryRules::ReadCommunicationElement<true>(*child, kLogTag, false, *record)) {
      continue;
    }
    if (child->name == kPulseMeterKeyMeterReadingDate) {
      // Stored as plain text without any check, like the self-consumption setting below.
      record->meter_reading_date_ = child->text;
    } else if (child->name == kPulseMeterKeyUseSelfConsumption) {
      record->use_self_consumption_ = child->text;
    }
  }
  return record;
}

}  // namespace velk
