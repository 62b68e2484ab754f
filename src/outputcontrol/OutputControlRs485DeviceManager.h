#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "server/ErrorInformationInterface.h"

namespace velk {

class OutputControlRs485DeviceError;
class TimeStamp;

// The output-control daemon seen as a pseudo RS485 device "0101": it polls the daemon's target
// powers, reports a lost daemon as a device error and stores the certified capacity once.
// Logging creates it when output control is enabled and steps it from the RS485 cycle.
class OutputControlRs485DeviceManager : public ErrorInformationInterface {
 public:
  static constexpr const char* kLogTag = "OC485DevMgr";
  static constexpr const char* kDeviceName = "0101";
  static constexpr long kPollingIntervalMs = 30000;
  static constexpr int kErrorWaitingTimeMs = 300000;
  // Requests per target before the daemon counts as silent.
  static constexpr int kQueryAttempts = 4;
  static constexpr int kNoReplyRate = 100;

  // Sets the device up: reads the certified capacity and asks the daemon for both targets (the
  // calling thread waits for the exchanges).
  OutputControlRs485DeviceManager();
  ~OutputControlRs485DeviceManager() override;
  OutputControlRs485DeviceManager(const OutputControlRs485DeviceManager&) = delete;
  OutputControlRs485DeviceManager& operator=(const OutputControlRs485DeviceManager&) = delete;

  // Starts the 30 s target polling.
  void StartLogging();
  // Stops the polling timer.
  void StopLogging();
  // One step from the RS485 cycle, run before each output-control broadcast.
  void ProcOutputControl();

  // Output control is enabled, so the pseudo device takes part in logging.
  static bool IsOutputControlDevice();
  // One poll of the targets (the timer's callback; tests call it under a manual clock).
  void TargetPowerPolling();

  // ---- ErrorInformationInterface ----
  std::string GetErrorPhysicalId() override { return kDeviceName; }
  int GetErrorWaitingTime() override { return kErrorWaitingTimeMs; }
  int GetErrorValue() override { return 0; }
  bool IsErrorNotifyTime() override;

  // State for tests and diagnostics.
  bool IsStarted();
  bool IsCommunicationGood();
  bool IsControlNeeded();
  bool IsClockError();
  bool IsCapacityPending();
  double GetCertifiedCapacity();
  bool HasOpenError();

 private:
  void Setup();
  void OnTimer(Poco::Timer& timer);
  void UpdateCurrentTargetPower();
  void UpdateNextTargetPower();
  // The shared body of the two target queries; `current` selects the current target.
  void UpdateTargetPower(bool current);
  void UpdateVelkocdErrorCount();
  void CheckError();
  // Queues the storing of the certified capacity on the program-wide channel.
  void StoreCapacity(double capacity);

  const std::string name_ = kDeviceName;
  std::mutex mutex_;
  bool capacity_pending_ = true;
  bool started_ = false;
  bool communication_good_ = true;
  bool control_needed_ = false;
  bool clock_error_ = false;
  bool first_check_ = true;
  int no_reply_rate_ = kNoReplyRate;
  double certified_capacity_ = 0.0;
  double current_target_power_ = 0.0;
  std::shared_ptr<TimeStamp> current_target_time_;
  double next_target_power_ = 0.0;
  std::shared_ptr<TimeStamp> next_target_time_;
  std::unique_ptr<OutputControlRs485DeviceError> errors_;
  // Serialises polls (setup, the timer, tests) so the exchanges of two polls do not interleave.
  std::mutex polling_mutex_;
  std::mutex timer_mutex_;
  std::unique_ptr<Poco::Timer> timer_;
  // Set while the polling stops: a poll in progress sends no further request.
  std::atomic<bool> stopping_{false};
};

}  // namespace velk
