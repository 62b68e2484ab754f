#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"

namespace velk {

class ControlValueSink;
struct ControlValue;

// Battery mode control: a mode machine over a month and time-of-day schedule
// (BatteryModeTimeSetting.csv) with charge and discharge instructions
// (ChargeDischargeInstructions.csv). It takes itself out of the function mode when its settings
// or its schedule are missing.
//
// Still a stand-in: the mode machine's control work. The values and status codes it is given,
// the battery devices, its start and stop and the rates logging hands over are only noted; what
// it holds so far is the schedule files, the mode, the send-retry counts and the CO-Meter
// hand-over to fluctuation suppression.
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

  // The battery modes the instruction schedule switches between (GetCurrentMode). Not the
  // function-mode bits of FunctionMode: kBatteryModeOfs is 6 where FunctionMode::kOfs is 8.
  static constexpr int kBatteryModeNone = -1;
  static constexpr int kBatteryModeUncontrolled = 0;
  static constexpr int kBatteryModeSca = 2;
  static constexpr int kBatteryModeFcr = 5;
  static constexpr int kBatteryModeOfs = 6;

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

  // ---- Value sink of the RS485 device controllers ----
 public:
  // Registered at start in the measured stage; takes the values while the function mode has BMC.
  static ControlValueSink& ValueSink();
  // For now both only note what they were given.
  void SetReceivedValue(const ControlValue& value);
  void SetDeviceData(const std::string& deviceType, const std::string& physicalId,
                     const std::vector<std::string>& statusCodes);

  // ---- What the channel control modes ask of battery mode control ----
 public:
  // Attempts of a put: with `batteries` frequency reserve's count, otherwise its own.
  int GetSendRetryCount(bool batteries);
  void SetSendRetryCount(bool batteries, int count);
  void NotifySendStart(const std::string& ofsType);
  void NotifySendComplete(const std::string& ofsType);
  void SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high, int32_t third);
  // True in the battery modes UNC (0) and NON (-1).
  bool IsBatteryModeUncontrolled() const;

 private:
  std::atomic<int> send_retry_count_{1};

  // ---- Start, stop and the rates logging hands over (nothing to do until the control lands) ----
 public:
  void StartLogging();
  void StopLogging();
  void UpdatePvPcsControlRate(double rate);
  void UpdatePvPcsControlRateAverage(const std::map<std::string, double>& rates);
  void UpdateBatteryControlRate(const std::map<std::string, double>& rates);
};

}  // namespace velk
