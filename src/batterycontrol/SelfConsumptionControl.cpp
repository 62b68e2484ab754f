/*
 * Works out the output rate, in percent, at which power may be generated without the power bought
 * falling below a threshold. UdSCSetting reads the settings, ends in off, digital or analog mode
 * and stops both timers, so StartCycle has to follow it. In digital mode meter values pass from
 * ValueSink through Control to Evaluate, which steps the rate through SetOutputRate and wakes the
 * channels. In analog mode this code only hands PCS outputs and rates on to the analog control. A
 * one-second cycle writes the rate to the history twice a minute. One recursive mutex guards the
 * shared state, and timers are stopped outside it.
 */
#include "batterycontrol/SelfConsumptionControl.h"

#include <Poco/Format.h>
#include <Poco/Timer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "core/ControlSignal.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/UnitUtility.h"
#include "devicedef/ControlValueSink.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"
#include "storage/CalendarThresholdDatabase.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(SelfConsumptionControl)

namespace {

const char* const kTag = SelfConsumptionControl::kLogTag;

// Rates and powers are compared in tenths, halves going away from zero: 12.34 becomes 12.3 and
// 2.475 becomes 2.5.
float RoundToTenth(float rate) { return static_cast<float>(std::round(rate * 10.0) / 10.0); }
double RoundToTenth(double value) { return std::round(value * 10.0) / 10.0; }

std::string Fixed(double value) { return Poco::format("%f", value); }

// Non-numeric text reads as 0.
double NumberOrZero(const std::string& text) {
  int32_t error = 0;
  const double value = StringUtil::ToDouble(text, &error);
  // The finite check keeps a text that parses as infinity or NaN out of the capacity sum, which it
  // would spoil for every other PCS.
  return error == 0 && std::isfinite(value) ? value : 0.0;
}

// The current Japan calendar day, "%Y%m%d".
std::string JapanDate() {
  auto now = TimeStamp::Now();
  // Japan keeps no daylight saving time, so a fixed shift is enough: 15:30 UTC is already 00:30 of
  // the next day there.
  now->Add(Poco::Timespan::HOURS, 9);
  return now->Format(TimeStamp::kDatePattern);
}

// Evaluate finds values by these ids as key prefixes, so no id in use may be the beginning of
// another; equal lengths ensure that.
const char* const kTotalValueId = "601202";
const char* const kPhaseValueIds[] = {"601302", "601402", "601502"};
const char* const kPurchaseBranch = "01";

// Atomic because it is stored without the control's mutex while Control may be reading it. Null
// means that no permission is asked for.
std::atomic<SelfConsumptionControl::OutputPermission> g_output_permission{nullptr};

}  // namespace

SelfConsumptionControl::SelfConsumptionControl() = default;

SelfConsumptionControl::~SelfConsumptionControl() = default;

void SelfConsumptionControl::SetOutputPermission(OutputPermission permission) {
  g_output_permission.store(permission);
}

