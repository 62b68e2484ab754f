#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace velk {

class XmlDataGeneralSelfConsumptionControl;

// The analog self-consumption control: reads the purchase power from the board's analog input
// and works out the output rate with a PD step. Owned by SelfConsumptionControl, which creates
// it when the settings select analog self-consumption.
//
// So far this holds only what the board wrapper and the reverse-power-flow handling need: the
// UPR trigger value and the UPR state with its reset. The set-up from the settings, the tick and
// the control law come with the rest of the control.
class SelfConsumptionAnalogControl {
 public:
  static constexpr const char* kLogTag = "SCAnaCtl";

  SelfConsumptionAnalogControl() = default;
  virtual ~SelfConsumptionAnalogControl() = default;
  SelfConsumptionAnalogControl(const SelfConsumptionAnalogControl&) = delete;
  SelfConsumptionAnalogControl& operator=(const SelfConsumptionAnalogControl&) = delete;

  // Takes the analog settings of the record; false when the analog control cannot run. Until the
  // analog law is here it accepts every record and takes only its threshold and unit.
  bool Initialize(const XmlDataGeneralSelfConsumptionControl& record);
  // Follow the logging start and stop; the analog law's own timing comes with it.
  void StartLogging() {}
  void StopLogging() {}
  // One measured value of a PCS (device key "%02d%02d"); the analog law reads their outputs.
  void SetPcsOutputValue(const std::string& /*deviceKey*/, const std::string& /*valueId*/,
                         int32_t /*scale*/, double /*value*/, const std::string& /*unit*/) {}
  // The configured purchase threshold and its unit (0 percent, 1 kW).
  void SetConfiguredThreshold(int unit, double threshold);
  double GetConfiguredThreshold() const;
  int GetConfiguredThresholdUnit() const;

  // The UPR trigger value (raw analog units) that the board arms its stop frames with.
  int32_t GetUprValue() const;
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

 private:
  mutable std::mutex mutex_;
  int32_t upr_analog_threshold_ = 0;
  // 0 normal, 1 UPR occurring, 2 released with the stop setting.
  int upr_state_ = 0;
  // 1 "0% setting", 0 "stop setting".
  int upr_control_behavior_ = 0;
  float control_value_ = 0.0f;
  float previous_control_value_ = 0.0f;
  double configured_threshold_ = 20.0;
  int configured_threshold_unit_ = 0;

  // ---- Broadcast to the channels ----
 public:
  // The `broadcast` and `broadcastInterval` (ms) settings, stored by the set-up.
  void SetBroadcastSettings(bool broadcast, int intervalMs);
  bool IsBroadcast() const;
  int GetBroadcastIntervalMs() const;

 private:
  bool broadcast_ = false;
  int broadcast_interval_ms_ = 0;
};

}  // namespace velk
