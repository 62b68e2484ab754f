/*
 * Wraps ready-made records in a device element inside the summary root. The first overload only
 * looks up the logger's identity and then calls the second, which builds the frame.
 */
#include "messages/SunSummaryCreator.h"

#include "core/TimeStamp.h"
#include "messages/DeviceRecordElement.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataLoggerAttribute.h"

namespace velk {

std::unique_ptr<SunSummaryDataElement> SunSummaryCreator::Create(
    const std::vector<std::shared_ptr<PVXMLElement>>& records) {
  std::string lid;
  std::string psid;
  std::string sn;
  // One snapshot, so the three texts come from the same load.
  if (auto attribute = SystemSettingXmlManager::GetInstance()->GetLoggerAttribute()) {
    // Without loaded attributes this block is skipped and all three texts stay empty; the frame is
    // still built.
    lid = attribute->logger_id_;
    psid = attribute->plant_id_;
    sn = attribute->serial_;
  }
  return Create(records, lid, psid, sn);
}

std::unique_ptr<SunSummaryDataElement> SunSummaryCreator::Create(
    const std::vector<std::shared_ptr<PVXMLElement>>& records, const std::string& lid,
    const std::string& psid, const std::string& sn) {
  auto root = std::make_unique<SunSummaryDataElement>();
  auto device = std::make_shared<DeviceRecordElement>(lid, psid, sn, TimeStamp::Now());
  // The device shares ownership of the records instead of copying them, and AddChild ignores null
  // ones. An empty list gives a device without records.
  for (const auto& record : records) device->AddChild(record);
  root->AddChild(device);
  return root;
}

}  // namespace velk