void SelfConsumptionControl::UdSCSetting() {
  VELK_LOG_D(kTag, "UdSCSetting");
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  const auto record = general ? general->self_consumption_control_ : nullptr;
  if (!record) {
    Disable();
    return;
  }
  // Ends both the analog timer and the one-second cycle before the settings change under them.
  // Nothing further down starts them again.
  StopLogging();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    calendar_threshold_days_ = record->calendar_threshold_days_;
  }
  LoggerLog::I(kTag, "controlEnabled[" + std::to_string(record->enabled_) + "]");
  if (record->enabled_ == kModeOff) {
    Disable();
    return;
  }
  if (record->enabled_ == kModeAnalog) {
    std::shared_ptr<SelfConsumptionAnalogControl> old;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      old = std::move(analog_control_);
      // From here until the new control is stored the mode is analog with no control behind it,
      // which is why the accessors test the pointer as well as the mode.
      mode_ = kModeAnalog;
    }
    // Stopped outside the lock: the analog control's own tick reaches this control.
    if (old) old->StopLogging();
    old.reset();
    VELK_LOG_D(kTag, "SCAnaCtl create.");
    auto created = std::make_shared<SelfConsumptionAnalogControl>();
    const bool initialized = created->Initialize();
    // The control is published only after Initialize has succeeded, so other threads find either
    // none or one that is ready to use.
    if (initialized) {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      analog_control_ = std::move(created);
    }
    {
      // The digital control's meters and broadcast cycle are not in force in analog mode.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      broadcast_ = false;
      purchase_meter_ids_.clear();
      purchase_meter_interval_ms_ = 0;
      purchase_meter_operation_id_ = -1;
      latest_purchase_values_.clear();
    }
    if (initialized) {
      // The mode and the control are both in place by now, so the zero reaches the analog control
      // too.
      SetOutputZeroRate();
      return;
    }
    VELK_LOG_D(kTag, "SCAnaCtl err disable.");
    Disable();
    return;
  }
  // The analog control of an earlier load goes: the channels take its presence for analog mode.
  DeleteAnalogControl();
  if (!LoadDigitalSettings(*record)) {
    Disable();
    return;
  }
  // Digital control begins at 0 percent and climbs by the raise rate as meter values come in.
  SetOutputZeroRate();
}

