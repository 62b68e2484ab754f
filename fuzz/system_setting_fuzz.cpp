// SystemSetting.xml as the manager loads it at start-up: the bytes are the live file, the load
// rewrites the board identity, builds every record, tells the controls and saves; then the
// queries the other parts ask of the loaded plant. Each input starts as a first start-up (no
// restart is asked) without a backup copy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDeviceInfo.h"
#include "support/FuzzEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::FileUtil* files = velk::FileUtil::GetInstance();
  velk::fuzz::FuzzEnvironment::Remove(files->GetSystemSettingBackUpPath());
  velk::fuzz::FuzzEnvironment::Remove(files->GetSystemSettingRestorePath());
  velk::fuzz::FuzzEnvironment::WriteFile(files->GetSystemSettingPath(), data, size);

  velk::SystemSettingXmlManager::ResetForTest();
  velk::SystemSettingXmlManager* settings = velk::SystemSettingXmlManager::GetInstance();
  const bool loaded = settings->Load();
  // The first load opened the daemon's log files under the temporary root; no more lines.
  velk::LoggerLog::SetLogLevel(velk::kLogLevelNone);
  files->SetLogWriteEnable(false);
  if (!loaded) return 0;

  (void)settings->GetSerial();
  (void)settings->GetLocale();
  (void)settings->GetTimezone();
  (void)settings->GetOutputControlStandAlone();
  (void)settings->GetSummaryIntervalMinutes();
  (void)settings->GetCommunicationState();
  (void)settings->IsServerLinkEnabled();
  (void)settings->IsCloudRegistrationPending();
  (void)settings->PcsMinsolarBatteryPowerDivRatedOutput();
  (void)settings->GetTotalPcsCapacity();
  (void)settings->GetConnectedDeviceNames();

  std::vector<std::shared_ptr<velk::XmlDeviceInfo>> devices;
  settings->GetAllDeviceInfo(devices);
  for (const auto& device : devices) {
    if (!device) continue;
    const std::string id = settings->GetDeviceIdByName(device->device_name_);
    (void)settings->GetDeviceNameById(id);
    (void)settings->IsPcsDevice(id);
    const std::string key = settings->GetDeviceKeyById(id);
    (void)settings->FindDeviceInfo(device->channel_no_, device->address_no_);
    (void)settings->FindDeviceInfoByKey(key);
    (void)settings->GetDeviceInfoByKey(key);
    (void)settings->GetStringSensorModules(key);
    (void)settings->GetConnectedDeviceValue(id, "1");
  }
  return 0;
}
