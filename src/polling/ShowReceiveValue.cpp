/*
 * Builds flat lists of measured values, each paired with its device, by walking the configured
 * devices and asking the measurement store for the values of each. The public getters share one
 * loop, Collect, and differ only in the store query they hand it as a lambda. Nothing is kept
 * between calls, and results are appended to the caller's list without clearing it.
 */
#include "polling/ShowReceiveValue.h"

#include <cstdio>
#include <string>

#include "polling/MeasurementValueManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

std::string ShowReceiveValue::DeviceKey(const XmlDeviceInfo& device) {
  // Two digits is a minimum width: channel 1 with address 100 gives "01100". Even the longest pair
  // of ints fits in 32 characters.
  char key[32];
  std::snprintf(key, sizeof(key), "%02d%02d", device.channel_no_, device.address_no_);
  return key;
}

void ShowReceiveValue::Collect(const ValuesOfDevice& valuesOf, DeviceMeasurementValueList& list) {
  std::vector<std::shared_ptr<XmlDeviceInfo>> devices;
  SystemSettingXmlManager::GetInstance()->GetAllDeviceInfo(devices);
  std::vector<std::shared_ptr<MeasurementValue>> values;
  for (const auto& device : devices) {
    if (!device) continue;
    // The vector is reused for every device; without this, values left from the previous device
    // would be paired with this one too.
    values.clear();
    valuesOf(*device, values);
    for (const auto& value : values) {
      if (value) list.push_back(std::make_shared<DeviceMeasurementValue>(value, device));
    }
  }
}

void ShowReceiveValue::GetMeasurementValues(DeviceMeasurementValueList& list) {
  const MeasurementValueManager* store = MeasurementValueManager::GetInstance();
  Collect(
      [store](const XmlDeviceInfo& device, std::vector<std::shared_ptr<MeasurementValue>>& out) {
        store->GetDeviceValues(DeviceKey(device), device.type_, out);
      },
      list);
}

void ShowReceiveValue::GetMeasurementValuesWithCsvNames(DeviceMeasurementValueList& list) {
  const MeasurementValueManager* store = MeasurementValueManager::GetInstance();
  Collect(
      [store](const XmlDeviceInfo& device, std::vector<std::shared_ptr<MeasurementValue>>& out) {
        store->GetDeviceValuesWithCsvNames(DeviceKey(device), device.type_, out);
      },
      list);
}

void ShowReceiveValue::GetVrmMeasurementValues(DeviceMeasurementValueList& list) {
  const MeasurementValueManager* store = MeasurementValueManager::GetInstance();
  Collect(
      [store](const XmlDeviceInfo& device, std::vector<std::shared_ptr<MeasurementValue>>& out) {
        store->GetVrmValues(DeviceKey(device), out);
      },
      list);
}

}  // namespace velk
