#include "batterycontrol/SelfConsumptionAnalogControl.h"

#include <string>

#include "core/LoggerLog.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"

namespace velk {

int32_t SelfConsumptionAnalogControl::GetUprValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return upr_analog_threshold_;
}

void SelfConsumptionAnalogControl::SetUprAnalogThreshold(int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  upr_analog_threshold_ = value;
}

void SelfConsumptionAnalogControl::ResetUprCounter() {
  int state = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state = upr_state_;
  }
  VELK_LOG_D(kLogTag, "ResetUprCounter upr:" + std::to_string(state));
  if (state != 2) return;
  SetControlValueZero();
  std::lock_guard<std::mutex> lock(mutex_);
  upr_state_ = 0;
}

bool SelfConsumptionAnalogControl::IsUprActive() const { return GetUprState() != 0; }

int SelfConsumptionAnalogControl::GetUprState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return upr_state_;
}

int SelfConsumptionAnalogControl::GetUprControlBehavior() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return upr_control_behavior_;
}

void SelfConsumptionAnalogControl::SetControlValue(double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  control_value_ = static_cast<float>(rate);
  previous_control_value_ = control_value_;
}

void SelfConsumptionAnalogControl::SetControlValueZero() { SetControlValue(0.0); }

float SelfConsumptionAnalogControl::GetControlValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_value_;
}

// ---- Broadcast to the channels ----

bool SelfConsumptionAnalogControl::Initialize(const XmlDataGeneralSelfConsumptionControl& record) {
  SetConfiguredThreshold(record.threshold_unit_, record.threshold_);
  return true;
}

void SelfConsumptionAnalogControl::SetConfiguredThreshold(int unit, double threshold) {
  std::lock_guard<std::mutex> lock(mutex_);
  configured_threshold_unit_ = unit;
  configured_threshold_ = threshold;
}

double SelfConsumptionAnalogControl::GetConfiguredThreshold() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configured_threshold_;
}

int SelfConsumptionAnalogControl::GetConfiguredThresholdUnit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configured_threshold_unit_;
}

void SelfConsumptionAnalogControl::SetBroadcastSettings(bool broadcast, int intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  broadcast_ = broadcast;
  broadcast_interval_ms_ = intervalMs;
}

bool SelfConsumptionAnalogControl::IsBroadcast() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broadcast_;
}

int SelfConsumptionAnalogControl::GetBroadcastIntervalMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broadcast_interval_ms_;
}

}  // namespace velk
