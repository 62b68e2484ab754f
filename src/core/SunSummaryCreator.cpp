#include "core/SunSummaryCreator.h"

#include "core/DeviceRecordElement.h"
#include "core/TimeStamp.h"

// The settings manager is built on top of the core; until it is part of the build, the frame
// carries empty ids, as it does before SystemSetting.xml is loaded.
#if __has_include("settings/SystemSettingXmlManager.h")
#include "settings/SystemSettingXmlManager.h"
#define VELK_HAS_SYSTEM_SETTING_MANAGER 1
#endif

namespace velk {

std::unique_ptr<SunSummaryDataElement> SunSummaryCreator::Create(
    const std::vector<std::shared_ptr<PVXMLElement>>& records) {
  std::string lid;
  std::string psid;
  std::string sn;
#ifdef VELK_HAS_SYSTEM_SETTING_MANAGER
  auto* settings = SystemSettingXmlManager::GetInstance();
  lid = settings->GetLoggerId();
  psid = settings->GetPlantId();
  sn = settings->GetSerial();
#endif
  return Create(records, lid, psid, sn);
}

std::unique_ptr<SunSummaryDataElement> SunSummaryCreator::Create(
    const std::vector<std::shared_ptr<PVXMLElement>>& records, const std::string& lid,
    const std::string& psid, const std::string& sn) {
  auto root = std::make_unique<SunSummaryDataElement>();
  auto device = std::make_shared<DeviceRecordElement>(lid, psid, sn, TimeStamp::Now());
  for (const auto& record : records) device->AddChild(record);
  root->AddChild(device);
  return root;
}

}  // namespace velk
