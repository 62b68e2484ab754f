#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "settings/XmlDataGroupDev.h"

namespace velk {

// Owns IgnoreDeviceSetting.xml, with which a site drops chosen variables of device-definition
// files for chosen device groups. Read once at start-up; afterwards only read, without a lock.
class IgnoreDeviceSettingXmlManager {
  VELK_SINGLETON_DECLARE(IgnoreDeviceSettingXmlManager)

 public:
  virtual ~IgnoreDeviceSettingXmlManager();
  IgnoreDeviceSettingXmlManager(const IgnoreDeviceSettingXmlManager&) = delete;
  IgnoreDeviceSettingXmlManager& operator=(const IgnoreDeviceSettingXmlManager&) = delete;

  // Reads the file (the constructor runs it).
  void LoadXml();

  // Whether, for one of the device's groups, the settings list the variable under the file.
  bool IsIgnored(const std::vector<std::string>& deviceGroups, const std::string& fileName,
                 const std::string& name) const;

  bool IsLoaded() const { return loaded_; }
  const std::vector<std::shared_ptr<const XmlDataGroupDev>>& GetGroupList() const {
    return group_list_;
  }

  // Tests only: forgets what was read and reads the file under the current root again. Must not
  // run while another thread asks IsIgnored.
  void ReloadForTest();

 private:
  IgnoreDeviceSettingXmlManager();

  std::vector<std::shared_ptr<const XmlDataGroupDev>> group_list_;
  bool loaded_ = false;
};

}  // namespace velk
