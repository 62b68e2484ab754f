#include "polling/ShowReceiveValue.h"

#include <cstdio>
#include <string>

#include "polling/MeasurementValueManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {
namespace {

// The store's key of a device: channel and address number, two digits each.
std::string DeviceKey(const XmlDeviceInfo& device) {
  char key[32];
  std::snprintf(key, sizeof(key), "%02d%02d", device.channel_no_, device.address_no_);
  return key;
}

}  // namespace

void ShowReceiveValue::GetVrmMeasurementValues(DeviceMeasurementValueList& list) {
  std::vector<std::shared_ptr<XmlDeviceInfo>> devices;
  SystemSettingXmlManager::GetInstance()->GetAllDeviceInfo(devices);
  MeasurementValueManager* store = MeasurementValueManager::GetInstance();
  std::vector<std::shared_ptr<MeasurementValue>> values;
  for (const auto& device : devices) {
    if (!device) continue;
    values.clear();
    store->GetVrmValues(DeviceKey(*device), values);
    for (const auto& value : values) {
      list.push_back(std::make_shared<DeviceMeasurementValue>(value, device));
    }
  }
}

}  // namespace velk
