#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/PeriodPool.h"
#include "core/TimeStamp.h"

namespace velk {

class MeasurementDevice;
class MeasurementValue;
class SummaryData;

// The summary of one device: one SummaryData per value id and branch number, fed by the
// device's polling thread.
class SummaryDevice {
 public:
  // Its entries come from the period pool, as the values do.
  using Table = std::unordered_map<
      std::string, std::shared_ptr<SummaryData>, std::hash<std::string>, std::equal_to<std::string>,
      PeriodAllocator<std::pair<const std::string, std::shared_ptr<SummaryData>>>>;

  // `name` is the device's physical id.
  explicit SummaryDevice(const std::string& name);
  virtual ~SummaryDevice();
  SummaryDevice(const SummaryDevice&) = delete;
  SummaryDevice& operator=(const SummaryDevice&) = delete;

  // Adds one sample of (branch number, value id), creating its summary on first use; the
  // latest-value entry of `latest` (may be null) is looked up once, then (once a period for
  // an id without a summary kind, whose samples only update that entry).
  void AddValue(const std::shared_ptr<TimeStamp>& time, const std::string& branchNo,
                const std::string& valueId, double value, int32_t scale, const std::string& unit,
                const std::shared_ptr<MeasurementDevice>& latest, int32_t deviceId);

  const std::string& GetName() const { return name_; }
  // A copy of the value table.
  Table GetTable();
  // Every entry of the table; the entries of kinds other than counters leave it, so their
  // next sample starts a fresh period.
  Table TakeSummaryTable();
  // Writes the rows of the period ending at `time`.
  void SummarizeAt(const std::shared_ptr<TimeStamp>& time);
  // Writes, at `time` cut to the second, the rows of the restored values of this device.
  void Summarize(const std::shared_ptr<TimeStamp>& time,
                 const std::vector<std::shared_ptr<SummaryData>>& restored);
  // The number of values in the table.
  std::size_t GetValueCount();
  // Appends "<name>\n<value id><branch number>" of every value in the table.
  void AppendValueKeys(std::vector<std::string>& out);
  // Takes the restored values of this device that it has not sampled itself this period.
  void BackupSummaryData(const std::vector<std::shared_ptr<SummaryData>>& restored);

 private:
  // One value in the order the device delivers it: its summary, or, for an id without a summary
  // kind, only its latest-value entry (may be null). The ids are the process's copies
  // (InternedText), so checking a slot reads no summary.
  struct Slot {
    const std::string* value_id;
    const std::string* branch_no;
    SummaryData* data;
    std::shared_ptr<MeasurementValue> latest;
    // The latest-value entry the sample updates (the summary's, or `latest`), to load it early.
    const MeasurementValue* latest_value;
  };
  // The slot of (branch number, value id), made when the value is new to this period; the
  // cursor goes past it. Call with the mutex held.
  Slot& FindSlot(const std::string& branchNo, const std::string& valueId, int32_t scale,
                 const std::string& unit, const std::shared_ptr<MeasurementDevice>& latest,
                 int32_t deviceId);

  std::string name_;
  std::mutex mutex_;
  Table table_;
  // The values in the order they came: a device delivers its values in the same order at every
  // poll, so the slot after the last one is tried first and most values need no key and no
  // look-up. Emptied whenever entries leave the table.
  std::vector<Slot> order_;
  std::size_t cursor_ = 0;
  // Value ids without a kind digit, logged once each.
  std::unordered_set<std::string> skipped_ids_;
};

}  // namespace velk
