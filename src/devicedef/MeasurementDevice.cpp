/*
 * Keeps a device's values in one list and answers each lookup by walking it under the mutex.
 * Lookups by branch number and value id go through HasKey, while the map by value id is built
 * afresh on each call. Results hold the same shared value objects as the device, but the lists and
 * maps around them are new, so a caller can walk them after the mutex is released.
 */
#include "devicedef/MeasurementDevice.h"

namespace velk {
namespace {

// Buckets the value-id map starts with: GetValueIdMap's order of iteration depends on it.
constexpr size_t kInitialBuckets = 10;

// Values are keyed by branch number and value id written one after the other; compared without
// building the texts.
bool HasKey(const MeasurementValue& value, const std::string& branchNo,
            const std::string& valueId) {
  const std::string& branch = value.GetBranchNo();
  const std::string& id = value.GetValueId();
  const size_t size = branch.size() + id.size();
  if (size != branchNo.size() + valueId.size()) return false;
  // One index walks both joined texts and steps from branch to id where that side's branch ends.
  // Branch "1" with id "23" therefore equals branch "12" with id "3": both read "123".
  for (size_t i = 0; i < size; ++i) {
    const char have = i < branch.size() ? branch[i] : id[i - branch.size()];
    const char want = i < branchNo.size() ? branchNo[i] : valueId[i - branchNo.size()];
    if (have != want) return false;
  }
  return true;
}

}  // namespace

MeasurementDevice::MeasurementDevice(const std::string& name) : name_(name) {}

MeasurementDevice::~MeasurementDevice() = default;

void MeasurementDevice::ReserveValues(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.reserve(values_.size() + count);
}

void MeasurementDevice::AddValue(const std::shared_ptr<MeasurementValue>& value) {
  if (!value) return;
  std::lock_guard<std::mutex> lock(mutex_);
  values_.push_back(value);
}

std::shared_ptr<MeasurementValue> MeasurementDevice::GetValue(const std::string& branchNo,
                                                              const std::string& valueId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates stay in the list, so the search runs from the back to meet the newest one first.
  for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
    if (HasKey(**it, branchNo, valueId)) return *it;
  }
  return nullptr;
}

std::shared_ptr<MeasurementDevice::ValueList> MeasurementDevice::GetValuesByValueId(
    const std::string& valueId, const std::string& displayName) const {
  auto list = std::make_shared<ValueList>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& value : values_) {
      if (value->GetValueId() == valueId) list->push_back(value);
    }
  }
  if (list->empty()) return nullptr;
  // Done after the device's mutex is released, since SetDisplayName takes the value's own lock.
  // The new name shows to everyone who holds the value.
  for (const auto& value : *list) value->SetDisplayName(displayName);
  return list;
}

MeasurementDevice::ValueIdMap MeasurementDevice::GetValueIdMap() const {
  // Built as the values were added, so that it iterates as a map kept since then would.
  ValueIdMap map(kInitialBuckets);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& value : values_) {
    auto& list = map[value->GetValueId()];
    // A new id starts with a null pointer from operator[], so its first value creates the list.
    if (!list) list = std::make_shared<ValueList>();
    list->push_back(value);
  }
  return map;
}

std::shared_ptr<MeasurementDevice::ValueList> MeasurementDevice::GetValues(
    const std::string& branchNo, const std::string& valueId) const {
  std::shared_ptr<ValueList> list;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& value : values_) {
    if (!HasKey(*value, branchNo, valueId)) continue;
    if (!list) list = std::make_shared<ValueList>();
    list->push_back(value);
  }
  return list;
}

}  // namespace velk
