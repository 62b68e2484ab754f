#include "server/SummaryDevice.h"

#include "polling/MeasurementDevice.h"
#include "server/SummaryData.h"

namespace velk {

namespace {
constexpr std::size_t kBuckets = 10;
}  // namespace

SummaryDevice::SummaryDevice(const std::string& name) : name_(name), table_(kBuckets) {}

SummaryDevice::~SummaryDevice() = default;

void SummaryDevice::AddValue(const std::shared_ptr<TimeStamp>& time, const std::string& branchNo,
                             const std::string& valueId, double value, int32_t scale,
                             const std::string& unit,
                             const std::shared_ptr<MeasurementDevice>& latest, int32_t deviceId) {
  if (valueId.empty()) return;
  const std::string key = valueId + branchNo;
  Poco::Mutex::ScopedLock lock(mutex_);
  auto it = table_.find(key);
  if (it == table_.end()) {
    std::shared_ptr<MeasurementValue> entry;
    if (latest) entry = latest->GetValue(branchNo, valueId);
    it = table_
             .emplace(key, std::make_shared<SummaryData>(name_, branchNo, valueId, scale, unit,
                                                         std::move(entry), deviceId))
             .first;
  }
  it->second->AddSample(time, value);
}

SummaryDevice::Table SummaryDevice::GetTable() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return table_;
}

}  // namespace velk
