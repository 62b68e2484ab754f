#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

class MeasurementDevice;

// The summary accumulator of one device, keyed by the device key. Each sample also becomes the
// latest value of the device's value record.
class SummaryDevice {
 public:
  explicit SummaryDevice(const std::string& deviceKey);
  virtual ~SummaryDevice();

  const std::string& GetDeviceKey() const { return device_key_; }
  // Writes the sample into the MeasurementValue of (branch number, measurement id) of `device`
  // when it has one.
  void AddValue(const TimeStamp& time, const std::string& branchNo,
                const std::string& measurementId, double value, int scaleFactor,
                const std::string& unit, MeasurementDevice* device, int deviceId);

 private:
  std::string device_key_;
};

}  // namespace velk
