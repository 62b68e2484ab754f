/*
 * Turns the alert element of the settings tree into a record that callers can only read. Parse
 * checks the element name, walks the children in document order and passes each alert level that
 * carries a level text to ParseAlertLevel, which fills one record from the child elements. Texts
 * are copied out of the tree.
 */
#include "settings/XmlDataAlert.h"

#include <exception>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatAl";

const std::string kLevel = "level";

// Every child's text, whatever the child's name, even when empty.
void AppendAddresses(const XmlNode& list, XmlDataAlert::AlertLevel::AddressVector& addresses) {
  for (const auto& item : list.children) {
    addresses.push_back(std::make_shared<const std::string>(item->text));
  }
}

}  // namespace

std::unique_ptr<const XmlDataAlert> XmlDataAlert::Parse(const XmlNode& node) {
  if (node.name != kSystemSettingBlockAlert) return nullptr;
  auto alert = std::make_unique<XmlDataAlert>();
  for (const auto& child : node.children) {
    if (child->name != kAlertKeyAlertLevelList) continue;
    const std::string level = child->GetAttribute(kLevel);
    // A level without its text is logged and left out, while the remaining levels are still
    // parsed.
    if (level.empty()) {
      LoggerLog::W(kLogTag, "error_level is empty");
      continue;
    }
    // Levels are not merged: two elements with the same level text give two entries, in document
    // order.
    alert->alert_levels_.push_back(ParseAlertLevel(*child, level));
  }
  return alert;
}

std::unique_ptr<const XmlDataAlert::AlertLevel> XmlDataAlert::ParseAlertLevel(
    const XmlNode& node, const std::string& level) {
  auto record = std::make_unique<AlertLevel>();
  record->error_level_ = level;
  // The try encloses the whole loop, so an exception ends the reading of this level at that child,
  // and Parse still gets a record and goes on with the next level.
  try {
    for (const auto& child : node.children) {
      const std::string& name = child->name;
      if (name == kAlertKeyDisableOutsideErrorValidTime) {
        record->disable_outside_error_valid_time_ = XmlDataEntryRules::ReadInt(child->text);
      } else if (name == kAlertKeyIsEnableNotifyAlert) {
        record->is_enable_notify_alert_ = XmlDataEntryRules::ReadInt(child->text);
      } else if (name == kAlertKeyTitle) {
        // A repeated text element replaces the earlier value, whereas repeated address lists add
        // up.
        record->title_ = child->text;
      } else if (name == kAlertKeyHead) {
        record->head_ = child->text;
      } else if (name == kAlertKeyBody) {
        record->body_ = child->text;
      } else if (name == kAlertKeyFooter) {
        record->footer_ = child->text;
      } else if (name == kAlertKeySenderMailAddressList) {
        AppendAddresses(*child, record->sender_mail_address_list_);
      } else if (name == kAlertKeySenderMailBccAddressList) {
        AppendAddresses(*child, record->sender_mail_bcc_address_list_);
      }
    }
  } catch (const std::exception&) {
    // Out of memory while copying texts: keep the level with what was read so far.
  }
  return record;
}

}  // namespace velk
