/*
 * Holds one measured value and its VRM counterpart, with the changing fields read and written
 * under a lock chosen by the object's address. The setters of measurements share two helpers that
 * expect the lock to be held, which lets SetMeasured store both parts in one critical section. The
 * identifying texts are fixed at construction, so their getters take no lock. For the VRM log, a
 * reader takes a snapshot and later passes its sequence to MarkVrmWritten, which refuses it if a
 * newer value has arrived.
 */
#include "devicedef/MeasurementValue.h"

#include <cstddef>
#include <cstdint>

#include "core/InternedText.h"

namespace velk {
namespace {

std::string StoredBranchNo(const std::string& branchNo) {
  // Only the exact text "00" is replaced; "0" and "000" stay as they are.
  return branchNo == "00" ? std::string("01") : branchNo;
}

}  // namespace

const std::string* MeasurementValue::Intern(const std::string& text) {
  // The value keeps this address for its whole life, so an interned text must never be moved or
  // freed.
  return &InternedText::Of(text);
}

MeasurementValue::MeasurementValue(const std::string& physicalId, const std::string& branchNo,
                                   const std::string& valueId, const std::string& unit)
    : physical_id_(Intern(physicalId)),
      branch_no_(Intern(StoredBranchNo(branchNo))),
      value_id_(Intern(valueId)),
      unit_(Intern(unit)) {}

MeasurementValue::~MeasurementValue() = default;

std::mutex& MeasurementValue::Lock() const {
  // No code holds two values' locks at once, so values sharing a lock cannot deadlock. Each
  // lock has a cache line of its own: the polling threads take different ones at the same time.
  struct alignas(64) PaddedLock {
    std::mutex mutex;
  };
  static constexpr size_t kLocks = 64;
  // Created on first use and never deleted, so a value used while the program exits still finds
  // its lock.
  static auto* const locks = new PaddedLock[kLocks];
  // Dividing by the alignment drops low address bits that hardly vary between objects and would
  // leave many locks unused. With an alignment of 16, addresses 0x1000 and 0x1010 give 256 and
  // 257, hence locks 0 and 1.
  return locks[(reinterpret_cast<uintptr_t>(this) / alignof(std::max_align_t)) % kLocks].mutex;
}

void MeasurementValue::StoreValueLocked(const std::shared_ptr<TimeStamp>& time, double value) {
  time_ = time;
  value_ = value;
}

void MeasurementValue::StoreVrmLocked(int32_t vrmDeviceId, int32_t vrmScale, double vrmValue) {
  vrm_device_id_ = vrmDeviceId;
  vrm_scale_ = vrmScale;
  vrm_value_ = vrmValue;
  vrm_written_ = false;
  // Counts up even when the numbers stored are the same as before, so an older snapshot cannot
  // mark this value as written.
  ++vrm_sequence_;
}

void MeasurementValue::SetValue(const std::shared_ptr<TimeStamp>& time, double value) {
  std::lock_guard<std::mutex> lock(Lock());
  StoreValueLocked(time, value);
}

std::shared_ptr<TimeStamp> MeasurementValue::GetTime() const {
  std::lock_guard<std::mutex> lock(Lock());
  return time_;
}

double MeasurementValue::GetValue() const {
  std::lock_guard<std::mutex> lock(Lock());
  return value_;
}

std::shared_ptr<TimeStamp> MeasurementValue::GetTimedValue(double* value) const {
  std::lock_guard<std::mutex> lock(Lock());
  if (value != nullptr) *value = value_;
  return time_;
}

void MeasurementValue::SetMeasured(const std::shared_ptr<TimeStamp>& time, double value,
                                   int32_t vrmDeviceId, int32_t vrmScale, double vrmValue) {
  std::lock_guard<std::mutex> lock(Lock());
  StoreValueLocked(time, value);
  StoreVrmLocked(vrmDeviceId, vrmScale, vrmValue);
}

void MeasurementValue::SetVrmValue(int32_t vrmDeviceId, int32_t vrmScale, double vrmValue) {
  std::lock_guard<std::mutex> lock(Lock());
  StoreVrmLocked(vrmDeviceId, vrmScale, vrmValue);
}

int32_t MeasurementValue::GetVrmDeviceId() const {
  std::lock_guard<std::mutex> lock(Lock());
  return vrm_device_id_;
}

double MeasurementValue::GetVrmValue() const {
  std::lock_guard<std::mutex> lock(Lock());
  return vrm_value_;
}

int32_t MeasurementValue::GetVrmScale() const {
  std::lock_guard<std::mutex> lock(Lock());
  return vrm_scale_;
}

bool MeasurementValue::IsVrmWritten() const {
  std::lock_guard<std::mutex> lock(Lock());
  return vrm_written_;
}

void MeasurementValue::SetVrmWritten(bool written) {
  std::lock_guard<std::mutex> lock(Lock());
  // Sets the flag for whatever VRM value is current; MarkVrmWritten is the one that checks which
  // value is meant.
  vrm_written_ = written;
}

MeasurementValue::VrmSnapshot MeasurementValue::GetVrmSnapshot() const {
  std::lock_guard<std::mutex> lock(Lock());
  VrmSnapshot snapshot;
  snapshot.device_id = vrm_device_id_;
  snapshot.value = vrm_value_;
  snapshot.scale = vrm_scale_;
  snapshot.written = vrm_written_;
  snapshot.sequence = vrm_sequence_;
  return snapshot;
}

bool MeasurementValue::MarkVrmWritten(uint64_t sequence) {
  std::lock_guard<std::mutex> lock(Lock());
  if (sequence != vrm_sequence_) return false;
  vrm_written_ = true;
  return true;
}

std::string MeasurementValue::GetDisplayName() const {
  std::lock_guard<std::mutex> lock(Lock());
  return display_name_;
}

void MeasurementValue::SetDisplayName(const std::string& displayName) {
  std::lock_guard<std::mutex> lock(Lock());
  display_name_ = displayName;
}

}  // namespace velk
