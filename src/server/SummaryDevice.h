#pragma once

#include <Poco/Mutex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/TimeStamp.h"

namespace velk {

class MeasurementDevice;
class SummaryData;

// The summary of one device: one SummaryData per value id and branch number, fed by the
// device's polling thread.
class SummaryDevice {
 public:
  using Table = std::unordered_map<std::string, std::shared_ptr<SummaryData>>;

  // `name` is the device's physical id.
  explicit SummaryDevice(const std::string& name);
  virtual ~SummaryDevice();
  SummaryDevice(const SummaryDevice&) = delete;
  SummaryDevice& operator=(const SummaryDevice&) = delete;

  // Adds one sample of (branch number, value id), creating its summary on first use; the
  // latest-value entry of `latest` (may be null) is looked up once, then.
  void AddValue(const std::shared_ptr<TimeStamp>& time, const std::string& branchNo,
                const std::string& valueId, double value, int32_t scale, const std::string& unit,
                const std::shared_ptr<MeasurementDevice>& latest, int32_t deviceId);

  const std::string& GetName() const { return name_; }
  // A copy of the value table.
  Table GetTable();

 private:
  std::string name_;
  Poco::Mutex mutex_;
  Table table_;
};

}  // namespace velk
