// IgnoreDeviceSetting.xml as the manager loads it at start-up, and the question the device
// definitions ask of it for every variable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "settings/IgnoreDeviceSettingXmlManager.h"
#include "support/FuzzEnvironment.h"

// Puts the input where the manager looks for its file, reloads the shared manager, then asks about
// each listed name under its own group alone and under the groups gathered so far. No answer is
// checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = velk::FileUtil::GetInstance()->GetIgnoreDeviceSettingPath();
  velk::fuzz::FuzzEnvironment::WriteFile(path, data, size);

  velk::IgnoreDeviceSettingXmlManager* settings =
      velk::IgnoreDeviceSettingXmlManager::GetInstance();
  settings->ReloadForTest();
  // With file groups A and B, A's names are asked against {"", "100", A} and B's against all four.
  std::vector<std::string> groups = {"", "100"};
  for (const auto& group : settings->GetGroupList()) {
    if (!group) continue;
    groups.push_back(group->GetGroup());
    for (const auto& entry : group->GetIgnoreLists()) {
      for (const std::string& name : entry.second) {
        (void)settings->IsIgnored({group->GetGroup()}, entry.first, name);
        (void)settings->IsIgnored(groups, entry.first, name + "x");
      }
      (void)settings->IsIgnored(groups, entry.first, "");
    }
  }
  return 0;
}
