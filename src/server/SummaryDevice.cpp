#include "server/SummaryDevice.h"

#include <algorithm>

#include "core/LoggerLog.h"
#include "core/UnitUtility.h"
#include "devicedef/MeasurementDevice.h"
#include "server/SummaryData.h"

namespace velk {

namespace {
const char kTag[] = "SummDev";
constexpr std::size_t kBuckets = 10;
}  // namespace

SummaryDevice::SummaryDevice(const std::string& name) : name_(name), table_(kBuckets) {}

SummaryDevice::~SummaryDevice() = default;

void SummaryDevice::AddValue(const std::shared_ptr<TimeStamp>& time, const std::string& branchNo,
                             const std::string& valueId, double value, int32_t scale,
                             const std::string& unit,
                             const std::shared_ptr<MeasurementDevice>& latest, int32_t deviceId) {
  if (valueId.empty()) return;
  Poco::Mutex::ScopedLock lock(mutex_);
  if (cursor_ < order_.size()) {
    SummaryData* next = order_[cursor_];
    if (next->GetValueId() == valueId && next->GetBranchNo() == branchNo) {
      ++cursor_;
      next->AddSample(time, value);
      return;
    }
  }
  const std::string key = valueId + branchNo;
  if (!SummaryData::HasKindDigit(valueId)) {
    // Such an id names no summary kind; it still has its latest value, but no rows.
    if (skipped_ids_.insert(valueId).second) {
      VELK_LOG_V(kTag, "not summarised pid:" + name_ + " id:" + valueId);
    }
    if (latest) {
      if (auto entry = latest->GetValue(branchNo, valueId)) {
        entry->SetValue(time, UnitUtility::ScaleDown(scale, value));
      }
    }
    return;
  }
  auto it = table_.find(key);
  if (it == table_.end()) {
    std::shared_ptr<MeasurementValue> entry;
    if (latest) entry = latest->GetValue(branchNo, valueId);
    it = table_
             .emplace(key, SummaryData::Make(name_, branchNo, valueId, scale, unit,
                                             std::move(entry), deviceId))
             .first;
  }
  SummaryData* data = it->second.get();
  const auto known = std::find(order_.begin(), order_.end(), data);
  cursor_ = static_cast<std::size_t>(known - order_.begin()) + 1;
  if (known == order_.end()) order_.push_back(data);
  data->AddSample(time, value);
}

SummaryDevice::Table SummaryDevice::GetTable() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return table_;
}

SummaryDevice::Table SummaryDevice::TakeSummaryTable() {
  Poco::Mutex::ScopedLock lock(mutex_);
  Table taken(kBuckets);
  order_.clear();
  cursor_ = 0;
  for (auto it = table_.begin(); it != table_.end();) {
    taken.emplace(it->first, it->second);
    if (it->second->GetKind() != 4) {
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void SummaryDevice::SummarizeAt(const std::shared_ptr<TimeStamp>& time) {
  const Table taken = TakeSummaryTable();
  for (const auto& entry : taken) entry.second->Summarize(time);
}

void SummaryDevice::Summarize(const std::shared_ptr<TimeStamp>& time,
                              const std::vector<std::shared_ptr<SummaryData>>& restored) {
  if (!time) return;
  auto cut = TimeStamp::CreateFromDateTimeString(time->Format(TimeStamp::kDateTimePattern));
  for (const auto& item : restored) {
    if (item && item->GetPhysicalId() == name_) item->Summarize(cut);
  }
}

std::size_t SummaryDevice::GetValueCount() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return table_.size();
}

void SummaryDevice::AppendValueKeys(std::vector<std::string>& out) {
  Poco::Mutex::ScopedLock lock(mutex_);
  for (const auto& entry : table_) out.push_back(name_ + '\n' + entry.first);
}

void SummaryDevice::BackupSummaryData(const std::vector<std::shared_ptr<SummaryData>>& restored) {
  if (restored.empty()) return;
  for (const auto& item : restored) {
    if (!item || item->GetPhysicalId() != name_) continue;
    const std::string key = item->GetValueId() + item->GetBranchNo();
    Poco::Mutex::ScopedLock lock(mutex_);
    if (table_.count(key) == 0) {
      VELK_LOG_V(kTag, "backup sammary data pid:" + name_ + " kye:" + key);
      table_.emplace(key, item);
    }
  }
}

}  // namespace velk
