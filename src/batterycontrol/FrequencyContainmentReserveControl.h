#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/AnalogLimitCheck.h"
#include "core/FileUtil.h"
#include "core/Singleton.h"

namespace velk {

class ControlValueSink;
struct ControlValue;

// Frequency containment reserve: drives the storage batteries against deviations of the grid
// frequency. Below the nominal frequency they discharge, above it they charge, in proportion to
// the deviation (droop); a deviation beyond the abnormal threshold drives every battery at the
// fixed abnormal power for the abnormal duration. The frequency is the board's analog input
// converted to hertz and corrected by the last reading of a frequency meter; the last ten
// corrected values are averaged once a second. The abnormal power and duration come from
// "FCRChangeSettings.csv", re-read on the 1 s file timer when the file changes.
//
// Runs on its own 100 ms timer in function mode FCR, or driven by battery mode control, which
// hands over its analog value on each of its ticks (OnTimer100msWithAnalog).
class FrequencyContainmentReserveControl {
  VELK_SINGLETON_DECLARE(FrequencyContainmentReserveControl)

 public:
  static constexpr double kDefaultAbnormalPower = 50.0;
  static constexpr int kDefaultAbnormalDuration = 300;
  // Corrected frequencies the 1 s step averages.
  static constexpr size_t kQueueLength = 10;
  // The device-definition operation the measuring power meter is asked for every second.
  static constexpr const char* kMeasureRequest = "1s_Measure";

  // One registered battery.
  struct FcrBatteryInfo {
    std::string device_key;
    int min = 0;    // kW
    int max = 0;    // kW
    int scale = 0;  // device units = kW x 10^scale
    double rate = 50.0;
  };

  // The settings of the `frequencyContainmentReserve` record as the control uses them.
  struct Settings {
    bool enabled = false;
    int meter = 0;
    int grid_frequency = 50;
    double droop_rate = 5.0;
    double abnormal_threshold = 0.2;
    double range_max = 55.0;
    double range_min = 45.0;
    int analog_upper_limit = 4000;
    int analog_lower_limit = 400;
    int analog_limit_over_time = 60;
    int measuring_power_meter = 0;
  };

  // What FCRChangeSettings.csv gives: each field that parses and lies in its range, else its
  // default.
  struct ChangeSettings {
    double abnormal_power = kDefaultAbnormalPower;
    int abnormal_duration = kDefaultAbnormalDuration;
  };
  // Parses the file's text (already trimmed).
  static ChangeSettings ParseChangeSettings(const std::string& text);

  // The analog limit counters of the tick.
  using AnalogCounters = AnalogLimitCheck::Counts;

  virtual ~FrequencyContainmentReserveControl();

  // Copies the settings; false (logged) when the record is missing or disabled.
  bool Initialize();
  // Initialises and starts the 100 ms timer (none when driven). False, with FCR taken out of the
  // function mode, when the control cannot run.
  bool StartLogging();
  // Stops the timer and forgets the frequency queue and the batteries.
  void StopLogging();
  // Empties the frequency queue.
  void ClearData();

  // A battery of a channel with its "limit on_Bat" limits (device units) and scale.
  void SetBatteryDevice(const std::string& deviceKey, int32_t min, int32_t max, int32_t scale);
  // Registered at start in the measured stage; takes the values while the function mode has FCR.
  static ControlValueSink& ValueSink();
  // Takes the frequency meter's frequency and logs the measuring meter's active power.
  void SetReceivedValue(const ControlValue& value);

  // The 100 ms tick of the own timer.
  void OnTimer100ms(Poco::Timer& timer);
  // The tick driven by battery mode control with its raw analog value.
  void OnTimer100msWithAnalog(Poco::Timer& timer, int32_t raw);

  // The 1 s step: the droop or abnormal output, shared among the batteries and sent; false
  // without a battery.
  bool ControlBattery();

  // Reads FCRChangeSettings.csv when it changed.
  void FileAccess(Poco::Timer& timer);

  double ConvertAnalogValueToFrequency(int32_t raw);
  // The frequency of a raw value as converted and as corrected by the latest meter reading.
  void ConvertAnalogValueToRawFrequency(int32_t raw, double* rawFrequency,
                                        double* correctedFrequency);

  int GetSendRetryCount() const { return send_retry_count_.load(); }
  void SetSendRetryCount(int count) { send_retry_count_ = count; }
  void SetBatteryModeDriven(bool driven) { battery_mode_driven_ = driven; }
  bool IsBatteryModeDriven() const { return battery_mode_driven_.load(); }

  double GetAbnormalPower();
  int GetAbnormalDuration();

  // ---- Read-outs of the state (status pages and tests) ----
  Settings GetSettings();
  std::vector<double> GetFrequencyQueue();
  std::map<std::string, double> GetBatteryCommands();
  std::map<std::string, FcrBatteryInfo> GetBatteries();
  AnalogCounters GetAnalogCounters();
  int GetAbnormalStepCount();
  double GetFrequencyOffset();
  bool IsTimerRunning();

  // Tests only: stops and forgets every reading, setting and state, as at process start.
  void ResetForTest();

 private:
  FrequencyContainmentReserveControl();

  void RunTick(Poco::Timer& timer);
  bool GetAnalogFrequency();
  // The frequency of a raw value on the line of `settings`.
  static double ToFrequency(const Settings& settings, int32_t raw);
  std::string QueueText() const;

  // Guards the settings copy, the meter reading and offset, the queue, the abnormal settings and
  // state, the settings file time and the batteries.
  std::mutex value_mutex_;
  // Held while the file is read.
  std::mutex file_mutex_;
  // Guards the timer slot; never held while the timer stops.
  std::mutex timer_mutex_;
  // One tick at a time (the own timer, or battery mode control's).
  std::mutex tick_mutex_;

  Settings settings_;
  std::unique_ptr<Poco::Timer> timer_;

  // ---- Tick state (tick_mutex_) ----
  AnalogLimitCheck analog_check_;
  int control_tick_count_ = 0;
  int request_tick_count_ = 0;
  // This tick's raw value after the limit adjustment; read by the meter readings.
  std::atomic<int32_t> analog_value_{0};
  std::atomic<int32_t> handed_over_value_{0};

  // ---- Meter and queue (value_mutex_) ----
  double frequency_offset_ = 0.0;
  double meter_frequency_ = 0.0;
  bool new_meter_reading_ = true;
  double analog_frequency_at_meter_ = 0.0;
  double corrected_frequency_ = 0.0;
  std::deque<double> frequency_queue_;

  // ---- Abnormal state (value_mutex_) ----
  double abnormal_power_ = kDefaultAbnormalPower;
  int abnormal_duration_ = kDefaultAbnormalDuration;
  int abnormal_step_count_ = kDefaultAbnormalDuration + 1;
  // True while an abnormal period runs. The normal state is kept apart from the step count so
  // that a longer duration read from the file does not turn a normal plant abnormal.
  bool abnormal_active_ = false;
  double held_abnormal_output_ = 0.0;
  double total_power_ = 0.0;
  std::string settings_file_time_;
  FileUtil::ChangeStamp settings_file_stamp_;

  std::map<std::string, std::shared_ptr<FcrBatteryInfo>> batteries_;
  std::map<std::string, double> battery_commands_;

  std::atomic<int> send_retry_count_{3};
  std::atomic<bool> battery_mode_driven_{false};
};

}  // namespace velk