bool SelfConsumptionControl::LoadDigitalSettings(
    const XmlDataGeneralSelfConsumptionControl& record) {
  LoggerLog::I(kTag, "selfconsumptioncontrol systemsetting.xml read start");
  static const char* const kRequiredTags[] = {
      "purchaseMeter", "purchaseMeterInterval", "threshold", "raiseRate", "loweringRate",
      "broadcast",     "uprControlBehavior"};
  // Looks for the tag itself rather than at its value, so a setting of 0 counts as present while a
  // tag left out fails the whole load.
  for (const char* tag : kRequiredTags) {
    if (std::find(record.valid_keys_.begin(), record.valid_keys_.end(), tag) ==
        record.valid_keys_.end()) {
      LoggerLog::I(kTag, std::string("selfconsumptioncontrol systemsetting.xml read digital tag "
                                     "not find:") +
                             tag);
      return false;
    }
  }
  LoggerLog::I(kTag, "selfconsumptioncontrol systemsetting.xml read success");

  const bool broadcast = record.broadcast_ != 0;
  const std::vector<std::string> slots =
      ResolvePurchaseMeterList(record.purchase_meters_, broadcast);
  std::vector<int> meterIds;
  for (const std::string& slot : slots) {
    VELK_LOG_V(kTag, "purchaseMeterId[" + slot + "]");
    // An empty slot must not become a meter id: Control waits for a value from each id, so one
    // without a meter would hold back every step.
    if (slot.empty()) continue;
    meterIds.push_back(StringUtil::ToInt(slot));
  }
  VELK_LOG_V(kTag, "purchaseMeterInterval[" + Fixed(record.purchase_meter_interval_) + "]");
  VELK_LOG_V(kTag, "consumptionMeterId[" + record.consumption_meter_ + "]");
  VELK_LOG_V(kTag, "controlThreshold[" + Fixed(record.threshold_) + "]");
  VELK_LOG_V(kTag, "controlThresholdUnit[" + std::to_string(record.threshold_unit_) + "]");
  VELK_LOG_V(kTag, "target_phase_power[" + std::to_string(record.target_phase_power_) + "]");
  VELK_LOG_V(kTag, "controlParticular[" + std::to_string(record.particular_threshold_) + "]");
  VELK_LOG_V(kTag, "raiseRate[" + std::to_string(record.raise_rate_) + "]");
  VELK_LOG_V(kTag, "loweringRate[" + std::to_string(record.lowering_rate_) + "]");
  VELK_LOG_V(kTag, std::string("useParticularThreshold[") +
                       (record.use_particular_threshold_ ? "1" : "0") + "]");
  VELK_LOG_V(kTag, "broadcast[" + std::to_string(record.broadcast_) + "]");
  VELK_LOG_V(kTag, "upr_control_behavior[" + std::to_string(record.upr_control_behavior_) + "]");

  const auto deviceList = SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (!deviceList) {
    LoggerLog::E(kTag, "XmlDatDevList is null!");
    return false;
  }
  if (!deviceList->pcs_list_) {
    LoggerLog::E(kTag, "pcs_list is null!");
    return false;
  }
  float capacity = 0.0f;
  for (const auto& pcs : deviceList->pcs_list_->entries_) {
    if (!pcs || !pcs->pcs_general_) continue;
    const double rated = NumberOrZero(pcs->pcs_general_->rated_output_);
    const double solar = NumberOrZero(pcs->pcs_general_->solar_battery_power_);
    // A PCS counts with the smaller of its two figures: 5.5 rated with 4.8 of solar adds 4.8, and
    // a figure that is not numeric adds 0.
    capacity += static_cast<float>(std::min(rated, solar));
    VELK_LOG_D(kTag, "SCCtl rated_output:" + Fixed(rated) + " solar_battery_power:" + Fixed(solar) +
                         " equipmentCapacity:" + Fixed(capacity));
  }

  double threshold = record.threshold_;
  int unit = record.threshold_unit_;
  CalendarThreshold today;
  // A calendar row replaces threshold and unit together, since a number is meaningless with the
  // other's unit. The lookup happens while settings load, not on each tick.
  if (CalendarThresholdDatabase::GetInstance()->GetData(JapanDate(), today)) {
    threshold = today.threshold_;
    unit = today.unit_;
    VELK_LOG_V(kTag,
               "DB controlThreshold[" + Fixed(threshold) + "] unit[" + std::to_string(unit) + "]");
  }
  // Unit 1 is already in kW; otherwise the threshold is a percentage of the capacity: 5 percent of
  // 49.5 kW is 2.475, kept as 2.5.
  const double working = RoundToTenth(unit == 1 ? threshold : capacity * threshold / 100.0);
  VELK_LOG_D(kTag,
             "SCCtl threshold is [" + Fixed(working) + "]  Rated output:(" + Fixed(capacity) + ")");
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    plant_capacity_ = capacity;
    configured_threshold_ = threshold;
    configured_threshold_unit_ = unit;
    threshold_ = working;
    target_phase_power_ = record.target_phase_power_;
    if (target_phase_power_ == 1) {
      value_ids_ = {kPhaseValueIds[0], kPhaseValueIds[1], kPhaseValueIds[2]};
    } else {
      value_ids_ = {kTotalValueId};
    }
    raise_rate_ = static_cast<int>(record.raise_rate_);
    lowering_rate_ = static_cast<int>(record.lowering_rate_);
    upr_control_behavior_ = record.upr_control_behavior_;
    // Values collected under the previous meters or ids would count towards the next round and let
    // it finish too early.
    latest_purchase_values_.clear();
  }
  SetBroadcastSettings(broadcast, meterIds, record.purchase_meter_interval_);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Set last, so that when coming from off or analog mode Control evaluates no meter value before
  // threshold, rates and meters are in place.
  mode_ = kModeDigital;
  return true;
}

// Builds the meter slots from the use marks in the device list and falls back to the configured
// list when no mark counts. A configured list of another length than the slot count is returned as
// it is.
std::vector<std::string> SelfConsumptionControl::ResolvePurchaseMeterList(
    const std::vector<std::string>& configured, bool broadcast) const {
  if (configured.size() != XmlDataGeneralSelfConsumptionControl::kPurchaseMeterSlots) {
    return configured;
  }
  const auto deviceList = SystemSettingXmlManager::GetInstance()->GetDeviceList();
  std::vector<std::string> slots(configured.size());
  bool counted = false;
  std::string note;
  if (deviceList && deviceList->pulse_electricity_meter_list_) {
    for (const auto& meter : deviceList->pulse_electricity_meter_list_->entries_) {
      if (!meter) continue;
      const std::string& use = meter->use_self_consumption_;
      // With broadcast only a meter marked "1" is considered.
      if (use.empty() || (broadcast && use != "1")) continue;
      // Set before the range check: even a mark outside 1 to 5 makes the device list take
      // precedence over the configured meters.
      counted = true;
      if (use.size() != 1 || use[0] < '1' || use[0] > '5') continue;
      const std::string id =
          SystemSettingXmlManager::GetInstance()->GetDeviceIdByName(meter->meter_name_);
      // Mark "1" fills slot 0 and "5" slot 4. If two meters carry the same mark, the later one in
      // the list stays.
      slots[static_cast<size_t>(use[0] - '1')] = id;
      note += Poco::format("Did:%s Pid:%02d%02d", id, meter->rs485_interface_,
                           meter->communication_address_) +
              ",";
    }
  }
  VELK_LOG_V(kTag, Poco::format("%s tag:%d %s", std::string("GetUseSelfConsumption"),
                                counted ? 1 : 0, note));
  return counted ? slots : configured;
}

