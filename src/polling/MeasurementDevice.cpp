/*
 * Indexes measurement values under one mutex: the latest per joined key, plus lists per value id
 * and per joined key. AddValue fills all three under one lock, so a lookup never sees a half-added
 * value. List lookups share the stored lists, so later additions appear in lists already returned.
 */
#include "polling/MeasurementDevice.h"

namespace velk {
namespace {

constexpr size_t kInitialBuckets = 10;

}  // namespace

MeasurementDevice::MeasurementDevice(const std::string& name)
    : name_(name),
      values_by_key_(kInitialBuckets),
      values_by_value_id_(kInitialBuckets),
      value_lists_by_key_(kInitialBuckets) {}

MeasurementDevice::~MeasurementDevice() = default;

void MeasurementDevice::AddValue(const std::shared_ptr<MeasurementValue>& value) {
  if (!value) return;
  // Branch number comes first, as in the lookups: "1" and "20" give "120".
  const std::string key = value->GetBranchNo() + value->GetValueId();
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated key replaces the value here, while both lists below keep the old one too.
  values_by_key_[key] = value;
  auto& byId = values_by_value_id_[value->GetValueId()];
  if (!byId) byId = std::make_shared<ValueList>();
  byId->push_back(value);
  auto& byKey = value_lists_by_key_[key];
  if (!byKey) byKey = std::make_shared<ValueList>();
  byKey->push_back(value);
}

std::shared_ptr<MeasurementValue> MeasurementDevice::GetValue(const std::string& branchNo,
                                                              const std::string& valueId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_by_key_.find(branchNo + valueId);
  return it == values_by_key_.end() ? nullptr : it->second;
}

std::shared_ptr<MeasurementDevice::ValueList> MeasurementDevice::GetValuesByValueId(
    const std::string& valueId, const std::string& displayName) const {
  std::shared_ptr<ValueList> list;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_by_value_id_.find(valueId);
    if (it == values_by_value_id_.end()) return nullptr;
    list = it->second;
  }
  // Renames the shared value objects themselves, so the new name shows through the other lookups
  // too.
  for (const auto& value : *list) value->SetDisplayName(displayName);
  return list;
}

MeasurementDevice::ValueIdMap MeasurementDevice::GetValueIdMap() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The map is copied, but its entries still point to the device's own lists.
  return values_by_value_id_;
}

std::shared_ptr<MeasurementDevice::ValueList> MeasurementDevice::GetValues(
    const std::string& branchNo, const std::string& valueId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = value_lists_by_key_.find(branchNo + valueId);
  return it == value_lists_by_key_.end() ? nullptr : it->second;
}

}  // namespace velk
