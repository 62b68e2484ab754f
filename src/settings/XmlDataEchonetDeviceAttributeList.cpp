/*
 * Turns one device element into a record that is handed out as const: Parse checks the element
 * name, copies the attributes, then offers each child to ReadCommonChild. Both helpers are static
 * and write into a record supplied by the caller, so a derived class can use them to fill the
 * common part of its own record.
 */
#include "settings/XmlDataEchonetDeviceAttributeList.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {}  // namespace

std::unique_ptr<const XmlDataEchonetDeviceAttributeList> XmlDataEchonetDeviceAttributeList::Parse(
    const XmlNode& node, const std::string& elementName) {
  if (node.name != elementName) return nullptr;
  auto record = std::make_unique<XmlDataEchonetDeviceAttributeList>();
  ReadAttributes(node, *record);
  // The result is dropped on purpose of tolerance: a child with an unknown name is skipped and the
  // parse still succeeds.
  for (const auto& child : node.children) ReadCommonChild(*child, *record);
  return record;
}

void XmlDataEchonetDeviceAttributeList::ReadAttributes(const XmlNode& node,
                                                       XmlDataEchonetDeviceAttributeList& record) {
  record.device_name_ = node.GetAttribute(kEchonetListKeyDeviceName);
  record.model_ = node.GetAttribute(kEchonetListKeyModel);
}

bool XmlDataEchonetDeviceAttributeList::ReadCommonChild(const XmlNode& child,
                                                        XmlDataEchonetDeviceAttributeList& record) {
  const std::string& name = child.name;
  if (name == kEchonetListKeyReplace) {
    // Empty text leaves the field untouched; otherwise the base-0 reading applies, so "0x10" gives
    // 16.
    XmlDataEntryRules::ReadIntIfSet(child.text, record.replace_);
  } else if (name == kEchonetListKeyEnableSummary) {
    XmlDataEntryRules::ReadIntIfSet(child.text, record.enable_summary_);
  } else if (name == kEchonetListKeyCommunicationAddress) {
    XmlDataEntryRules::ReadIntIfSet(child.text, record.communication_address_);
  } else if (name == kEchonetListKeySerialNumber) {
    // An empty element that follows a filled one does not wipe the serial already read.
    if (!child.text.empty()) record.serial_number_ = child.text;
  } else {
    return false;
  }
  return true;
}

}  // namespace velk
