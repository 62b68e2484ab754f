/*
 * Copies the texts of four known child elements into the record unchanged; other children are
 * ignored, members without an element stay empty, and a repeated element overwrites the earlier
 * text, even with an empty one.
 */
#include "settings/XmlDataGeneralEchonetDeviceInfo.h"

#include "core/StringConst.h"

namespace velk {

XmlDataGeneralEchonetDeviceInfo::XmlDataGeneralEchonetDeviceInfo(const XmlNode& node) {
  for (const auto& child : node.children) {
    const std::string& name = child->name;
    if (name == kEchonetDeviceInfoKeyPcsSerial) {
      pcs_serial_ = child->text;
    } else if (name == kEchonetDeviceInfoKeyStorageBatterySerial) {
      storage_battery_serial_ = child->text;
    } else if (name == kEchonetDeviceInfoKeyPelmoSerial) {
      pelmo_serial_ = child->text;
    } else if (name == kEchonetDeviceInfoKeyStorageBatteryRevision) {
      storage_battery_revision_ = child->text;
    }
  }
}

}  // namespace velk
