#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

class MeasurementValue;

// The samples of one measured value of a device in the running summary period. Its kind comes
// from the third character of the value id: 1 average, 3 and 5 last value, 4 difference of a
// cumulative counter, anything else none. Each sample also updates the value's entry in the
// latest-value store (its time, value and VRM fields).
class SummaryData {
 public:
  SummaryData(const std::string& physicalId, const std::string& branchNo,
              const std::string& valueId, int32_t scale, const std::string& unit,
              std::shared_ptr<MeasurementValue> latest, int32_t deviceId);
  virtual ~SummaryData();

  // Adds one raw sample (real value = raw / 10^scale).
  void AddSample(const std::shared_ptr<TimeStamp>& time, double raw);
  // Hands a sample value to the VRM fields of the latest-value entry.
  void SetVrmValue(double value);

  static int KindOf(const std::string& valueId);

  const std::string& GetPhysicalId() const { return physical_id_; }
  const std::string& GetBranchNo() const { return branch_no_; }
  const std::string& GetValueId() const { return value_id_; }
  int GetKind() const { return kind_; }
  int GetSampleCount() const { return sample_count_; }
  // Kind 1: the sum of the samples; kinds 3 and 5: the last sample.
  double GetAccumulator() const { return accumulator_; }

 private:
  std::string physical_id_;
  std::string branch_no_;
  std::string value_id_;
  int32_t scale_;
  std::string unit_;
  std::shared_ptr<MeasurementValue> latest_;
  int32_t device_id_;
  int kind_;
  int sample_count_ = 0;
  double accumulator_ = 0.0;
};

}  // namespace velk
