#pragma once

namespace velk {

// The output-control daemon seen as a pseudo RS485 device "0101": it polls the daemon's target
// powers, reports a lost daemon as a device error and stores the certified capacity once.
// Logging creates it when output control is enabled and steps it from the RS485 cycle.
class OutputControlRs485DeviceManager {
 public:
  static constexpr const char* kLogTag = "OC485DevMgr";

  OutputControlRs485DeviceManager();
  virtual ~OutputControlRs485DeviceManager();
  OutputControlRs485DeviceManager(const OutputControlRs485DeviceManager&) = delete;
  OutputControlRs485DeviceManager& operator=(const OutputControlRs485DeviceManager&) = delete;

  // Starts the 30 s target polling.
  void StartLogging();
  // Stops the polling timer.
  void StopLogging();
  // One step from the RS485 cycle, run before each output-control broadcast.
  void ProcOutputControl();
};

}  // namespace velk
