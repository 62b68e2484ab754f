#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "settings/XmlDataEchonetDeviceAttributeList.h"

namespace velk {

// One `houseHoldSolarPowerGenerationDevice` entry: an ECHONET Lite household solar generation
// device, which is also addressed as a virtual PCS under its own channel and address.
class XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList
    : public XmlDataEchonetDeviceAttributeList {
 public:
  ~XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList() override = default;

  // Null when the element's name is not `elementName`.
  static std::unique_ptr<const XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList> Parse(
      const XmlNode& node, const std::string& elementName);

  int32_t virtual_pcs_interface_ = 0;
  int32_t virtual_pcs_communication_address_ = 0;
};

}  // namespace velk
