#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicedef/MeasurementValue.h"
#include "settings/XmlDeviceInfo.h"

namespace velk {

// Gathers the latest measured values of every configured device, each paired with its device:
// for the "/ShowReceiveValue" page, the latest-value commands and the VRM value log. Devices come
// in the order of SystemSetting.xml (channels, then addresses, in file order); a device the
// store has not seen yet gives nothing.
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

  // Within a device the values of the built-in table of its type, in table order, each named by
  // the table.
  static void GetMeasurementValues(DeviceMeasurementValueList& list);
  // Within a device every value it has, each named from MeasurementIdNameSetting.csv (or by its
  // value id).
  static void GetMeasurementValuesWithCsvNames(DeviceMeasurementValueList& list);
  // The values on the VRM value list: within a device the VRM items in the order of
  // VrmSetting.xml.
  static void GetVrmMeasurementValues(DeviceMeasurementValueList& list);

  // The text of the "/ShowReceiveValue" page: one table row per value of GetMeasurementValues.
  // Rendered with the other diagnostic pages (src/commands/ShowReceiveValuePage.cpp).
  static std::string CreateHtml();

  // The store's key of a device: channel and address number, two digits each ("0103").
  static std::string DeviceKey(const XmlDeviceInfo& device);

 private:
  // Appends what `valuesOf` gives for each configured device, paired with the device.
  using ValuesOfDevice = std::function<void(const XmlDeviceInfo& device,
                                            std::vector<std::shared_ptr<MeasurementValue>>& out)>;
  static void Collect(const ValuesOfDevice& valuesOf, DeviceMeasurementValueList& list);
};

}  // namespace velk
