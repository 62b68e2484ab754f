#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

// Frequency containment reserve: drives the storage batteries against deviations of the grid
// frequency. Its abnormal-discharge settings come from "FCRChangeSettings.csv", re-read on the
// 1 s file timer when the file changes.
class FrequencyContainmentReserveControl {
  VELK_SINGLETON_DECLARE(FrequencyContainmentReserveControl)

 public:
  static constexpr double kDefaultAbnormalPower = 50.0;
  static constexpr int kDefaultAbnormalDuration = 300;

  virtual ~FrequencyContainmentReserveControl();

  // Reads FCRChangeSettings.csv when its modification time changed.
  void FileAccess(Poco::Timer& timer);

  double GetAbnormalPower();
  int GetAbnormalDuration();

 private:
  FrequencyContainmentReserveControl();

  // Guards the abnormal settings and the file time.
  std::mutex value_mutex_;
  // Held while the file is read.
  std::mutex file_mutex_;
  double abnormal_power_ = kDefaultAbnormalPower;
  int abnormal_duration_ = kDefaultAbnormalDuration;
  std::string settings_file_time_;

  // ---- Device-controller fan-out (value sink of the RS485 device controllers) ----
 public:
  // Takes frequency and active power by measurement id; for now it only notes the value.
  void SetReceivedValue(const std::shared_ptr<TimeStamp>& time, const std::string& physicalId,
                        const std::string& branchNo, double value, const std::string& valueId,
                        int32_t scale, int32_t deviceId, const std::string& unit,
                        const std::string& name);

  // ---- What the channel control modes ask of frequency reserve ----
 public:
  int GetSendRetryCount() const { return send_retry_count_.load(); }
  void SetSendRetryCount(int count) { send_retry_count_ = count; }
  void SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high, int32_t third);

 private:
  std::atomic<int> send_retry_count_{1};

  // ---- Start and stop from logging (stand-ins until the control lands) ----
 public:
  void StartLogging();
  void StopLogging();
};

}  // namespace velk
