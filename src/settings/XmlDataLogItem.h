#pragma once

#include <memory>
#include <vector>

#include "core/XmlNode.h"
#include "settings/XmlDataItemNo.h"

namespace velk {

// The `logItem` list of VrmSetting.xml: the values the VRM value log writes, in file order.
class XmlDataLogItem {
 public:
  explicit XmlDataLogItem(std::vector<std::shared_ptr<const XmlDataItemNo>> items)
      : items_(std::move(items)) {}
  virtual ~XmlDataLogItem() = default;

  // Null when the element is not `logItem`; otherwise the list of its usable items, which may be
  // empty.
  static std::unique_ptr<XmlDataLogItem> Parse(const XmlNode& node);

  const std::vector<std::shared_ptr<const XmlDataItemNo>>& GetLogItems() const { return items_; }

 private:
  std::vector<std::shared_ptr<const XmlDataItemNo>> items_;
};

}  // namespace velk
