/*
 * Collects the entries of one list element by giving each child to XmlDataItemNo::Parse. A null
 * result is logged and skipped, so the vector holds no null pointers; entries with equal numbers
 * are all kept.
 */
#include "settings/XmlDataLogItem.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"

namespace velk {
namespace {

const char kTag[] = "XmlLogItem";

}  // namespace

std::unique_ptr<XmlDataLogItem> XmlDataLogItem::Parse(const XmlNode& node) {
  if (node.name != kVrmLogKeyLogItem) {
    VELK_LOG_D(kTag, "not exists tag " + kVrmLogKeyLogItem + " " + node.name);
    return nullptr;
  }
  std::vector<std::shared_ptr<const XmlDataItemNo>> items;
  for (const auto& child : node.children) {
    auto item = XmlDataItemNo::Parse(*child);
    if (item) {
      items.push_back(std::move(item));
    } else {
      VELK_LOG_D(kTag, "log_item_info is null");
    }
  }
  return std::make_unique<XmlDataLogItem>(std::move(items));
}

}  // namespace velk
