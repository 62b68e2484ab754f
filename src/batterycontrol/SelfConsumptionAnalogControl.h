#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "board/AnalogLimitCheck.h"

namespace Poco {
class Timer;
}

namespace velk {

// The analog self-consumption control: reads the purchase power from the board's analog input
// every 100 ms, checks it against its limits, handles UPR (reverse power) events and every
// control cycle moves the output rate with a PD step towards the point where the power bought
// equals the threshold, capped by what the PCS actually deliver. Owned by
// SelfConsumptionControl, which creates it when the settings select analog self-consumption;
// run by its own timer or, in battery mode SCA, by the battery mode control's tick.
class SelfConsumptionAnalogControl {
 public:
  static constexpr const char* kLogTag = "SCAnaCtl";

  // One PCS taking part in the control: its capacity (kW), how long its output counts as fresh
  // (ms) and the output (kW) above which it is taken to respond.
  class SelfConsumptionAnalogPcsInfo {
   public:
    SelfConsumptionAnalogPcsInfo(double capacity, int64_t validTimeMs, double threshold)
        : capacity_(capacity), valid_time_ms_(validTimeMs), threshold_(threshold) {}
    virtual ~SelfConsumptionAnalogPcsInfo() = default;
    double capacity_;
    int64_t valid_time_ms_;
    double threshold_;
  };
  // The latest output (kW) of one PCS and when it was measured (monotonic ms).
  class SelfConsumptionAnalogMeasurementValue {
   public:
    SelfConsumptionAnalogMeasurementValue(double value, int64_t timeMs)
        : value_(value), time_ms_(timeMs) {}
    virtual ~SelfConsumptionAnalogMeasurementValue() = default;
    double value_;
    int64_t time_ms_;
  };

  SelfConsumptionAnalogControl();
  virtual ~SelfConsumptionAnalogControl();
  SelfConsumptionAnalogControl(const SelfConsumptionAnalogControl&) = delete;
  SelfConsumptionAnalogControl& operator=(const SelfConsumptionAnalogControl&) = delete;

  // Takes the analog settings of SystemSetting.xml and LoggerSetting.xml, today's calendar row
  // and the PCS of the device list; false (with an E line) when the control cannot run.
  bool Initialize();
  // The own 100 ms timer, unless battery-mode driven or the analog input is not running.
  void StartLogging();
  void StopLogging();
  // One tick; `skipped` timer periods went by unticked since the last one.
  void ControlTick(long skipped = 0);
  // The battery mode control's tick with its own raw analog value.
  void ControlTickWithAnalog(int raw, long skipped = 0);
  void SetBatteryModeDriven(bool driven);
  bool IsBatteryModeDriven() const;
  void SetBatteryModeAnalogValue(int raw);

  // Power (W) of a raw analog value on the line through (800, min) and (4000, max).
  double AnalogToPower(int raw) const;

  // One measured value of a PCS (device key "%02d%02d"); only its output "111202" counts.
  void SetPcsOutputValue(const std::string& deviceKey, const std::string& valueId, int32_t scale,
                         double value, const std::string& unit);

  // The configured purchase threshold and its unit (0 percent, 1 kW), used from the next step.
  void SetThreshold(int unit, double threshold);
  double GetThreshold() const;
  int GetThresholdUnit() const;

  // The UPR trigger value (raw analog units) that the board arms its stop frames with.
  int32_t GetUprAnalogThreshold() const;
  // Stored by the set-up once it has worked the value out from the UPR threshold.
  void SetUprAnalogThreshold(int32_t value);

  // Called when the reverse-power-flow state is cleared: a UPR held with the stop setting
  // (state 2) ends, and the control starts again from a zero output.
  void ResetUprCounter();
  bool IsUprActive() const;
  int GetUprState() const;
  int GetUprControlBehavior() const;

  // The present and previous control value (output rate, percent).
  void SetControlValue(double rate);
  void SetControlValueZero();
  float GetControlValue() const;

