/*
 * Collects one device's samples into a summary per value and hands the finished period over for
 * writing. AddValue finds a sample's slot through the delivery order and falls back on FindSlot,
 * which searches the known slots, then the table, and creates what is new. The slots hold raw
 * pointers into summaries that the table owns, so both change together under the mutex. At a
 * period's end TakeSummaryTable detaches the entries and SummarizeAt has them write their rows;
 * restored values can join the table before that through BackupSummaryData.
 */
#include "server/SummaryDevice.h"

#include <algorithm>

#include "core/InternedText.h"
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
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = nullptr;
  if (cursor_ < order_.size()) {
    Slot& next = order_[cursor_];
    // The engine hands its ids over interned: most checks are two address compares.
    if (InternedText::Same(*next.value_id, valueId) &&
        InternedText::Same(*next.branch_no, branchNo)) {
      ++cursor_;
      slot = &next;
    }
  }
  if (slot == nullptr) slot = &FindSlot(branchNo, valueId, scale, unit, latest, deviceId);
  // A slot with a summary passes it the unscaled sample; a slot without one scales the value down
  // here before updating the latest-value entry.
  if (slot->data != nullptr) {
    slot->data->AddSample(time, value);
  } else if (slot->latest) {
    slot->latest->SetValue(time, UnitUtility::ScaleDown(scale, value));
  }
}

SummaryDevice::Slot& SummaryDevice::FindSlot(const std::string& branchNo,
                                             const std::string& valueId, int32_t scale,
                                             const std::string& unit,
                                             const std::shared_ptr<MeasurementDevice>& latest,
                                             int32_t deviceId) {
  // Compares the texts, so ids that are not interned copies still match. This search runs at a
  // poll's first value and after a skipped or reordered one.
  const auto known = std::find_if(order_.begin(), order_.end(), [&](const Slot& slot) {
    return *slot.value_id == valueId && *slot.branch_no == branchNo;
  });
  if (known != order_.end()) {
    // The first value of a poll: the device's values were last touched a poll ago and are
    // likely out of the cache, so their summaries and latest values are asked for all at once
    // instead of one wait per value.
    if (known == order_.begin()) {
      for (const Slot& slot : order_) {
        __builtin_prefetch(slot.data);
        __builtin_prefetch(slot.latest_value);
      }
    }
    // The cursor resumes behind the match, so after a gap the values that follow need no search: a
    // match at index 3 sets it to 4.
    cursor_ = static_cast<std::size_t>(known - order_.begin()) + 1;
    return *known;
  }
  Slot slot{nullptr, nullptr, nullptr, nullptr, nullptr};
  if (!SummaryData::HasKindDigit(valueId)) {
    // Such an id names no summary kind; it still has its latest value, but no rows.
    if (skipped_ids_.insert(valueId).second) {
      VELK_LOG_V(kTag, "not summarised pid:" + name_ + " id:" + valueId);
    }
    slot.value_id = &InternedText::Of(valueId);
    slot.branch_no = &InternedText::Of(branchNo);
    if (latest) slot.latest = latest->GetValue(branchNo, valueId);
    slot.latest_value = slot.latest.get();
  } else {
    const std::string key = valueId + branchNo;
    // The table can know a value that has no slot: one restored by BackupSummaryData, or a counter
    // kept when the last period was taken.
    auto it = table_.find(key);
    if (it == table_.end()) {
      std::shared_ptr<MeasurementValue> entry;
      if (latest) entry = latest->GetValue(branchNo, valueId);
      it = table_
               .emplace(key, SummaryData::Make(name_, branchNo, valueId, scale, unit,
                                               std::move(entry), deviceId))
               .first;
    }
    slot.data = it->second.get();
    slot.value_id = slot.data->GetInternedValueId();
    slot.branch_no = slot.data->GetInternedBranchNo();
    slot.latest_value = slot.data->GetLatest();
  }
  order_.push_back(std::move(slot));
  cursor_ = order_.size();
  return order_.back();
}

SummaryDevice::Table SummaryDevice::GetTable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

SummaryDevice::Table SummaryDevice::TakeSummaryTable() {
  std::lock_guard<std::mutex> lock(mutex_);
  Table taken(kBuckets);
  // The slots go first, because their data pointers would dangle once entries leave the table and
  // `taken` is released.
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
  // The rows are written from the returned table after the mutex is released, so the polling
  // thread is not held up by them.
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
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.size();
}

void SummaryDevice::AppendValueKeys(std::vector<std::string>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : table_) out.push_back(name_ + '\n' + entry.first);
}

void SummaryDevice::BackupSummaryData(const std::vector<std::shared_ptr<SummaryData>>& restored) {
  if (restored.empty()) return;
  for (const auto& item : restored) {
    if (!item || item->GetPhysicalId() != name_) continue;
    const std::string key = item->GetValueId() + item->GetBranchNo();
    std::lock_guard<std::mutex> lock(mutex_);
    // What the device sampled itself wins over the restored value. A restored one gets its slot
    // when FindSlot meets its first sample.
    if (table_.count(key) == 0) {
      VELK_LOG_V(kTag, "backup sammary data pid:" + name_ + " kye:" + key);
      table_.emplace(key, item);
    }
  }
}

}  // namespace velk
