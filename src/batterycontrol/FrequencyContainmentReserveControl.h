#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/Singleton.h"

namespace velk {

class ControlValueSink;
struct ControlValue;

// Frequency containment reserve: drives the storage batteries against deviations of the grid
// frequency. Its abnormal-discharge settings come from "FCRChangeSettings.csv", re-read on the
// 1 s file timer when the file changes.
//
// Still a stand-in: the control itself. The values it is given, the battery devices and its
// start and stop are only noted; what it holds so far is the settings file and the send-retry
// count the channels use.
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
  // The grid frequency of a raw analog value, as measured and as corrected by the latest meter
  // reading (Hz). So far both are 0: the conversion comes with the control.
  void ConvertAnalogValueToRawFrequency(int raw, double& rawFrequency, double& correctedFrequency);

 private:
  FrequencyContainmentReserveControl();

  // Guards the abnormal settings and the file time.
  std::mutex value_mutex_;
  // Held while the file is read.
  std::mutex file_mutex_;
  double abnormal_power_ = kDefaultAbnormalPower;
  int abnormal_duration_ = kDefaultAbnormalDuration;
  std::string settings_file_time_;

  // ---- Value sink of the RS485 device controllers ----
 public:
  // Registered at start in the measured stage; takes the values while the function mode has FCR.
  static ControlValueSink& ValueSink();
  // Takes frequency and active power by measurement id; for now it only notes the value.
  void SetReceivedValue(const ControlValue& value);

  // ---- What the channel control modes ask of frequency reserve ----
 public:
  int GetSendRetryCount() const { return send_retry_count_.load(); }
  void SetSendRetryCount(int count) { send_retry_count_ = count; }
  void SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high, int32_t third);

 private:
  std::atomic<int> send_retry_count_{1};

  // ---- Start and stop from logging (nothing to do until the control lands) ----
 public:
  void StartLogging();
  void StopLogging();
};

}  // namespace velk
