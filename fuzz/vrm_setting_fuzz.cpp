// VrmSetting.xml as the manager loads and checks it at start-up, and what the VRM value log
// reads of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/FileUtil.h"
#include "settings/VrmSettingXmlManager.h"
#include "support/FuzzEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = velk::FileUtil::GetInstance()->GetVrmSettingPath();
  velk::fuzz::FuzzEnvironment::WriteFile(path, data, size);

  velk::VrmSettingXmlManager* settings = velk::VrmSettingXmlManager::GetInstance();
  settings->ReloadForTest();
  (void)settings->IsEnabled();
  (void)settings->GetLoggingDirectory();
  (void)settings->GetMaxNumberOfLog();
  (void)settings->GetInt(velk::VrmSettingXmlManager::kKeyMaxNumberOfLog, 0);
  if (const velk::XmlDataLogItem* logItem = settings->GetLogItem()) {
    for (const auto& item : logItem->GetLogItems()) {
      if (!item) continue;
      (void)item->GetNo();
      (void)item->GetValueId();
      (void)item->GetBranchNo();
    }
  }
  return 0;
}
