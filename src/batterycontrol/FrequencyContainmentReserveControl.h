#pragma once

#include <Poco/Timer.h>

#include <mutex>
#include <string>

#include "core/Singleton.h"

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

  // ---- Start and stop from logging (stand-ins until the control lands) ----
 public:
  void StartLogging();
  void StopLogging();
  void SetSendRetryCount(int count);
};

}  // namespace velk