  // The `broadcast` and `broadcastInterval` (ms) settings, stored by the set-up.
  void SetBroadcastSettings(bool broadcast, int intervalMs);
  bool GetBroadcast() const;
  int GetBroadcastIntervalMs() const;

  // Error (true, detail "1" above, "2" below the limits) or recovery (detail "0") of the analog
  // input.
  void SetAnalogError(bool error, const std::string& detail);

  // The output ceiling (percent) for a proportional difference `pro` (kW).
  double GetCtlValMax(double pro);
  // The PD step: leaves the new rate in P(n).
  void CalculateDelta();
  void UpdateControlValue();

  double GetPlantCapacity() const;
  double GetControlValueMax() const;
  double GetLatestPcsRatio() const;
  int GetPcsSettingCycleTicks() const;

 private:
  void OnTimer(Poco::Timer& timer);
  // Reads and clears the board's UPR flag and moves the UPR state.
  void CheckUpr(int raw);
  void NotifyUprContact(bool on);
  void BuildPcsInfo();
  int64_t NowMs() const;

  // Guards the settings and the state of the tick; recursive because the law's steps nest.
  // Never held while the owner is called: the owner's rate setters take it under their own.
  mutable std::recursive_mutex mutex_;
  // Guards the timer object only; never held while the timer is stopped.
  std::mutex timer_mutex_;
  std::unique_ptr<Poco::Timer> control_timer_;

  int64_t power_value_max_ = 0;
  int64_t power_value_min_ = 0;
  int vt1_ = 0;
  int vt2_ = 0;
  int ct1_ = 0;
  int ct2_ = 0;
  double threshold_ = 0.0;
  int threshold_unit_ = 0;
  int particular_threshold_ = 0;
  bool use_particular_threshold_ = false;
  int hysteresis_ = 0;
  double upr_threshold_ = 0.0;
  int upr_threshold_unit_ = 0;
  double kp_ = 0.0;
  double kd_ = 0.0;
  bool broadcast_ = false;
  int broadcast_interval_ms_ = 0;
  // 1 "0% setting", 0 "stop setting".
  int upr_control_behavior_ = 0;
  int step_ = 0;
  double response_up_ = 0.0;
  double response_down_ = 0.0;
  int analog_upper_limit_ = 0;
  int analog_lower_limit_ = 0;
  int analog_limit_over_time_ = 0;
  AnalogLimitCheck analog_check_;
  int pcs_output_count_ = 0;
  int pcs_setting_cycle_ticks_ = 0;
  int upr_release_count_ = 0;
  int upr_release_count_max_ = 0;
  int upr_recover_count_ = 0;
  double plant_capacity_ = 0.0;
  double slope_ = 0.0;
  double intercept_ = 0.0;
  double power_e_ = 0.0;
  double previous_power_e_ = 0.0;
  float control_value_ = 0.0f;
  float previous_control_value_ = 0.0f;
  int32_t upr_analog_threshold_ = 0;
  double control_value_max_ = 100.0;
  double previous_control_value_max_ = 100.0;
  double latest_pcs_ratio_ = 0.0;
  // 0 normal, 1 UPR occurring, 2 released with the stop setting.
  int upr_state_ = 0;
  double control_cycle_ = 0.0;
  double dead_zone_ = 0.0;
  int up_ratio_ = 5;
  double valid_threshold_ratio_ = 2.0;
  double margin_ratio_ = 1.0;
  double interval_ratio_ = 2.0;
  int64_t last_control_update_time_ms_ = 0;
  bool battery_mode_driven_ = false;
  int battery_mode_analog_value_ = 0;

  // Guards the PCS outputs, which the RS485 reply threads store.
  mutable std::mutex pcs_mutex_;
  std::map<std::string, std::shared_ptr<SelfConsumptionAnalogPcsInfo>> pcs_info_;
  std::map<std::string, std::shared_ptr<SelfConsumptionAnalogMeasurementValue>> pcs_output_values_;
};

}  // namespace velk
