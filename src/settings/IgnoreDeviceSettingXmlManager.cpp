/*
 * Loads the lists of variables to drop from device-definition files and answers lookups in them.
 * The constructor runs LoadXml, which turns the groupDev children of the root into XmlDataGroupDev
 * objects; IsIgnored then scans the finished list. A missing or unreadable file is just logged,
 * while a Poco exception also raises a file operation error, and in these cases start-up goes on
 * with nothing ignored.
 */
#include "settings/IgnoreDeviceSettingXmlManager.h"

#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/XmlNode.h"

namespace velk {
namespace {

const char kTag[] = "IgDevSettingXMgr";
const char kRootName[] = "ignoreDeviceSetting";
const char kGroupDev[] = "groupDev";

}  // namespace

VELK_SINGLETON_DEFINE(IgnoreDeviceSettingXmlManager)

IgnoreDeviceSettingXmlManager::IgnoreDeviceSettingXmlManager() { LoadXml(); }

IgnoreDeviceSettingXmlManager::~IgnoreDeviceSettingXmlManager() = default;

void IgnoreDeviceSettingXmlManager::LoadXml() {
  const std::string path = FileUtil::GetInstance()->GetIgnoreDeviceSettingPath();
  VELK_LOG_V(kTag, "LoadXml:" + RootPath::Strip(path));
  if (!FileUtil::Exists(path)) {
    LoggerLog::I(kTag, "IgnoreDeviceSetting.xml file not exist.");
    return;
  }
  if (!FileUtil::CanRead(path)) {
    LoggerLog::I(kTag, "IgnoreDeviceSetting.xml file not read permission.");
    return;
  }
  try {
    const std::unique_ptr<XmlNode> tree = XmlNode::ParseFileRoot(path, kRootName);
    if (!tree) {
      LoggerLog::I(kTag, "IgnoreDeviceSetting.xml tag ignoreDeviceSetting not exist.");
      return;
    }

    // Filled as a local list first, so an exception in a later group leaves group_list_ as it was.
    std::vector<std::shared_ptr<const XmlDataGroupDev>> groups;
    for (const auto& child : tree->children) {
      if (child->name != kGroupDev) continue;
      VELK_LOG_V(kTag, "LoadXml " + child->name);
      std::shared_ptr<const XmlDataGroupDev> group = XmlDataGroupDev::CreateFromXmlNode(*child);
      // A null group is skipped. A file without a usable group leaves loaded_ false, and IsIgnored
      // then returns at once.
      if (group) {
        groups.push_back(std::move(group));
        loaded_ = true;
      }
    }
    group_list_ = std::move(groups);

    if (LoggerLog::IsEnabled(kLogLevelV)) {
      for (const auto& group : group_list_) {
        VELK_LOG_V(kTag, "ignore group:" + group->GetGroup());
        for (const auto& entry : group->GetIgnoreLists()) {
          std::string line = "   file:" + entry.first + " ";
          for (const std::string& name : entry.second) line += name + ", ";
          VELK_LOG_V(kTag, line);
        }
      }
    }
  } catch (const Poco::Exception& e) {
    SystemErrorManager::GetInstance()->DetectFileOperationError();
    LoggerLog::E(kTag, "IgnoreDeviceSetting.xml read failed. [" + e.displayText() + "]");
  }
}

bool IgnoreDeviceSettingXmlManager::IsIgnored(const std::vector<std::string>& deviceGroups,
                                              const std::string& fileName,
                                              const std::string& name) const {
  if (!loaded_) return false;
  // One matching group is enough: a device in groups "1" and "2" loses a variable listed for "2"
  // alone.
  for (const std::string& deviceGroup : deviceGroups) {
    for (const auto& group : group_list_) {
      if (group->GetGroup() == deviceGroup && group->Contains(fileName, name)) return true;
    }
  }
  return false;
}

void IgnoreDeviceSettingXmlManager::ReloadForTest() {
  // LoadXml returns early when the file is missing, which would otherwise leave the old groups in
  // force.
  group_list_.clear();
  loaded_ = false;
  LoadXml();
}

}  // namespace velk
