#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// One `groupDev` of IgnoreDeviceSetting.xml: for one device group, the variables to drop from
// each named device-definition file.
class XmlDataGroupDev {
 public:
  using IgnoreLists = std::map<std::string, std::vector<std::string>>;

  XmlDataGroupDev(const std::string& group, IgnoreLists ignoreLists);
  virtual ~XmlDataGroupDev() = default;

  // Null when the element is not `groupDev`, has no `group`, or names no variable at all.
  static std::unique_ptr<XmlDataGroupDev> CreateFromXmlNode(const XmlNode& node);

  const std::string& GetGroup() const { return group_; }
  // By device-definition file name, the variable names in file order.
  const IgnoreLists& GetIgnoreLists() const { return ignore_lists_; }
  // Whether the file's list holds the name (exact comparison).
  bool Contains(const std::string& fileName, const std::string& name) const;

 private:
  std::string group_;
  IgnoreLists ignore_lists_;
};

}  // namespace velk