// Releases the output: the analog control is stopped and dropped, the mode goes off and only then
// the rate rises to 100 percent.
void SelfConsumptionControl::Disable() {
  DeleteAnalogControl();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mode_ = kModeOff;
  }
  SetOutputRate(100.0f);
  DaemonServices::Get().DisableFuncMode(FunctionMode::kSc);
}

bool SelfConsumptionControl::IsEnabled() const { return mode_ != kModeOff; }

bool SelfConsumptionControl::IsDigitalMode() const { return mode_ == kModeDigital; }

bool SelfConsumptionControl::IsAnalogMode() const { return mode_ == kModeAnalog; }

// Gives the configured UPR behaviour of the mode in force, 1 for the 0% setting and 0 for the stop
// setting, not whether a UPR is going on. Off mode, or analog mode without a control, gives 0.
int SelfConsumptionControl::GetUprState() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeAnalog) {
    return analog_control_ ? analog_control_->GetUprControlBehavior() : 0;
  }
  return mode_ == kModeDigital ? upr_control_behavior_ : 0;
}

// Gives 1 when the mode in force has broadcast switched on, otherwise 0.
int SelfConsumptionControl::GetUprBehavior() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeAnalog) return analog_control_ && analog_control_->GetBroadcast() ? 1 : 0;
  return mode_ == kModeDigital && broadcast_ ? 1 : 0;
}

// While the flag is on, Control drops digital meter values, so the rate is not stepped.
void SelfConsumptionControl::SetUprContactFlag(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  upr_contact_state_ = on;
}

bool SelfConsumptionControl::GetUprContactState() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return upr_contact_state_;
}

float SelfConsumptionControl::GetCurrentOutputRate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Off mode means no limit, whatever rate is still stored.
  return mode_ == kModeOff ? 100.0f : RoundToTenth(current_output_rate_);
}

void SelfConsumptionControl::SetOutputRate(float rate) {
  const float rounded = RoundToTenth(rate);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Both sides are rounded to tenths, so going from 12.3 to 12.34 is no change. An unchanged
    // rate returns here without waking the channels.
    if (rounded == current_output_rate_) return;
    LoggerLog::I(kTag, Poco::format("Set Output Rate [%f] -> [%f]",
                                    static_cast<double>(current_output_rate_),
                                    static_cast<double>(rounded)));
    current_output_rate_ = rounded;
    // Keeps the analog control's own value in line with a rate set from here, such as the 0 from
    // SetAutoReboot.
    if (mode_ == kModeAnalog && analog_control_) analog_control_->SetControlValue(rounded);
  }
  // The channels' broadcast cycles sleep until a new rate.
  ControlSignal::Notify();
}

// Has no early return, unlike SetOutputRate: at a rate that is already 0 the analog control is
// still zeroed and the channels are still notified.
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

void SelfConsumptionControl::SetOutputRateWithHistory(float rate) {
  SetOutputRate(rate);
  // Reads the rate back, so in off mode 100 is recorded. The history takes whole percents: 62.5 is
  // written as 63.
  OCHistoryDatabase::GetInstance()->SetRate(
      static_cast<int32_t>(std::lround(GetCurrentOutputRate())));
}

