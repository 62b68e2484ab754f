/*
 * Collects the contacts that XmlDataInputContact::Parse accepts, in document order, and drops the
 * children for which it returns null.
 */
#include "settings/XmlDataContactList.h"

#include "core/StringConst.h"
namespace velk {

namespace {}  // namespace

std::unique_ptr<const XmlDataContactList> XmlDataContactList::Parse(const XmlNode& node) {
  if (node.name != kSystemSettingBlockContactList) return nullptr;
  auto list = std::make_unique<XmlDataContactList>();
  for (const auto& child : node.children) {
    auto contact = XmlDataInputContact::Parse(*child);
    if (contact) list->input_contacts_.push_back(std::move(contact));
  }
  return list;
}

}  // namespace velk
