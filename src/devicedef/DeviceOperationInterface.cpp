/*
 * Supplies the fallback behaviour of a device controller: setters and actions do nothing, and
 * getters return fixed values without keeping any state. Rates fall back to 100, flags to false,
 * and most numbers and texts to 0 or empty, so a caller gets a usable answer from a controller
 * that overrides little.
 */
#include "devicedef/DeviceOperationInterface.h"

namespace velk {

void DeviceOperationInterface::SetMeasurementValue(const std::string&, const std::string&, int32_t,
                                                   double, const std::string&, const std::string&,
                                                   const std::string&) {}
bool DeviceOperationInterface::IsIgnoreMeasurement(int32_t) { return false; }
// Passes the value through unscaled: 50.0 stays 50.0.
double DeviceOperationInterface::ApplyPowerRatio(int32_t, double value) { return value; }
void DeviceOperationInterface::SetMemorySaveValue(const std::string&, double) {}
// Nothing is stored by default, so this gives 0.0 even after SetMemorySaveValue.
double DeviceOperationInterface::GetMemorySaveValue(const std::string&) { return 0.0; }
int32_t DeviceOperationInterface::GetServerRate() { return 100; }
float DeviceOperationInterface::GetControlOutputRate(int32_t) { return 100.0f; }
int32_t DeviceOperationInterface::GetPowerCompanyOrderValue() { return 100; }
float DeviceOperationInterface::GetBatteryRate() { return 100.0f; }
int32_t DeviceOperationInterface::GetControlMode() { return 100; }
float DeviceOperationInterface::GetSetRate() { return 100.0f; }
float DeviceOperationInterface::GetRatedOutput() { return 100.0f; }
float DeviceOperationInterface::GetSolarBatteryPower() { return 100.0f; }
void DeviceOperationInterface::ChangeOutputRateToDevice(int32_t, float) {}
int32_t DeviceOperationInterface::GetActiveFuncMode() { return 0; }
bool DeviceOperationInterface::IsStepControl() { return false; }
float DeviceOperationInterface::GetStepControlForPcs(int32_t serverRate) {
  // The server rate is passed on unchanged: 80 gives 80.0f.
  return static_cast<float>(serverRate);
}
bool DeviceOperationInterface::HasSchedulePlantId() { return false; }
// Null by default, so callers must check before use.
DeviceOperation* DeviceOperationInterface::GetDeviceOperation() { return nullptr; }
int32_t DeviceOperationInterface::GetSlaveAddress() { return -1; }
int32_t DeviceOperationInterface::GetUnitId() { return 0; }
int32_t DeviceOperationInterface::GetChannelNumber() { return 0; }
std::string DeviceOperationInterface::GetName() { return std::string(); }
int32_t DeviceOperationInterface::GetInAppNameValue(const std::string&) { return 0; }
// Tells an absent name from a stored zero, as GetInAppNameValue returns 0 by default.
bool DeviceOperationInterface::ContainInAppNameValue(const std::string&) { return false; }
void DeviceOperationInterface::ExecuteAction(const std::string&, int32_t) {}
std::string DeviceOperationInterface::GetDeviceKey() { return std::string(); }

}  // namespace velk