// The digital threshold converted to kW, which Evaluate compares with; GetThreshold gives the
// configured number in its own unit.
double SelfConsumptionControl::GetWorkingThreshold() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return threshold_;
}

double SelfConsumptionControl::GetThreshold() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeAnalog && analog_control_) return analog_control_->GetThreshold();
  return configured_threshold_;
}

int SelfConsumptionControl::GetThresholdUnit() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeAnalog && analog_control_) {
    return analog_control_->GetThresholdUnit();
  }
  return configured_threshold_unit_;
}

float SelfConsumptionControl::GetPlantCapacity() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return plant_capacity_;
}

void SelfConsumptionControl::SetLatestAnalogValue(int raw) {
  // Taken before waiting for the mutex, so that a wait does not make the value look newer than it
  // is.
  auto now = TimeStamp::Now();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The time object is replaced, not altered, so a pointer handed out earlier by
  // GetLatestAnalogValue keeps its time.
  latest_analog_time_ = std::move(now);
  latest_analog_value_ = raw;
}

bool SelfConsumptionControl::GetLatestAnalogValue(int& raw,
                                                  std::shared_ptr<TimeStamp>& time) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // There is no value until the first one is stored, nor after StopLogging has cleared it. The
  // caller's variables are then left untouched.
  if (mode_ != kModeAnalog || !latest_analog_time_) return false;
  raw = latest_analog_value_;
  time = latest_analog_time_;
  return true;
}

bool SelfConsumptionControl::GetLatestPurchaseValue(double& power,
                                                    std::shared_ptr<TimeStamp>& time) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int raw = 0;
  // The nested call takes the recursive mutex again. Holding it throughout ensures that the
  // control tested here is the one that converts the value.
  if (!analog_control_ || !GetLatestAnalogValue(raw, time)) return false;
  power = analog_control_->AnalogToPower(raw);
  return true;
}

// Drops the rate to 0 only when the flag is not set; otherwise it just logs. In off mode the rate
// stays at 100.
void SelfConsumptionControl::SetAutoReboot(int32_t state, bool stateFlagSet) {
  if (!IsEnabled()) return;
  if (!stateFlagSet) {
    VELK_LOG_D(kTag, "Auto Reb Yes st:" + std::to_string(state));
    SetOutputRate(0.0f);
  } else {
    VELK_LOG_D(kTag, "Auto Reb No st:" + std::to_string(state));
  }
}

// The shared pointer keeps the control alive for the caller even if a reload replaces it
// meanwhile.
std::shared_ptr<SelfConsumptionAnalogControl> SelfConsumptionControl::GetAnalogControl() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return analog_control_;
}

// Neither initialises the control nor changes the mode. The raw pointer does not own it and
// dangles once a reload or DeleteAnalogControl lets the control go.
SelfConsumptionAnalogControl* SelfConsumptionControl::CreateAnalogControl() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  analog_control_ = std::make_shared<SelfConsumptionAnalogControl>();
  return analog_control_.get();
}

void SelfConsumptionControl::DeleteAnalogControl() {
  std::shared_ptr<SelfConsumptionAnalogControl> analog;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Moved out first: other threads find no control from here on, while the object itself lives
    // until its timer has stopped.
    analog = std::move(analog_control_);
  }
  // Stopped outside the lock: the analog control's own tick reaches this control.
  if (analog) analog->StopLogging();
}

// ---- Value sink ----

ControlValueSink& SelfConsumptionControl::ValueSink() {
  static FunctionValueSink sink([](const ControlValue& value) {
    SelfConsumptionControl* control = GetInstance();
    // Checked without Control's lock, so the mode may still change before the call; Control
    // therefore tests it again.
    if (!control->IsEnabled()) return false;
    control->Control(value);
    return true;
  });
  return sink;
}

