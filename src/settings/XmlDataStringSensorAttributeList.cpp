/*
 * Reads one string sensor entry and works out which string numbers it reports. A string list gives
 * the numbers directly, while a string group gives them per module and they are calculated; both
 * add to one vector in file order, without sorting or removing duplicates. The vector is stored
 * under a device key made from interface and address, which can be built only after the loop has
 * seen all children.
 */
#include "settings/XmlDataStringSensorAttributeList.h"

#include <Poco/Format.h>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

// The string sensor shares its log tag with the weather sensor.
const std::string kLogTag = "XmlDatWeaSensAttList";

const std::string kFirstModuleEntry = "00";

}  // namespace

std::unique_ptr<const XmlDataStringSensorAttributeList> XmlDataStringSensorAttributeList::Parse(
    const XmlNode& node) {
  if (node.name != kStringSensorKeyStringSensor && node.name != kStringSensorKeyStringAbbSensor)
    return nullptr;
  auto record = std::make_unique<XmlDataStringSensorAttributeList>();
  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kStringSensorKeyPcsDeviceId),
                                  record->pcs_device_id_);
  record->sensor_name_ = node.GetAttribute(kStringSensorKeySensorName);
  record->serial_ = node.GetAttribute(kStringSensorKeySerial);

  // Declared outside the loop so that several lists and groups of one sensor add up.
  std::vector<int32_t> strings;
  for (const auto& child : node.children) {
    if (XmlDataEntryRules::ReadCommunicationElement<false>(*child, kLogTag, false, *record)) {
      continue;
    }
    if (child->name == kStringSensorKeyStringList) {
      // The maximum is only recorded; it does not limit how many strings are read below.
      record->string_max_ = XmlDataEntryRules::ReadInt(child->GetAttribute(kStringSensorKeyMax));
      for (const auto& stringNode : child->children) {
        if (stringNode->name == kStringSensorKeyString) {
          strings.push_back(XmlDataEntryRules::ReadInt(stringNode->text));
        }
      }
    } else if (child->name == kStringSensorKeyStringGroup) {
      for (const auto& module : child->children) {
        if (module->name != kStringSensorKeyMeasureModuleList) continue;
        // Unsigned arithmetic: a hostile module number wraps instead of overflowing.
        const uint32_t moduleNo =
            XmlDataEntryRules::ReadUnsigned(module->GetAttribute(kStringSensorKeyMeasureModuleNo));
        for (const auto& stringNode : module->children) {
          if (stringNode->name != kStringSensorKeyString) continue;
          const uint32_t stringNo = XmlDataEntryRules::ReadUnsigned(stringNode->text);
          // Modules count from 1 and take 8 numbers each: string 3 of module 1 becomes 0 * 8 + 3 =
          // 3, and string 3 of module 2 becomes 1 * 8 + 3 = 11.
          strings.push_back(static_cast<int32_t>((moduleNo - 1u) * kStringsPerModule + stringNo));
        }
      }
    }
  }

  std::string key;
  // One non-zero value is enough to form a key. With both at 0 the map stays empty, and the
  // numbers read above appear only in the trace line.
  if (record->rs485_interface_ != 0 || record->communication_address_ != 0) {
    key = XmlDataDeviceList::MakeDeviceKey(record->rs485_interface_,
                                           static_cast<int32_t>(record->communication_address_));
    std::vector<std::string>& modules = record->module_map_[key];
    // The fixed entry comes first, so the sensor's own strings start at index 1.
    modules.push_back(kFirstModuleEntry);
    // Numbers are padded to two digits, so 3 is stored as "03" and 11 as "11"; whoever searches
    // the list must use the same form.
    for (int32_t number : strings)
      modules.push_back(Poco::format("%02d", static_cast<int>(number)));
  }

  if (LoggerLog::IsEnabled(kLogLevelV)) {
    std::string line = node.name + " ";
    if (!key.empty()) line += "[" + key + "] ";
    line += Poco::format("[%d][%s][%s] ", static_cast<int>(record->pcs_device_id_),
                         record->sensor_name_, record->serial_);
    // Poco::format compares each argument's type with its specifier at run time, int for %d and
    // unsigned for %u, hence the casts of the fixed-width fields.
    line += Poco::format(
        "[%d][%u][%u][%d][%d][%u] ", static_cast<int>(record->rs485_interface_),
        static_cast<unsigned>(record->communication_address_),
        static_cast<unsigned>(record->timeout_), static_cast<int>(record->rs485_mode_),
        static_cast<int>(record->delimiter_type_), static_cast<unsigned>(record->delimiter_bytes_));
    for (int32_t number : strings) line += Poco::format("%02d", static_cast<int>(number)) + ",";
    VELK_LOG_V(kLogTag, line);
  }
  return record;
}

}  // namespace velk
