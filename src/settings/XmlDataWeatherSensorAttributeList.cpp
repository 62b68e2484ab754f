/*
 * Turns one XML node into a read-only record: attributes give the name, type and serial, child
 * elements the rest. Each child goes to the shared entry rules first.
 */
#include "settings/XmlDataWeatherSensorAttributeList.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatWeaSensAttList";

}  // namespace

std::unique_ptr<const XmlDataWeatherSensorAttributeList> XmlDataWeatherSensorAttributeList::Parse(
    const XmlNode& node) {
  if (node.name != kWeatherSensorKeyWeatherSensor) return nullptr;
  auto record = std::make_unique<XmlDataWeatherSensorAttributeList>();
  record->sensor_name_ = node.GetAttribute(kWeatherSensorKeySensorName);
  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kWeatherSensorKeyType), record->type_);
  record->serial_ = node.GetAttribute(kWeatherSensorKeySerial);
  for (const auto& child : node.children) {
    // The RS485, timeout and delimiter fields are set nowhere else in Parse; a child claimed here
    // skips the checks below.
    if (XmlDataEntryRules::ReadCommunicationElement<true>(*child, kLogTag, false, *record)) {
      continue;
    }
    // A repeated element overwrites the earlier value; other names are ignored.
    if (child->name == kWeatherSensorKeyModuleField) {
      record->module_field_ = XmlDataEntryRules::ReadInt(child->text);
    } else if (child->name == kWeatherSensorKeySensitivityCoefficient) {
      record->sensitivity_coefficient_ = XmlDataEntryRules::ReadDouble(child->text);
    }
  }
  return record;
}

}  // namespace velk
