/*
 * Reads one contact input into local variables that start from defaults and passes them to the
 * constructor together once all children are seen. A missing child therefore leaves 0, false or an
 * empty string, and a repeated group or contact name keeps its last text.
 */
#include "settings/XmlDataInputContact.h"

#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {}  // namespace

std::unique_ptr<const XmlDataInputContact> XmlDataInputContact::Parse(const XmlNode& node) {
  if (node.name != kContactInputKeyInputContact) return nullptr;
  int32_t no = 0;
  std::string groupName;
  bool contactType = false;
  std::string contactName;
  bool effective = false;
  int32_t priority = 0;

  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kContactInputKeyNo), no);
  for (const auto& child : node.children) {
    const std::string& name = child->name;
    const std::string& text = child->text;
    if (name == kContactInputKeyGroupName) {
      groupName = text;
    } else if (name == kContactInputKeyContactType) {
      // A number other than 0 means true, so 2 counts like 1. An empty text keeps the value held
      // so far.
      if (!text.empty()) contactType = XmlDataEntryRules::ReadInt(text) != 0;
    } else if (name == kContactInputKeyContactName) {
      contactName = text;
    } else if (name == kContactInputKeyEffective) {
      if (!text.empty()) effective = XmlDataEntryRules::ReadInt(text) != 0;
    } else if (name == kContactInputKeyPriority) {
      XmlDataEntryRules::ReadIntIfSet(text, priority);
    }
  }
  return std::make_unique<XmlDataInputContact>(no, groupName, contactType, contactName, effective,
                                               priority);
}

}  // namespace velk