// Collects meter values until the round is complete, then has Evaluate take one step. The mutex is
// held throughout, so values arriving from several threads are handled one after another.
void SelfConsumptionControl::Control(const ControlValue& value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeAnalog) {
    // The analog law takes the PCS outputs.
    if (analog_control_) {
      // Comes before the checks below, so PCS outputs are passed on even while permission is
      // refused, the UPR contact is on or the time is not valid.
      analog_control_->SetPcsOutputValue(value.device_key, value.measurement_id, value.scale,
                                         value.value, value.unit);
    }
    return;
  }
  if (mode_ != kModeDigital) return;
  if (const OutputPermission permission = g_output_permission.load()) {
    int32_t state = 0;
    // Called with the mutex held, so the callback must not wait for another thread that needs this
    // control.
    if (!permission(&state)) {
      LoggerLog::I(kTag, " Ct In Occurring st:" + std::to_string(state));
      return;
    }
  }
  // Only the new value is dropped. Those already collected stay and count towards the round once
  // the contact is off.
  if (upr_contact_state_) {
    LoggerLog::I(kTag, " Ct In upr on:1");
    return;
  }
  if (!VaildTimeManager::GetInstance()->IsErrorValidTime(*TimeStamp::Now())) {
    LoggerLog::I(kTag, "Off hours SCCtl");
    return;
  }
  if (value.branch != kPurchaseBranch ||
      std::find(value_ids_.begin(), value_ids_.end(), value.measurement_id) == value_ids_.end() ||
      std::find(purchase_meter_ids_.begin(), purchase_meter_ids_.end(), value.device_id) ==
          purchase_meter_ids_.end()) {
    return;
  }
  const double scaled = UnitUtility::ScaleDown(value.scale, value.value);
  // An infinite or NaN value would spoil the sums, so it is left out and the round goes on waiting
  // for a usable one.
  if (!std::isfinite(scaled)) return;
  const float stored = static_cast<float>(RoundToTenth(scaled));
  // Value id and meter id form the key, such as "60130212" for meter 12. A repeated value
  // overwrites its predecessor and does not bring the round nearer to its end.
  latest_purchase_values_[value.measurement_id + std::to_string(value.device_id)] = stored;
  VELK_LOG_V(kTag, Poco::format("set MID:%s, value:%f, num:%d", value.measurement_id,
                                static_cast<double>(stored),
                                static_cast<int>(latest_purchase_values_.size())));
  // Two meters with three phase ids need six values. As long as one meter stays silent, the rate
  // is not stepped.
  if (latest_purchase_values_.size() < purchase_meter_ids_.size() * value_ids_.size()) return;
  Evaluate(value);
}

// Sums each value id over all meters and steps the rate by the smallest sum. Control calls it with
// the mutex held; the value passed in serves only the log.
void SelfConsumptionControl::Evaluate(const ControlValue& value) {
  double purchase = 0.0;
  bool first = true;
  std::string sums;
  for (const std::string& id : value_ids_) {
    double sum = 0.0;
    for (const auto& entry : latest_purchase_values_) {
      if (entry.first.compare(0, id.size(), id) == 0) sum += entry.second;
    }
    sums += Poco::format("%s:%f ", id, sum);
    // The phase that buys least decides: sums of 4.0, 3.2 and 5.1 give 3.2. The first sum is taken
    // unconditionally, as the starting 0 would otherwise beat every positive one.
    if (first || sum < purchase) purchase = sum;
    first = false;
  }
  VELK_LOG_V(kTag, Poco::format("Sum %f, %s", purchase, sums));
  // The next step needs a complete round of new values, so no reading is used for two steps.
  latest_purchase_values_.clear();

  purchase = RoundToTenth(purchase);
  const double now = GetCurrentOutputRate();
  // With a threshold of 2.5, raise 5 and lowering 10, a purchase of 3.1 takes 98 to 100, capped
  // from 103. A purchase of exactly 2.5 already lowers, from 98 to 88.
  const double next = RoundToTenth(purchase > threshold_ ? std::min(100.0, now + raise_rate_)
                                                         : std::max(0.0, now - lowering_rate_));
  VELK_LOG_V(kTag, Poco::format(" rate new:%f now:%f, val:%f, threshold:%f", next, now, purchase,
                                threshold_));
  // Reached at the ends of the range, where raising from 100 or lowering from 0 changes nothing
  // and should not be logged as a step.
  if (next == now) return;
  LoggerLog::W(kTag, "Chk SC Pur: [" + value.device_key + "] [" + Fixed(purchase) +
                         "] Threshold:[" + Fixed(threshold_) + "]  Result: [" + Fixed(now) +
                         " -> " + Fixed(next) + "]");
  SetOutputRate(static_cast<float>(next));
}

