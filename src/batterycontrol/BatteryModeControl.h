#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"

namespace velk {

// Battery mode control: a mode machine over a month and time-of-day schedule
// (BatteryModeTimeSetting.csv) with charge and discharge instructions
// (ChargeDischargeInstructions.csv). It takes itself out of the function mode when its settings
// or its schedule are missing.
class BatteryModeControl {
  VELK_SINGLETON_DECLARE(BatteryModeControl)

 public:
  // One row of the time setting.
  struct TimeSettingRow {
    int month = 1;
    int start = 0;
    int end = 1439;
    int mode = -1;
    int power = 50;
    double max = 75.0;
    double min = 25.0;
  };
  // One charge or discharge instruction.
  struct InstructionRow {
    double power = 0.0;
    int month = 0;
    int start = 0;
    int end = 0;
  };

  virtual ~BatteryModeControl();

  // Reads the `batteryMode` settings and the time-setting file; false (and battery mode taken
  // out of the function mode) when battery mode cannot run.
  bool Initialize();
  // The 1 s file work: reads the instruction file again when it changed.
  void CheckScheduleFileUpdate(Poco::Timer& timer);

  bool IsEnabled() const { return enabled_.load(); }
  int GetCurrentMode() const { return current_mode_.load(); }
  std::vector<TimeSettingRow> GetTimeSettingRows();
  std::vector<InstructionRow> GetInstructionRows();

  // Reads BatteryModeTimeSetting.csv; false when it does not exist.
  bool UpdateBatteryModeTimeSetting();
  void ReadChargeDisChargeInstructions();

 private:
  BatteryModeControl();
  bool Fail();

  // Guards the rows and the instruction list.
  std::mutex control_mutex_;
  // Held while a file is read.
  std::mutex file_mutex_;
  std::atomic<bool> enabled_{false};
  std::atomic<int> current_mode_{-1};
  std::vector<TimeSettingRow> time_settings_;
  std::vector<InstructionRow> instructions_;
  std::string instructions_file_time_;
  int instructions_file_state_ = -1;

  // ---- Start, stop and the rates logging hands over (stand-ins until the control lands) ----
 public:
  void StartLogging();
  void StopLogging();
  void SetSendRetryCount(bool battery, int count);
  bool IsBatteryModeUncontrolled();
  void UpdatePvPcsControlRate(double rate);
  void UpdatePvPcsControlRateAverage(const std::map<std::string, double>& rates);
  void UpdateBatteryControlRate(const std::map<std::string, double>& rates);
};

}  // namespace velk
