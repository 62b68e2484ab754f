#pragma once

#include <cstdint>
#include <string>

namespace velk {

class DeviceOperation;

// What a device controller offers the device-definition engine: the sink of measured values, the
// rates, modes and addresses that go into requests, application variables and names for log
// lines. Every operation has a quiet default, so a controller overrides only what it supports.
class DeviceOperationInterface {
 public:
  virtual ~DeviceOperationInterface() = default;

  // A value the engine decoded. From a variable (Variableinformation::Deliver) the branch number
  // and the measurement id are interned texts (InternedText), the same objects that
  // MeasurementValue::GetBranchNo and GetValueId return for them: a receiver may match them by
  // address first (InternedText::Same).
  virtual void SetMeasurementValue(const std::string& branchNumber,
                                   const std::string& measurementId, int32_t scaleFactor,
                                   double value, const std::string& unit, const std::string& name,
                                   const std::string& memory);
  virtual bool IsIgnoreMeasurement(int32_t address);
  virtual double ApplyPowerRatio(int32_t address, double value);
  virtual void SetMemorySaveValue(const std::string& name, double value);
  virtual double GetMemorySaveValue(const std::string& name);
  virtual int32_t GetServerRate();
  virtual float GetControlOutputRate(int32_t outputMode);
  virtual int32_t GetPowerCompanyOrderValue();
  virtual float GetBatteryRate();
  virtual int32_t GetControlMode();
  virtual float GetSetRate();
  virtual float GetRatedOutput();
  virtual float GetSolarBatteryPower();
  virtual void ChangeOutputRateToDevice(int32_t value, float rate);
  // The function mode the channels act on (4 output control, 8 fluctuation suppression, ...).
  virtual int32_t GetActiveFuncMode();
  // Output control's step control: whether it is on, and the rate it gives a PCS for the plant's
  // rate.
  virtual bool IsStepControl();
  virtual float GetStepControlForPcs(int32_t serverRate);
  // Whether the stored schedule update information names a plant.
  virtual bool HasSchedulePlantId();
  // Not owned; valid while the controller lives.
  virtual DeviceOperation* GetDeviceOperation();
  virtual int32_t GetSlaveAddress();
  virtual int32_t GetUnitId();
  virtual int32_t GetChannelNumber();
  virtual std::string GetName();
  virtual int32_t GetInAppNameValue(const std::string& name);
  virtual bool ContainInAppNameValue(const std::string& name);
  virtual void ExecuteAction(const std::string& name, int32_t value);
  virtual std::string GetDeviceKey();
};

}  // namespace velk
