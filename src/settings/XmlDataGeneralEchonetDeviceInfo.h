#pragma once

#include <string>

#include "core/XmlNode.h"

namespace velk {

// The `echonetDeviceInfo` sub-block of `general`: serials of the ECHONET Lite devices of the
// plant (PCS, storage battery, gateway) and the storage battery's revision.
class XmlDataGeneralEchonetDeviceInfo {
 public:
  // Parses the block; the caller has matched the node's name.
  explicit XmlDataGeneralEchonetDeviceInfo(const XmlNode& node);

  std::string pcs_serial_;
  std::string storage_battery_serial_;
  std::string pelmo_serial_;
  std::string storage_battery_revision_;
};

}  // namespace velk
