#pragma once

#include <memory>
#include <vector>

#include "devicedef/MeasurementValue.h"
#include "settings/XmlDeviceInfo.h"

namespace velk {

// Gathers the latest measured values of every configured device, each paired with its device.
class ShowReceiveValue {
 public:
  // One measured value with the device it belongs to.
  class DeviceMeasurementValue {
   public:
    DeviceMeasurementValue(std::shared_ptr<MeasurementValue> value,
                           std::shared_ptr<XmlDeviceInfo> device)
        : value_(std::move(value)), device_(std::move(device)) {}
    virtual ~DeviceMeasurementValue() = default;

    const std::shared_ptr<MeasurementValue>& GetValue() const { return value_; }
    const std::shared_ptr<XmlDeviceInfo>& GetDevice() const { return device_; }

   private:
    std::shared_ptr<MeasurementValue> value_;
    std::shared_ptr<XmlDeviceInfo> device_;
  };
  using DeviceMeasurementValueList = std::vector<std::shared_ptr<DeviceMeasurementValue>>;

  // The values on the VRM value list: devices in the order of SystemSetting.xml, within a device
  // the VRM items in the order of VrmSetting.xml.
  static void GetVrmMeasurementValues(DeviceMeasurementValueList& list);
};

}  // namespace velk
