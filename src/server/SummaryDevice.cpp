#include "server/SummaryDevice.h"

#include "polling/MeasurementDevice.h"
#include "polling/MeasurementValue.h"

namespace velk {

SummaryDevice::SummaryDevice(const std::string& deviceKey) : device_key_(deviceKey) {}
SummaryDevice::~SummaryDevice() = default;

void SummaryDevice::AddValue(const TimeStamp& time, const std::string& branchNo,
                             const std::string& measurementId, double value, int scaleFactor,
                             const std::string& /*unit*/, MeasurementDevice* device, int deviceId) {
  if (device == nullptr) return;
  const std::shared_ptr<MeasurementValue> latest = device->GetValue(branchNo, measurementId);
  if (!latest) return;
  latest->SetValue(std::make_shared<TimeStamp>(time), value);
  latest->SetVrmValue(deviceId, scaleFactor, value);
}

}  // namespace velk
