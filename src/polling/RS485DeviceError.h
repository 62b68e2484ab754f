#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/TimeStamp.h"
#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceOperation;
class OperationError;
class RS485DeviceController;
struct StatusLogData;

// Turns what a device's state machine observes into device errors and their recoveries: the
// error variables of error replies (per operation), the unknown error of an operation, and the
// communication error. Each detection and recovery waits the device's error waiting time,
// counted on the device's reply times, and is reported once.
class RS485DeviceError {
 public:
  RS485DeviceError();
  virtual ~RS485DeviceError();
  RS485DeviceError(const RS485DeviceError&) = delete;
  RS485DeviceError& operator=(const RS485DeviceError&) = delete;

  bool DetectComError(RS485DeviceController& controller, int errorCode);
  bool RecoverComError(RS485DeviceController& controller);
  void ResetComErrorStart() { com_error_start_.reset(); }
  void SetComErrorTime(const std::shared_ptr<TimeStamp>& time);
  bool HasComErrorTime() const;
  // Read by HTTP threads (the communication state command) while the channel thread polls.
  bool IsComError() const { return com_error_registered_.load(); }

  bool SetUnknownError(RS485DeviceController& controller, int operationId);
  bool RecoverUnknownError(RS485DeviceController& controller, int operationId);
  void RegisterUnknownErrorWithTime(RS485DeviceController& controller, int operationId,
                                    const std::string& timeText);

  void UpdateOperationErrors(RS485DeviceController& controller, int operationId,
                             const std::shared_ptr<VariableList>& errors,
                             const std::shared_ptr<VariableList>& normals);
  void RecoverOperationErrors(RS485DeviceController& controller, int operationId);
  void RecoverAllOperationErrors(RS485DeviceController& controller);
  void SilentClear(RS485DeviceController& controller);

  // Registers again the errors the status log still holds open for this device.
  void RestoreUnrecoveredErrors(RS485DeviceController& controller,
                                const DeviceOperation* deviceOperation);
  void RestoreErrors(RS485DeviceController& controller, const DeviceOperation* deviceOperation,
                     const std::vector<std::shared_ptr<StatusLogData>>& rows);

  std::shared_ptr<OperationError> GetOperationError(int operationId) const;
  bool IsUnknownErrorRegistered(int operationId) const;

 private:
  // The reporting gate: notify target or inside the error valid time, then the waiting time
  // elapsed since `start`.
  static bool PassGate(RS485DeviceController& controller, const std::string& level,
                       const TimeStamp* start);

  std::unordered_map<int, std::shared_ptr<OperationError>> operation_errors_;
  std::unordered_map<int, std::unique_ptr<TimeStamp>> unknown_error_start_;
  std::unordered_map<int, bool> unknown_error_registered_;
  std::unordered_map<int, std::unique_ptr<TimeStamp>> unknown_recovery_start_;
  std::unordered_map<int, std::string> unknown_error_code_;
  std::unique_ptr<TimeStamp> com_error_start_;
  std::atomic<bool> com_error_registered_{false};
  std::unique_ptr<TimeStamp> com_error_time_;
  std::unique_ptr<TimeStamp> com_recovery_start_;
  std::string com_error_name_;
};

}  // namespace velk