// ---- 1 s cycle ----

void SelfConsumptionControl::StartCycle() {
  std::shared_ptr<SelfConsumptionAnalogControl> analog;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mode_ == kModeAnalog) analog = analog_control_;
  }
  // Runs even when the cycle timer already exists, and outside the lock because the analog tick
  // calls back into this control.
  if (analog) analog->StartLogging();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A second call leaves the running cycle and its half-minute position alone.
  if (cycle_timer_) return;
  SetOutputRateWithHistory(current_output_rate_);
  // Below zero means that no half-minute step has been recorded since the start.
  last_step_second_ = -1;
  cycle_timer_ = std::make_unique<Poco::Timer>(1000, 1000);
  cycle_timer_->start(
      Poco::TimerCallback<SelfConsumptionControl>(*this, &SelfConsumptionControl::OnCycleTimer));
  VELK_LOG_V(kTag, "cycle timer start. last_time" + std::to_string(last_step_second_));
}

void SelfConsumptionControl::OnCycleTimer(Poco::Timer& /*timer*/) { CycleTick(); }

// Writes the rate to the history once per half minute, at second 29 and 59, and makes up for a
// tick that comes late.
void SelfConsumptionControl::CycleTick() {
  VELK_LOG_V(kTag, "cycle execute.");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode_ == kModeOff) return;
  const auto now = TimeStamp::Now();
  if (!VaildTimeManager::GetInstance()->IsErrorValidTime(*now)) return;
  const int second = static_cast<int>(TimeStamp::EpochSecondsOf(now) % 60);
  const int last = last_step_second_;
  int step = -1;
  // The first step waits for exactly second 29 or 59, so that recording starts on a half-minute
  // mark.
  if (last < 0) {
    if (second == 29 || second == 59) step = second;
  } else if (last == 29) {
    // Seconds 0 to 28 also count as the step due at 59: if the tick comes late at second 2, it is
    // still recorded.
    if (second == 59 || second <= 28) step = 59;
  } else if (last == 59) {
    // Likewise 29 to 58 count as the step due at 29. A tick at second 30 records it, and those up
    // to 58 then find 29 done and do nothing.
    if (second > 28 && second <= 58) step = 29;
  }
  VELK_LOG_V(kTag, "Time sec:" + std::to_string(second) + " last_sec:" + std::to_string(last));
  if (step < 0) return;
  SetOutputRateWithHistory(current_output_rate_);
  // Stores the nominal second, not the actual one: a late 2 kept as it is would match none of the
  // branches above, and recording would end.
  last_step_second_ = step;
}

void SelfConsumptionControl::StopLogging() {
  VELK_LOG_D(kTag, " StopLogging");
  std::shared_ptr<SelfConsumptionAnalogControl> analog;
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    analog = analog_control_;
    // Leaves the member null, which is what lets StartCycle create a new timer.
    timer = std::move(cycle_timer_);
  }
  // Stopped outside the lock: a tick in flight of either timer takes the mutex itself.
  if (analog) analog->StopLogging();
  // Poco waits here for a callback in progress, so this method must not be called from the cycle
  // tick itself: it would wait for its own end.
  if (timer) timer->stop();
  if (!analog) return;
  // Cleared once no analog tick can store a value any more.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Without a time GetLatestAnalogValue reports no value, so a reading from before the stop is not
  // taken for a current one.
  latest_analog_time_.reset();
  latest_analog_value_ = 0;
}

}  // namespace velk
