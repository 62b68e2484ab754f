#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

// The latest value of one measured item of a device, shared between the store of latest values,
// the summaries that write it and the readers (pages, commands, the VRM value log). Every field
// is read and written under the value's lock, so a reader never sees half an update.
class MeasurementValue {
 public:
  // What the VRM value log needs of a value, read together. `sequence` tells VRM values
  // apart: it changes with every SetVrmValue.
  struct VrmSnapshot {
    int32_t device_id = 0;
    double value = 0.0;
    int32_t scale = 0;
    bool written = false;
    uint64_t sequence = 0;
  };

  // A branch number "00" is kept as "01".
  MeasurementValue(const std::string& physicalId, const std::string& branchNo,
                   const std::string& valueId, const std::string& unit);
  virtual ~MeasurementValue();
  MeasurementValue(const MeasurementValue&) = delete;
  MeasurementValue& operator=(const MeasurementValue&) = delete;

  const std::string& GetPhysicalId() const { return *physical_id_; }
  const std::string& GetBranchNo() const { return *branch_no_; }
  const std::string& GetValueId() const { return *value_id_; }
  const std::string& GetUnit() const { return *unit_; }

  void SetValue(const std::shared_ptr<TimeStamp>& time, double value);
  // Empty while the value was never measured.
  std::shared_ptr<TimeStamp> GetTime() const;
  double GetValue() const;
  // The time and the value of one measurement, read together; the time is empty while the value
  // was never measured.
  std::shared_ptr<TimeStamp> GetTimedValue(double* value) const;

  // Stores a new VRM value and marks it as not yet written.
  void SetVrmValue(int32_t vrmDeviceId, int32_t vrmScale, double vrmValue);
  // SetValue and SetVrmValue in one: a reader sees both or neither.
  void SetMeasured(const std::shared_ptr<TimeStamp>& time, double value, int32_t vrmDeviceId,
                   int32_t vrmScale, double vrmValue);
  int32_t GetVrmDeviceId() const;
  double GetVrmValue() const;
  int32_t GetVrmScale() const;
  bool IsVrmWritten() const;
  void SetVrmWritten(bool written);
  VrmSnapshot GetVrmSnapshot() const;
  // Marks the VRM value of that snapshot as written; false, with nothing changed, when a newer
  // VRM value was stored meanwhile (it stays to be written).
  bool MarkVrmWritten(uint64_t sequence);

  std::string GetDisplayName() const;
  void SetDisplayName(const std::string& displayName);

 private:
  // The same few texts (device keys, branch numbers, value ids, units) recur in every value of
  // a plant: each is interned (InternedText), so GetValueId and the others return the process's
  // one copy of the text.
  static const std::string* Intern(const std::string& text);

  const std::string* const physical_id_;
  const std::string* const branch_no_;
  const std::string* const value_id_;
  const std::string* const unit_;

  // The lock of this value: one of a few shared by all values (a plant has thousands of values,
  // and each is held only for a copy).
  std::mutex& Lock() const;
  // Call with Lock() held.
  void StoreValueLocked(const std::shared_ptr<TimeStamp>& time, double value);
  void StoreVrmLocked(int32_t vrmDeviceId, int32_t vrmScale, double vrmValue);

  std::shared_ptr<TimeStamp> time_;
  double value_ = 0.0;
  double vrm_value_ = 0.0;
  int32_t vrm_device_id_ = 0;
  int32_t vrm_scale_ = 0;
  uint64_t vrm_sequence_ = 0;
  bool vrm_written_ = false;
  std::string display_name_;
};

}  // namespace velk
