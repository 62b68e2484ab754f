#include "batterycontrol/SelfConsumptionControl.h"

#include <Poco/Format.h>

#include <cmath>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "core/ControlSignal.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/ControlValueSink.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"

namespace velk {

VELK_SINGLETON_DEFINE(SelfConsumptionControl)

namespace {

const char* const kTag = SelfConsumptionControl::kLogTag;

float RoundToTenth(float rate) { return static_cast<float>(std::round(rate * 10.0) / 10.0); }

}  // namespace

SelfConsumptionControl::SelfConsumptionControl() = default;

SelfConsumptionControl::~SelfConsumptionControl() = default;

void SelfConsumptionControl::UdSCSetting() {
  VELK_LOG_D(kTag, "UdSCSetting");
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  const auto record = general ? general->self_consumption_control_ : nullptr;
  if (!record) {
    Disable();
    return;
  }
  LoggerLog::I(kTag, "controlEnabled[" + std::to_string(record->enabled_) + "]");
  if (record->enabled_ == 0) {
    Disable();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mode_ = record->enabled_ == kModeAnalog ? kModeAnalog : kModeDigital;
    upr_control_behavior_ = record->upr_control_behavior_;
  }
  // What the channels ask of the digital control: broadcast, purchase meters, their interval.
  std::vector<int> meterIds;
  if (IsDigitalMode()) {
    for (const std::string& slot : record->purchase_meters_) {
      int32_t error = 0;
      const int32_t id = slot.empty() ? 0 : StringUtil::ToInt(slot, &error);
      if (!slot.empty() && error == 0) meterIds.push_back(id);
    }
    SetBroadcastSettings(record->broadcast_ != 0, meterIds, record->purchase_meter_interval_);
  } else {
    SetBroadcastSettings(false, meterIds, 0.0);
  }
  SetOutputZeroRate();
}

void SelfConsumptionControl::Disable() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mode_ = kModeOff;
  }
  SetOutputRate(100.0f);
  DaemonServices::Get().DisableFuncMode(FunctionMode::kSc);
}

bool SelfConsumptionControl::IsEnabled() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mode_ != kModeOff;
}

bool SelfConsumptionControl::IsDigitalMode() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mode_ == kModeDigital;
}

bool SelfConsumptionControl::IsAnalogMode() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mode_ == kModeAnalog;
}

int SelfConsumptionControl::GetUprState() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeAnalog) {
    return analog_control_ ? analog_control_->GetUprControlBehavior() : 0;
  }
  return mode_ == kModeDigital ? upr_control_behavior_ : 0;
}

void SelfConsumptionControl::SetUprState(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  upr_contact_state_ = on;
}

bool SelfConsumptionControl::GetUprContactState() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return upr_contact_state_;
}

float SelfConsumptionControl::GetCurrentOutputRate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mode_ == kModeOff ? 100.0f : RoundToTenth(current_output_rate_);
}

bool SelfConsumptionControl::GetLatestPurchaseValue(double& /*power*/,
                                                    std::shared_ptr<TimeStamp>& /*time*/) const {
  return false;
}

void SelfConsumptionControl::SetOutputRate(float rate) {
  const float rounded = RoundToTenth(rate);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (rounded == current_output_rate_) return;
    LoggerLog::I(kTag, Poco::format("Set Output Rate [%f] -> [%f]",
                                    static_cast<double>(current_output_rate_),
                                    static_cast<double>(rounded)));
    current_output_rate_ = rounded;
    if (mode_ == kModeAnalog && analog_control_) analog_control_->SetControlValue(rounded);
  }
  // The channels' broadcast cycles sleep until a new rate.
  ControlSignal::Notify();
}

void SelfConsumptionControl::SetOutputZeroRate() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (current_output_rate_ != 0.0f) {
      LoggerLog::I(kTag, Poco::format("Set Output Zero Rate [%f] -> [0]",
                                      static_cast<double>(current_output_rate_)));
    }
    current_output_rate_ = 0.0f;
    if (mode_ == kModeAnalog && analog_control_) analog_control_->SetControlValueZero();
  }
  // Also after a new set-up of the mode (UdSCSetting), which ends here.
  ControlSignal::Notify();
}

void SelfConsumptionControl::SetAutoReboot(int32_t state, bool stateFlagSet) {
  if (!IsEnabled()) return;
  if (!stateFlagSet) {
    VELK_LOG_D(kTag, "Auto Reb Yes st:" + std::to_string(state));
    SetOutputRate(0.0f);
  } else {
    VELK_LOG_D(kTag, "Auto Reb No st:" + std::to_string(state));
  }
}

SelfConsumptionAnalogControl* SelfConsumptionControl::GetAnalogControl() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return analog_control_.get();
}

SelfConsumptionAnalogControl* SelfConsumptionControl::CreateAnalogControl() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  analog_control_ = std::make_unique<SelfConsumptionAnalogControl>();
  return analog_control_.get();
}

void SelfConsumptionControl::DeleteAnalogControl() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  analog_control_.reset();
}

void SelfConsumptionControl::SendCalendarRequest() { LoggerLog::I(kLogTag, "CalendarReq put"); }

// ---- Value sink ----

ControlValueSink& SelfConsumptionControl::ValueSink() {
  static FunctionValueSink sink([](const ControlValue& value) {
    SelfConsumptionControl* control = GetInstance();
    if (!control->IsEnabled()) return false;
    control->Control(value);
    return true;
  });
  return sink;
}

void SelfConsumptionControl::Control(const ControlValue& value) {
  VELK_LOG_V(kTag, "Control [" + value.device_key + "][" + value.branch + "][" +
                       value.measurement_id + "]");
}

}  // namespace velk
