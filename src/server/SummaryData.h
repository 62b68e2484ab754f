#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TimeStamp.h"

namespace velk {

class MeasurementValue;

// The samples of one measured value of a device in the running summary period. Its kind comes
// from the third character of the value id: 1 average, 3 and 5 last value, 4 difference of a
// cumulative counter, anything else none. Each sample also updates the value's entry in the
// latest-value store (its time, value and VRM fields) and the snapshot of the running period.
class SummaryData {
 public:
  using TimeList = std::vector<std::shared_ptr<TimeStamp>>;

  SummaryData(const std::string& physicalId, const std::string& branchNo,
              const std::string& valueId, int32_t scale, const std::string& unit,
              std::shared_ptr<MeasurementValue> latest, int32_t deviceId);
  // A new value made in the period pool, as every value of a running period is.
  static std::shared_ptr<SummaryData> Make(const std::string& physicalId,
                                           const std::string& branchNo, const std::string& valueId,
                                           int32_t scale, const std::string& unit,
                                           std::shared_ptr<MeasurementValue> latest,
                                           int32_t deviceId);
  ~SummaryData();
  SummaryData(const SummaryData&) = delete;
  SummaryData& operator=(const SummaryData&) = delete;

  // Adds one raw sample (real value = raw / 10^scale), and hands it to the latest-value entry
  // with its VRM fields.
  void AddSample(const std::shared_ptr<TimeStamp>& time, double raw);
  // Writes the row of the period ending at `time` (a placeholder for counters, whose amount
  // follows with the first sample after `time`).
  void Summarize(const std::shared_ptr<TimeStamp>& time);
  // Counters: spreads the change since the last sample over the pending summary times.
  // Called with the data mutex held.
  void CalcDifference(const std::shared_ptr<TimeStamp>& time, double raw);
  void WriteSummary(const TimeStamp& time, int32_t exponent, double value);

  // The kind of a value id; 0 for none (also for ids that carry no kind digit).
  static int KindOf(const std::string& valueId);
  // Whether the id carries a kind digit at all (at least three characters, third a digit).
  static bool HasKindDigit(const std::string& valueId);

  const std::string& GetPhysicalId() const { return *physical_id_; }
  const std::string& GetBranchNo() const { return *branch_no_; }
  const std::string& GetValueId() const { return *value_id_; }
  // The process's copies of the ids (InternedText): equal ids, equal pointers.
  const std::string* GetInternedBranchNo() const { return branch_no_; }
  const std::string* GetInternedValueId() const { return value_id_; }
  int GetKind() const { return kind_; }
  int GetSampleCount() const { return sample_count_; }
  // Kind 1: the sum of the samples; kinds 3 and 5: the last sample.
  double GetAccumulator() const { return accumulator_; }
  // The latest-value entry the samples update; null for a restored value.
  const MeasurementValue* GetLatest() const { return latest_.get(); }
  double GetResult() const { return result_; }
  // Counters: the summary times still waiting for their amount.
  std::size_t GetPendingCount();

 private:
  // Guards the counter state between the polling thread and the summary: one of a small shared
  // set of locks, as a lock per value would cost more than the value itself.
  std::mutex& DataMutex() const;

  // What every sample uses comes first, so a sample of a value not touched for a while (a
  // device is polled once a second, among hundreds) loads little of it. The ids are the
  // process's copies (InternedText).
  const std::string* value_id_;
  const std::string* branch_no_;
  std::shared_ptr<MeasurementValue> latest_;
  double accumulator_ = 0.0;
  // The snapshot generation this value's first sample went in under (0: none yet): the
  // following samples of the period skip the snapshot's look-up.
  uint64_t snapshot_generation_ = 0;
  int32_t scale_;
  int32_t device_id_;
  int sample_count_ = 0;
  int8_t kind_;
  bool summarised_ = false;
  bool has_last_time_ = false;

  const std::string* physical_id_;
  const std::string* unit_;
  // Counters: the summary times (epoch microseconds) still waiting for their amount.
  std::vector<int64_t> delay_summary_items_;
  double result_ = 0.0;
  // Counters: the sample the following difference is taken from.
  double last_raw_ = 0.0;
  double rest_of_last_summ_ = 0.0;
  int64_t last_time_us_ = 0;
};

}  // namespace velk
