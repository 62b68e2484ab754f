/*
 * Stands between the definition engine and a test: what the engine hands over is appended to
 * vectors in call order, and most of what it asks for comes from plain fields that the test sets
 * beforehand. Nothing here empties the vectors, so a test that looks at one step clears them
 * first. The mode, step control and plant id answers come from process-wide singletons instead, so
 * a test that needs them fixed overrides those methods in a subclass.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devicedef/DeviceOperationInterface.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/LoggingManager.h"
#include "storage/OutputControlScheduleDatabase.h"

namespace velk::test {

// A device controller for the engine's tests: records every delivered value and action, and
// answers rates, addresses and application variables from its public fields. The active mode,
// step control and the schedule's plant id it reads where the daemon's device controllers do.
class RecordingController : public DeviceOperationInterface {
 public:
  struct Value {
    std::string branch;
    std::string id;
    int32_t scale;
    double value;
    std::string unit;
    std::string name;
    std::string memory;
  };

  void SetMeasurementValue(const std::string& branch, const std::string& id, int32_t scale,
                           double value, const std::string& unit, const std::string& name,
                           const std::string& memory) override {
    // Filled by position, so the order here has to follow the fields of Value; branch, id, unit,
    // name and memory are all strings, and a swap among them would still compile.
    values.push_back({branch, id, scale, value, unit, name, memory});
  }
  // The first argument is ignored. The default ratio of 1.0 leaves values as they are; with 0.5 a
  // value of 200 becomes 100.
  double ApplyPowerRatio(int32_t, double value) override { return value * power_ratio; }
  int32_t GetServerRate() override { return server_rate; }
  float GetControlOutputRate(int32_t) override { return control_output_rate; }
  int32_t GetPowerCompanyOrderValue() override { return power_company_order; }
  int32_t GetControlMode() override { return control_mode; }
  float GetRatedOutput() override { return rated_output; }
  float GetSolarBatteryPower() override { return solar_battery_power; }
  void ChangeOutputRateToDevice(int32_t value, float rate) override {
    changed.push_back({value, rate});
  }
  int32_t GetActiveFuncMode() override {
    return LoggingManager::GetInstance()->GetActiveFuncMode();
  }
  bool IsStepControl() override { return OutputControlManager::GetInstance()->IsStepControl(); }
  float GetStepControlForPcs(int32_t serverRate) override {
    return OutputControlManager::GetInstance()->GetStepControlForPcs(serverRate);
  }
  bool HasSchedulePlantId() override {
    return OutputControlUpdateScheduleInfoDatabase::GetInstance()->HasPlantId();
  }
  DeviceOperation* GetDeviceOperation() override { return device_operation; }
  int32_t GetSlaveAddress() override { return slave_address; }
  int32_t GetUnitId() override { return unit_id; }
  std::string GetName() override { return "<C01:01>"; }
  int32_t GetInAppNameValue(const std::string& name) override {
    // The first entry with the name wins, so a duplicate added later is not seen.
    for (const auto& v : app_values) {
      if (v.first == name) return v.second;
    }
    // An absent name gives the same answer as a stored 0; ContainInAppNameValue tells the two
    // apart.
    return 0;
  }
  bool ContainInAppNameValue(const std::string& name) override {
    for (const auto& v : app_values) {
      if (v.first == name) return true;
    }
    return false;
  }
  // Only records the action. app_values stays as it was, so an action does not change what later
  // comparisons read.
  void ExecuteAction(const std::string& name, int32_t value) override {
    actions.push_back({name, value});
  }
  std::string GetDeviceKey() override { return "0101"; }

  std::vector<Value> values;
  std::vector<std::pair<int32_t, float>> changed;
  std::vector<std::pair<std::string, int32_t>> actions;
  std::vector<std::pair<std::string, int32_t>> app_values;
  double power_ratio = 1.0;
  int32_t server_rate = 100;
  float control_output_rate = 100.0f;
  int32_t power_company_order = 100;
  int32_t control_mode = 100;
  float rated_output = 100.0f;
  float solar_battery_power = 100.0f;
  // Not owned: the test keeps the definition alive for as long as the controller is used with it.
  DeviceOperation* device_operation = nullptr;
  int32_t slave_address = 1;
  int32_t unit_id = 1;
};

}  // namespace velk::test
