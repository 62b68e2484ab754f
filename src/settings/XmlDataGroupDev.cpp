/*
 * Builds the ignore lists of one device group from its element and answers lookups on them.
 * CreateFromXmlNode walks the nested levels, skips the parts it can't use and hands the finished
 * map to the constructor, which takes it over and writes a trace. Contains then searches that map,
 * which no method changes after construction.
 */
#include "settings/XmlDataGroupDev.h"

#include <algorithm>

#include "core/LoggerLog.h"

namespace velk {
namespace {

const char kTag[] = "XmlDatGrpDev";
const char kGroupDev[] = "groupDev";
const char kGroup[] = "group";
const char kDevXml[] = "devXml";
const char kFileName[] = "fileName";
const char kIgnoreNameList[] = "ignoreNameList";
const char kIgnoreName[] = "ignoreName";

}  // namespace

XmlDataGroupDev::XmlDataGroupDev(const std::string& group, IgnoreLists ignoreLists)
    : group_(group), ignore_lists_(std::move(ignoreLists)) {
  if (!LoggerLog::IsEnabled(kLogLevelV)) return;
  // Goes over the member, because the ignoreLists parameter has already been moved from.
  for (const auto& entry : ignore_lists_) {
    for (const std::string& name : entry.second) {
      VELK_LOG_V(kTag, "XmlDataGroupDev grp:" + group_ + " xml:" + entry.first + " igname:" + name);
    }
  }
}

std::unique_ptr<XmlDataGroupDev> XmlDataGroupDev::CreateFromXmlNode(const XmlNode& node) {
  if (node.name != kGroupDev) return nullptr;
  const std::string group = node.GetAttribute(kGroup);
  if (group.empty()) {
    LoggerLog::I(kTag, std::string(kGroup) + " get failed.");
    return nullptr;
  }

  IgnoreLists lists;
  bool added = false;
  for (const auto& devXml : node.children) {
    if (devXml->name != kDevXml) continue;
    const std::string fileName = devXml->GetAttribute(kFileName);
    // Drops this devXml alone; the ones after it are still read.
    if (fileName.empty()) {
      LoggerLog::I(kTag, std::string(kFileName) + " get failed.");
      continue;
    }
    for (const auto& nameList : devXml->children) {
      if (nameList->name != kIgnoreNameList) continue;
      for (const auto& name : nameList->children) {
        if (name->name != kIgnoreName) continue;
        // Several devXml of one file add to the same list.
        lists[fileName].push_back(name->text);
        added = true;
        if (LoggerLog::IsEnabled(kLogLevelV)) {
          VELK_LOG_V(kTag, "CreateFromXmlNode devGroup:" + group + " " + devXml->name +
                               " add:" + name->text);
        }
      }
    }
  }
  // A file gets a map entry only together with its first name, so a group without any ignoreName
  // ends here instead of as an object with an empty map.
  if (!added) {
    LoggerLog::I(kTag, std::string(kIgnoreNameList) + "," + kIgnoreName + " get failed.");
    return nullptr;
  }
  return std::make_unique<XmlDataGroupDev>(group, std::move(lists));
}

bool XmlDataGroupDev::Contains(const std::string& fileName, const std::string& name) const {
  // A file without an entry has nothing to ignore; find also leaves the map as it is, where
  // operator[] would insert.
  auto it = ignore_lists_.find(fileName);
  if (it == ignore_lists_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), name) != it->second.end();
}

}  // namespace velk
