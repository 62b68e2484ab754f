/*
 * Reads one solar generation entry in layers. ReadAttributes and ReadCommonChild fill the part
 * shared with other ECHONET devices, and Parse adds the two virtual PCS numbers itself.
 */
#include "settings/XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {}  // namespace

std::unique_ptr<const XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList>
XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList::Parse(const XmlNode& node,
                                                               const std::string& elementName) {
  if (node.name != elementName) return nullptr;
  auto record = std::make_unique<XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList>();
  ReadAttributes(node, *record);
  for (const auto& child : node.children) {
    // A child that ReadCommonChild reports as handled goes no further; only the others are
    // compared with the virtual PCS names.
    if (ReadCommonChild(*child, *record)) continue;
    if (child->name == kEchonetListKeyVirtualPcsInterface) {
      XmlDataEntryRules::ReadIntIfSet(child->text, record->virtual_pcs_interface_);
    } else if (child->name == kEchonetListKeyVirtualPcsCommunicationAddress) {
      XmlDataEntryRules::ReadIntIfSet(child->text, record->virtual_pcs_communication_address_);
    }
  }
  return record;
}

}  // namespace velk
