#include "polling/MeasurementValueManager.h"

#include "core/LoggerLog.h"
#include "settings/VrmSettingXmlManager.h"

namespace velk {
namespace {

const char kTag[] = "MVManager";
const char kVrmListKey[] = "ALL";
constexpr size_t kInitialBuckets = 10;

}  // namespace

VELK_SINGLETON_DEFINE(MeasurementValueManager)

MeasurementValueManager::MeasurementValueManager()
    : devices_(kInitialBuckets), vrm_lists_(kInitialBuckets) {
  LoadVrmList();
}

MeasurementValueManager::~MeasurementValueManager() = default;

void MeasurementValueManager::LoadVrmList() {
  const XmlDataLogItem* logItem = VrmSettingXmlManager::GetInstance()->GetLogItem();
  std::lock_guard<std::mutex> lock(mutex_);
  vrm_lists_.clear();
  if (logItem == nullptr) {
    VELK_LOG_D(kTag, "VRM: item nullptr");
    return;
  }
  auto list = std::make_shared<VrmValueList>();
  for (const auto& item : logItem->GetLogItems()) {
    list->push_back(std::make_shared<VrmValueInfo>(item->GetValueId(), item->GetBranchNo()));
  }
  vrm_lists_[kVrmListKey] = std::move(list);
}

void MeasurementValueManager::RegisterDevice(const std::shared_ptr<MeasurementDevice>& device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[device->GetName()] = device;
}

void MeasurementValueManager::GetVrmValues(
    const std::string& deviceKey, std::vector<std::shared_ptr<MeasurementValue>>& list) const {
  std::shared_ptr<MeasurementDevice> device;
  std::shared_ptr<const VrmValueList> vrmList;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = devices_.find(deviceKey);
    if (found == devices_.end()) return;
    device = found->second;
    auto vrm = vrm_lists_.find(kVrmListKey);
    if (vrm == vrm_lists_.end()) return;
    vrmList = vrm->second;
  }
  for (const auto& info : *vrmList) {
    auto values = device->GetValues(info->branch_no_, info->value_id_);
    if (values) list.insert(list.end(), values->begin(), values->end());
  }
}

void MeasurementValueManager::ResetForTest() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
  }
  LoadVrmList();
}

}  // namespace velk
