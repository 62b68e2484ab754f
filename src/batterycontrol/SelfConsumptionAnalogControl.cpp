/*
 * Turns a raw analog value into a power and steers the output rate of the PCS group (0 to 100 %)
 * so that this power settles at a threshold. Initialize derives the scaling, limits and cycle
 * lengths from the settings and has to succeed before StartLogging; after that a 100 ms tick, from
 * the own timer or handed over by battery mode control, checks for UPR, then the analog limits,
 * and takes a control step when the cycle is due. The step adds a limited correction to the
 * previous rate and caps it by what the PCS were last measured to deliver, which SetPcsOutputValue
 * feeds in from outside the tick. The mutex mutex_ guards the control state, pcs_mutex_ the PCS
 * tables and timer_mutex_ the timer slot; where the first two are nested, mutex_ is taken first.
 */
#include "batterycontrol/SelfConsumptionAnalogControl.h"

#include <Poco/Format.h>
#include <Poco/Timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AnalogLimitCheck.h"
#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "core/UnitUtility.h"
#include "devicedef/ChannelDoor.h"
#include "logs/LoggerAnalogLog.h"
#include "server/ErrorManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"
#include "storage/CalendarThresholdDatabase.h"
#include "storage/ContactInputStatusDatabase.h"

namespace velk {

namespace {

const char* const kTag = SelfConsumptionAnalogControl::kLogTag;
// Raw 800 stands for power_value_min_ and raw 4000 for power_value_max_, so the 3200 counts
// between them span the whole configured power range.
constexpr int kRawMin = 800;
constexpr int kRawMax = 4000;
constexpr int kRawSpan = kRawMax - kRawMin;
constexpr int kTickMs = 100;
// Ticks at or above the UPR analog threshold that end a UPR (3 s).
constexpr int kUprRecoverTicks = 30;
// SetPcsOutputValue drops readings with any other value id.
const char* const kPcsOutputValueId = "111202";
// The contact number of the UPR contact in the contact-input store.
constexpr int kUprContactNumber = 9;
// The UPR input of the digital I/O controller.
constexpr int kUprContactKind = 3;
// Has the same four-digit form as the PCS keys built in BuildPcsInfo, but addresses the limit to
// the broadcast instead of one PCS.
const char* const kBroadcastKey = "0000";

std::string Fixed(double value) { return Poco::format("%f", value); }

// Rates are kept to one decimal, halves rounding away from zero: 33.34 becomes 33.3 and 33.35 or
// more becomes 33.4.
double RoundToTenth(double value) { return std::round(value * 10.0) / 10.0; }

// Non-numeric or non-finite text reads as 0.
double NumberOrZero(const std::string& text) {
  // The finite test matters because text such as "inf" or "nan" can parse without an error, and
  // one such value would spoil the summed plant capacity.
  int32_t error = 0;
  const double value = StringUtil::ToDouble(text, &error);
  return error == 0 && std::isfinite(value) ? value : 0.0;
}

bool HasTag(const XmlDataGeneralSelfConsumptionControl& record, const std::string& tag) {
  // Tells a tag that was present in the settings from one that is absent and merely left its field
  // at a default.
  return std::find(record.valid_keys_.begin(), record.valid_keys_.end(), tag) !=
         record.valid_keys_.end();
}

// The current Japan calendar day, "%Y%m%d".
std::string JapanDate() {
  // The shift by 9 hours comes before formatting so that the date rolls over at Japanese midnight:
  // 15:30 on the 1st becomes 00:30 on the 2nd.
  auto now = TimeStamp::Now();
  now->Add(Poco::Timespan::HOURS, 9);
  return now->Format(TimeStamp::kDatePattern);
}

// A double into the int range, truncated towards zero.
int32_t TruncateToInt(double value) {
  if (!std::isfinite(value)) return 0;
  // Converting a double outside the int range is undefined behaviour, so the value is clamped
  // before the cast. 2.9 gives 2 and -2.9 gives -2.
  const double clamped =
      std::max(static_cast<double>(std::numeric_limits<int32_t>::min()),
               std::min(static_cast<double>(std::numeric_limits<int32_t>::max()), value));
  return static_cast<int32_t>(clamped);
}

}  // namespace

// Starting at the current time means that a PCS output measured earlier cannot count as an answer
// to a control step.
SelfConsumptionAnalogControl::SelfConsumptionAnalogControl()
    : last_control_update_time_ms_(NowMs()) {}

SelfConsumptionAnalogControl::~SelfConsumptionAnalogControl() {
  // The timer is moved out under the lock and stopped after its release, because stop() waits for
  // a callback that is still running.
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer = std::move(control_timer_);
  }
  if (timer) timer->stop();
}

// Uses the monotonic clock, so setting the wall clock neither ages nor revives a PCS measurement.
int64_t SelfConsumptionAnalogControl::NowMs() const { return Clock::NowMonotonicMicros() / 1000; }

// ---- Set-up ----

bool SelfConsumptionAnalogControl::Initialize() {
  // The checks down to the required tags return before any field is written and before the timer
  // is stopped, so a record rejected there leaves a running control as it was.
  auto* settings = SystemSettingXmlManager::GetInstance();
  const auto general = settings->GetGeneral();
  if (!general) {
    LoggerLog::E(kTag, "Initialize SystemSetting.xml general not exist");
    return false;
  }
  const auto record = general->self_consumption_control_;
  if (!record) {
    LoggerLog::E(kTag, "Initialize SystemSetting.xml SCCtl not exist");
    return false;
  }
  const auto deviceList = settings->GetDeviceList();
  if (!deviceList) {
    LoggerLog::E(kTag, "Initialize SystemSetting.xml DevList not exist");
    return false;
  }
  if (record->enabled_ != 2) {
    LoggerLog::E(kTag, "Initialize SCCtl not Ana setting");
    return false;
  }
  if (!deviceList->pcs_list_) {
    LoggerLog::E(kTag, "pcs_list is null!");
    return false;
  }
  LoggerLog::I(kTag, "selfconsumptioncontrol analog systemsetting.xml read start");
  // All of these must be present, since a missing gain, limit or unit would otherwise enter the
  // control law as a default. The vt and ct tags are not in the list because a plant may do
  // without them.
  static const char* const kRequiredTags[] = {"powerValueMax",
                                              "powerValueMaxUnit",
                                              "powerValueMin",
                                              "powerValueMinUnit",
                                              "threshold",
                                              "hysteresis",
                                              "uprThreshold",
                                              "kp",
                                              "kd",
                                              "step",
                                              "broadcast",
                                              "broadcastInterval",
                                              "responseUp",
                                              "responseUpUnit",
                                              "responseDown",
                                              "responseDownUnit",
                                              "analogUpperLimit",
                                              "analogLowerLimit",
                                              "analogLimitOverTime",
                                              "uprControlBehavior"};
  for (const char* tag : kRequiredTags) {
    if (!HasTag(*record, tag)) {
      LoggerLog::I(
          kTag,
          std::string("selfconsumptioncontrol systemsetting.xml read analog tag not find:") + tag);
      return false;
    }
  }
  LoggerLog::I(kTag, "selfconsumptioncontrol analog systemsetting.xml read success");
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    running = control_timer_ != nullptr;
  }
  // Has to come before mutex_ is taken: stopping waits for a tick in flight, and that tick needs
  // mutex_ to finish. The timer is not started again here, so the caller has to follow with
  // StartLogging.
  if (running) StopLogging();

  auto* loggerSetting = LoggerSettingXmlManager::GetInstance();
  const int releaseTime = loggerSetting->GetSelfConsumptionAnalogPcsReleaseTime();
  const double deadRatio = loggerSetting->GetSelfConsumptionAnalogDeadRatio();
  const int upRatio = loggerSetting->GetSelfConsumptionAnalogUpRatio();
  const double intervalRatio = loggerSetting->GetSelfConsumptionAnalogIntervalRatio();
  const double validThRatio = loggerSetting->GetSelfConsumptionAnalogValidThRatio();
  const double marginRatio = loggerSetting->GetSelfConsumptionAnalogMaringRatio();

  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Both ends of the range are kept in watts; unit 1 means kilowatts, so 500 with unit 1 is stored
  // as 500000.
  power_value_max_ = static_cast<int64_t>(record->power_value_max_) *
                     (record->power_value_max_unit_ == 1 ? 1000 : 1);
  power_value_min_ = static_cast<int64_t>(record->power_value_min_) *
                     (record->power_value_min_unit_ == 1 ? 1000 : 1);
  // With transformer data the configured range is scaled by both ratios. For vt 6600/110 and ct
  // 100/5 that is 60 x 20 = 1200, so 500 W becomes 600000 W. The zero tests protect the two
  // divisions.
  if (HasTag(*record, "vt1") && record->vt2_ != 0 && record->ct2_ != 0) {
    vt1_ = record->vt1_;
    vt2_ = record->vt2_;
    ct1_ = record->ct1_;
    ct2_ = record->ct2_;
    const double ratio = (static_cast<double>(vt1_) / vt2_) * (static_cast<double>(ct1_) / ct2_);
    power_value_max_ = std::llround(static_cast<double>(power_value_max_) * ratio);
    power_value_min_ = std::llround(static_cast<double>(power_value_min_) * ratio);
  }
  threshold_ = record->threshold_;
  threshold_unit_ = record->threshold_unit_;
  particular_threshold_ = record->particular_threshold_;
  use_particular_threshold_ = record->use_particular_threshold_;
  hysteresis_ = static_cast<int>(record->hysteresis_);
  upr_threshold_ = record->upr_threshold_;
  upr_threshold_unit_ = record->upr_threshold_unit_;
  kp_ = record->kp_;
  kd_ = record->kd_;
  broadcast_ = record->broadcast_ != 0;
  broadcast_interval_ms_ = static_cast<int>(std::lround(record->broadcast_interval_ * 1000));
  upr_control_behavior_ = record->upr_control_behavior_ != 0 ? 1 : 0;
  step_ = record->step_;
  // Percent per second, or per minute with unit 1, becomes a fraction of the plant capacity per
  // second: 60 % per minute gives 0.6 / 60 = 0.01.
  response_up_ = record->response_up_ / 100.0 / (record->response_up_unit_ == 1 ? 60.0 : 1.0);
  response_down_ = record->response_down_ / 100.0 / (record->response_down_unit_ == 1 ? 60.0 : 1.0);
  analog_upper_limit_ = record->analog_upper_limit_;
  analog_lower_limit_ = record->analog_lower_limit_;
  analog_limit_over_time_ = record->analog_limit_over_time_;
  up_ratio_ = upRatio;
  valid_threshold_ratio_ = validThRatio;
  margin_ratio_ = marginRatio;
  interval_ratio_ = intervalRatio;

  VELK_LOG_V(kTag, "power_value_max_[" + std::to_string(power_value_max_) + "]");
  VELK_LOG_V(kTag, "power_value_min_[" + std::to_string(power_value_min_) + "]");
  if (vt1_ != 0) {
    VELK_LOG_V(kTag, "vt1_[" + std::to_string(vt1_) + "]");
    VELK_LOG_V(kTag, "vt2_[" + std::to_string(vt2_) + "]");
    VELK_LOG_V(kTag, "ct1_[" + std::to_string(ct1_) + "]");
    VELK_LOG_V(kTag, "ct2_[" + std::to_string(ct2_) + "]");
  }
  VELK_LOG_V(kTag, "threshold_[" + Fixed(threshold_) + "]");
  VELK_LOG_V(kTag, "threshold_unit_[" + std::to_string(threshold_unit_) + "]");
  VELK_LOG_V(kTag, "particular_threshold_[" + std::to_string(particular_threshold_) + "]");
  VELK_LOG_V(kTag, std::string("use_particular_threshold[") +
                       (use_particular_threshold_ ? "1" : "0") + "]");
  VELK_LOG_V(kTag, "hysteresis_[" + std::to_string(hysteresis_) + "]");
  VELK_LOG_V(kTag, "upr_threshold_[" + Fixed(upr_threshold_) + "]");
  VELK_LOG_V(kTag, "upr_threshold_unit_[" + std::to_string(upr_threshold_unit_) + "]");
  VELK_LOG_V(kTag, "kp_[" + Fixed(kp_) + "]");
  VELK_LOG_V(kTag, "kd_[" + Fixed(kd_) + "]");
  VELK_LOG_V(kTag, std::string("broadcast_[") + (broadcast_ ? "true" : "false") + "]");
  VELK_LOG_V(kTag, "broadcast_interval_[" + std::to_string(broadcast_interval_ms_) + "]");
  VELK_LOG_V(kTag, "upr_control_behavior_[" + std::to_string(upr_control_behavior_) + "]");
  VELK_LOG_V(kTag, "step_[" + std::to_string(step_) + "]");
  VELK_LOG_V(kTag, "response_up_[" + Fixed(response_up_) + "]");
  VELK_LOG_V(kTag, "response_down_[" + Fixed(response_down_) + "]");
  VELK_LOG_V(kTag, "analog_upper_limit_[" + std::to_string(analog_upper_limit_) + "]");
  VELK_LOG_V(kTag, "analog_lower_limit_[" + std::to_string(analog_lower_limit_) + "]");
  VELK_LOG_V(kTag, "analog_limit_over_time_[" + std::to_string(analog_limit_over_time_) + "]");
  VELK_LOG_V(kTag, "upr_pcs_release_cnt_max_[" + std::to_string(releaseTime) + "]");
  VELK_LOG_V(kTag, "dead_ratio[" + Fixed(deadRatio) + "]");
  VELK_LOG_V(kTag, "up_ratio_[" + std::to_string(up_ratio_) + "]");
  VELK_LOG_V(kTag, "interval_ratio_[" + Fixed(interval_ratio_) + "]");
  VELK_LOG_V(kTag, "valid_th_ratio_[" + Fixed(valid_threshold_ratio_) + "]");
  VELK_LOG_V(kTag, "margin_ratio_[" + Fixed(margin_ratio_) + "]");

  CalendarThreshold today;
  // A calendar entry for today replaces the threshold and its unit as a pair. Without one the
  // values from the settings stay.
  if (CalendarThresholdDatabase::GetInstance()->GetData(JapanDate(), today)) {
    threshold_ = today.threshold_;
    threshold_unit_ = today.unit_;
    VELK_LOG_V(kTag, "DB threshold[" + Fixed(threshold_) + "] unit[" +
                         std::to_string(threshold_unit_) + "]");
  }

  // Must follow the assignment of interval_ratio_ and valid_threshold_ratio_, which it uses, and
  // precede the dead zone, which needs the plant capacity it sums up. A capacity of 200 kW with a
  // dead ratio of 1 gives a dead zone of 2 kW.
  BuildPcsInfo();
  dead_zone_ = plant_capacity_ * (deadRatio / 100.0);
  VELK_LOG_V(kTag, Poco::format("pcs panel:%f, dead zone:%f", plant_capacity_, dead_zone_));
  if (plant_capacity_ <= 0.0) {
    // The control steps need a capacity; without one the rate stays where the zero setting
    // leaves it.
    LoggerLog::E(kTag, "Initialize plant capacity is not positive: " + Fixed(plant_capacity_));
  }
  // Equal ends would make the slope zero and the span below a zero divisor, so the set-up ends
  // here.
  if (power_value_max_ == power_value_min_) {
    LoggerLog::E(kTag, "Initialize power_value_max_ equals power_value_min_ [" +
                           std::to_string(power_value_max_) + "]");
    return false;
  }
  // Watts per raw count. A range of 0 to 320000 W gives 100 W per count, so raw 1800 reads as
  // 100000 W.
  slope_ = static_cast<double>(power_value_max_ - power_value_min_) / kRawSpan;
  intercept_ = static_cast<double>(power_value_min_);
  VELK_LOG_V(kTag, Poco::format("slope_:%f, intercept_:%f ", slope_, intercept_));

  // Needs intercept_ from just above, because it resets the remembered power to the power at raw
  // 800.
  SetControlValueZero();
  // Seconds become ticks of 100 ms: 60 s are 600 ticks.
  analog_check_.Reset(analog_limit_over_time_ * 1000 / kTickMs);
  upr_release_count_max_ = releaseTime * 1000 / kTickMs;
  // Starting at the maximum means no release wait is pending; the wait is needed only after a UPR.
  upr_release_count_ = upr_release_count_max_;
  VELK_LOG_V(kTag, "limit_over_cnt_max_:" + std::to_string(analog_check_.counts().limit_ticks) +
                       " limit_over_upper_cnt_:" + std::to_string(analog_check_.counts().over) +
                       " limit_over_lower_cnt_:" + std::to_string(analog_check_.counts().under));
  VELK_LOG_V(kTag, "upr_pcs_release_cnt_max_:" + std::to_string(upr_release_count_max_) +
                       " upr_pcs_release_cnt_:" + std::to_string(upr_release_count_));
  // The cycle in seconds limits the size of a step in CalculateDelta, and as ticks it sets the
  // distance between steps. The tick count is truncated: 1.25 s gives 12 ticks. With the output
  // count at 0 the first step waits a full cycle.
  control_cycle_ = broadcast_ ? record->broadcast_interval_ : static_cast<double>(step_);
  VELK_LOG_V(kTag, "pcs_setting_cycle_:" + Fixed(control_cycle_));
  pcs_setting_cycle_ticks_ = TruncateToInt(control_cycle_ * 1000 / kTickMs);
  pcs_output_count_ = 0;

  // The UPR threshold in watts: unit 1 is kilowatts, anything else a percentage of the plant
  // capacity, so 5 % of 200 kW is 10000 W.
  const double uprPower = upr_threshold_unit_ == 1 ? upr_threshold_ * 1000
                                                   : upr_threshold_ * plant_capacity_ / 100 * 1000;
  const int64_t span = power_value_max_ - power_value_min_;
  // The inverse of AnalogToPower, so that CheckUpr can compare raw values directly. For a range of
  // -320000 to 320000 W and 10000 W it gives 50 + 1600 + 800 = 2450. The middle term is an integer
  // division and so contributes whole counts.
  const double raw = uprPower * kRawSpan / static_cast<double>(span) +
                     static_cast<double>(-kRawSpan * power_value_min_ / span) + kRawMin;
  upr_analog_threshold_ = TruncateToInt(raw);
  VELK_LOG_V(kTag, "angif return upr_value:" + Fixed(raw) + " upr_power_val:" + Fixed(uprPower));
  return true;
}

// Rebuilds the plant capacity and the table of PCS whose measurements are used, and drops earlier
// measurements. Initialize calls it with mutex_ held, which gives the lock order mutex_ before
// pcs_mutex_. Without a device list the capacity is left at 0.
void SelfConsumptionAnalogControl::BuildPcsInfo() {
  const auto deviceList = SystemSettingXmlManager::GetInstance()->GetDeviceList();
  const auto channels = SystemSettingXmlManager::GetInstance()->GetChannelList();
  plant_capacity_ = 0.0;
  std::lock_guard<std::mutex> lock(pcs_mutex_);
  pcs_info_.clear();
  pcs_output_values_.clear();
  if (!deviceList || !deviceList->pcs_list_) return;
  for (const auto& pcs : deviceList->pcs_list_->entries_) {
    if (!pcs || !pcs->pcs_general_) continue;
    const auto& general = *pcs->pcs_general_;
    const double rated = NumberOrZero(general.rated_output_);
    const double solar = NumberOrZero(general.solar_battery_power_);
    // The weaker side limits what a PCS can deliver: rated 49.5 and solar 60 count as 49.5 kW.
    // Text that is not a number counts as 0 and takes the PCS out of the sum.
    const double capacity = std::min(rated, solar);
    // Added before the participation test below, so the plant capacity also includes PCS that take
    // no part in the control.
    plant_capacity_ += capacity;
    char key[16];
    // Interface 1 and address 5 give "0105". SetPcsOutputValue looks its device key up in this
    // form, so both have to stay alike.
    std::snprintf(key, sizeof key, "%02d%02d", general.rs485_interface_,
                  general.communication_address_);
    int64_t intervalMs = 0;
    bool takesPart = false;
    if (channels) {
      for (const auto& channel : channels->GetChannels()) {
        // The first channel with the number of the PCS's interface decides. It gives the reception
        // interval, turned from seconds into milliseconds, and the address flag that tells whether
        // the PCS takes part.
        if (!channel || channel->no_ != general.rs485_interface_) continue;
        intervalMs = static_cast<int64_t>(channel->reception_interval_) * 1000;
        for (const auto& address : channel->GetAddressList()) {
          if (address && address->no_ == general.communication_address_) {
            takesPart = address->self_consumption_control_enabled_ != 0;
          }
        }
        break;
      }
    }
    // A PCS without capacity tells nothing of the plant's response.
    if (!takesPart || capacity <= 0.0) continue;
    // How long a measurement stays fresh follows from how often the channel is read: 60 s with a
    // ratio of 1.5 gives 90000 ms. The threshold below is a percentage of the capacity, so a ratio
    // of 5 and 50 kW give 2.5 kW.
    const auto validTime = static_cast<int64_t>(std::llround(intervalMs * interval_ratio_));
    const double threshold = valid_threshold_ratio_ * capacity / 100.0;
    pcs_info_[key] = std::make_shared<SelfConsumptionAnalogPcsInfo>(capacity, validTime, threshold);
    VELK_LOG_V(kTag,
               Poco::format("set pcs info [%s] capa:%s, time:%s, threshold:%s", std::string(key),
                            Fixed(capacity), std::to_string(validTime), Fixed(threshold)));
    VELK_LOG_V(kTag, "rated_output:" + Fixed(rated) + " solar_battery_power:" + Fixed(solar) +
                         " Pid:" + key + " capacity:" + Fixed(capacity) + " interval:" +
                         std::to_string(intervalMs) + " ratio:" + Fixed(interval_ratio_));
  }
}

// ---- Start and stop ----

void SelfConsumptionAnalogControl::StartLogging() {
  VELK_LOG_D(kTag, "StartLogging");
  // Drops a UPR flag latched before the start, and the state is set to 0 with it, so that the
  // first tick does not act on an old event.
  AngifWrapper::GetInstance()->ClearUprFlag();
  bool driven = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    upr_state_ = 0;
    driven = battery_mode_driven_;
  }
  if (!AngifWrapper::GetInstance()->IsStarted()) {
    LoggerLog::E(kTag, "StartLogging angif_start err");
    return;
  }
  // Battery mode control calls ControlTickWithAnalog itself; a timer as well would run the ticks
  // twice.
  if (driven) {
    VELK_LOG_V(kTag, "StartLogging not create thread.");
    return;
  }
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // A second call while the timer runs changes nothing about it, so there is one timer at most.
  if (control_timer_) return;
  control_timer_ = std::make_unique<Poco::Timer>(kTickMs, kTickMs);
  control_timer_->start(Poco::TimerCallback<SelfConsumptionAnalogControl>(
      *this, &SelfConsumptionAnalogControl::OnTimer));
}

void SelfConsumptionAnalogControl::StopLogging() {
  VELK_LOG_D(kTag, "StopLogging");
  // Returns once a tick in flight has finished, so it must not be called from within the tick,
  // which would then wait for itself.
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer = std::move(control_timer_);
  }
  // Stopped without a lock held: a tick in flight takes them.
  if (timer) {
    timer->stop();
    VELK_LOG_V(kTag, "StopLogging 100ms thread stoped.");
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Passing the present limit back clears the counters and keeps the limit Initialize worked out.
  // The control value is left alone here.
  analog_check_.Reset(analog_check_.counts().limit_ticks);
  pcs_output_count_ = 0;
  upr_release_count_ = upr_release_count_max_;
}

void SelfConsumptionAnalogControl::OnTimer(Poco::Timer& timer) {
  try {
    // skipped() gives the periods the timer missed, which the tick adds to its counters. An
    // exception ends that tick and is logged here, so it does not leave the callback.
    ControlTick(timer.skipped());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("ControlTick exception:") + e.what());
  } catch (...) {
    LoggerLog::E(kTag, "ControlTick exception");
  }
}

// Set this before StartLogging, which reads it to decide whether to create a timer. It also
// selects the source of the raw value in each tick and turns off the analog limit check there.
void SelfConsumptionAnalogControl::SetBatteryModeDriven(bool driven) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  battery_mode_driven_ = driven;
}

bool SelfConsumptionAnalogControl::IsBatteryModeDriven() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return battery_mode_driven_;
}

void SelfConsumptionAnalogControl::SetBatteryModeAnalogValue(int raw) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  battery_mode_analog_value_ = raw;
}

void SelfConsumptionAnalogControl::ControlTickWithAnalog(int raw, long skipped) {
  // The stored value is used only while the control is battery mode driven; otherwise the tick
  // reads the board itself and ignores it.
  SetBatteryModeAnalogValue(raw);
  ControlTick(skipped);
}

// ---- The tick ----
// The tick never holds its lock while it calls the owner: the owner's rate setters hold the
// owner's lock and then take this one.

void SelfConsumptionAnalogControl::ControlTick(long skipped) {
  const int64_t wallStart = Clock::NowWallMicros();
  SelfConsumptionControl* owner = SelfConsumptionControl::GetInstance();
  bool driven = false;
  int raw = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    driven = battery_mode_driven_;
    raw = battery_mode_analog_value_;
  }
  // Without a value, or outside analog mode, the tick ends before the counters move, so such ticks
  // bring neither a step nor the end of the release wait nearer.
  if (!driven) {
    int32_t value = 0;
    if (!owner->IsAnalogMode() || !AngifWrapper::GetInstance()->GetValue(&value)) return;
    raw = value;
  }
  // Handed on before the checks below, so the owner's latest value stays current even while
  // control is disabled or outside its valid time.
  owner->SetLatestAnalogValue(raw);
  if (!owner->IsEnabled() ||
      !VaildTimeManager::GetInstance()->IsErrorValidTime(*TimeStamp::Now())) {
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Each period counts once, a skipped one too; none is replayed.
    const long periods = std::max(0L, skipped) + 1;
    // With 2 skipped periods both counters advance by 3, yet at most one step follows. They stop
    // at their maximum, so waiting long does not save up steps. The release count advances only in
    // UPR state 0, so in state 2 it stands still until ResetUprCounter.
    for (long i = 0; i < periods; ++i) {
      if (pcs_output_count_ < pcs_setting_cycle_ticks_) ++pcs_output_count_;
      if (upr_release_count_ < upr_release_count_max_ && upr_state_ == 0) ++upr_release_count_;
    }
    VELK_LOG_V(kTag, Poco::format("CntList UprReleaseCnt:%d, PcsOutputCnt:%d", upr_release_count_,
                                  pcs_output_count_));
  }
  // Works on the raw value, not the limit-adjusted one. It runs before stepDue is worked out, so a
  // UPR seen in this tick already holds back this tick's step.
  CheckUpr(raw);

  int value = raw;
  std::string tag;
  AnalogLimitCheck::Result limit;
  AnalogLimitCheck::Counts counts;
  bool stepDue = false;
  double power = 0.0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // When driven, the value is taken as handed over: no limit check runs, and limit keeps its
    // default contents for the rest of the tick.
    if (!driven) {
      limit = analog_check_.Check(raw, analog_lower_limit_, analog_upper_limit_);
      const AnalogLimitCheck::Counts& n = analog_check_.counts();
      tag = limit.tag;
      if (limit.adjusted != raw) {
        VELK_LOG_D(kTag, "angif value:" + std::to_string(raw) +
                             "-> adjustment value:" + std::to_string(limit.adjusted));
        value = limit.adjusted;
      }
      VELK_LOG_V(kTag, Poco::format("limit chk %d < 800 < [%d->%d] < 4000 < %d , cnt:%d:%d:%d %s",
                                    analog_lower_limit_, raw, value, analog_upper_limit_, n.under,
                                    n.over, n.normal, tag));
    }
    if (upr_state_ == 1) tag = "[UPR]";
    power = AnalogToPower(value);
    power_e_ = power;
    VELK_LOG_V(kTag, "angif value:" + std::to_string(value) + " power_val_:" + Fixed(power) + tag);
    counts = analog_check_.counts();
    // A step needs three things: no UPR in progress, the release wait over and a full cycle since
    // the last change. UPR state 2 is held back by the release count, which is set to 0 on
    // entering it, as long as the release time is above 0.
    stepDue = upr_state_ != 1 && upr_release_count_ >= upr_release_count_max_ &&
              pcs_output_count_ >= pcs_setting_cycle_ticks_;
  }

  if (!driven) {
    const bool errorOpen = ErrorManager::GetInstance()->IsAnalogErrorOpen();
    // Raised only while no analog error is open, so a value that stays out of range does not
    // report it again and again.
    if (limit.error_due && !errorOpen) {
      SetAnalogError(true, limit.detail);
      VELK_LOG_D(kTag, Poco::format("ana limit over srv snd  up:%d, low:%d, max:%d", counts.over,
                                    counts.under, counts.limit_ticks));
    } else if (limit.counting) {
      VELK_LOG_D(kTag, Poco::format("ana value out of range  val:%d, up:%d, low%d, max:%d", raw,
                                    counts.over, counts.under, counts.limit_ticks));
    }
    // An out-of-range value suspends the step at once, well before the error itself is due, and
    // the rate stays as it is. The recovery is sent only for an error that is open.
    if (limit.out) {
      stepDue = false;
    } else if (errorOpen && limit.recovery_due) {
      SetAnalogError(false, "0");
      VELK_LOG_D(kTag, Poco::format("ana limit recover srv snd  up:%d, low:%d, max:%d", counts.over,
                                    counts.under, counts.limit_ticks));
    }
  }

  if (stepDue) {
    // Uses the power_e_ set above and leaves the new rate in control_value_. Nothing is sent yet.
    CalculateDelta();
    const double now = owner->GetCurrentOutputRate();
    double next = 0.0;
    bool broadcast = false;
    bool changed = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      // Has to follow CalculateDelta, which compares the PCS measurement times with the time of
      // the previous step. Set earlier, it would make no measurement count as an answer. It moves
      // on even when the rate turns out unchanged.
      last_control_update_time_ms_ = NowMs();
      VELK_LOG_V(
          kTag, "old_control_value_updatetime_ms_:" + std::to_string(last_control_update_time_ms_));
      next = control_value_;
      broadcast = broadcast_;
      // The owner's rate is narrowed to float because next came from a float: 33.3f widened to
      // double is not equal to 33.3. On equality the output count stays full, so the calculation
      // is repeated on the next tick instead of after another cycle.
      if (next == static_cast<float>(now)) {
        VELK_LOG_V(kTag, Poco::format("same control_val:%s, old:%s", Fixed(next), Fixed(now)));
      } else {
        changed = true;
        // As the zero setting logs it: the power in the P slot, the rate in the E slot.
        VELK_LOG_D(kTag, Poco::format("P:%f, E:%s", power, Fixed(next)));
      }
    }
    if (changed) {
      // Makes the new rate the base of the next step before the owner hears of it.
      UpdateControlValue();
      owner->SetOutputRate(static_cast<float>(next));
      // Individual control asks the channel side to run; a driven broadcast sends the rate to the
      // broadcast key directly. A broadcast under the own timer sends nothing from here.
      if (!broadcast) {
        ChannelDoor::Get().RequestExecute();
      } else if (driven) {
        ChannelDoor::Get().SetPcsLimitOn({{kBroadcastKey, next}});
      }
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      // UpdateControlValue restarts the cycle only if the rate differs from the previous one. The
      // owner's rate can differ even when that does not, so the count is reset here as well.
      pcs_output_count_ = 0;
    }
  }

  const double elapsedMs = static_cast<double>(Clock::NowWallMicros() - wallStart) / 1000.0;
  if (elapsedMs >= kTickMs) LoggerLog::W(kTag, Poco::format("100ms over %f", elapsedMs));
}

// ---- UPR ----

void SelfConsumptionAnalogControl::CheckUpr(int raw) {
  // Runs the UPR states: 0 is normal, 1 is UPR in progress with the rate held at zero, and 2 is
  // UPR over but steps held back until ResetUprCounter. Behaviour 1 returns from 1 straight to 0,
  // the other goes through 2. Calls to the owner and the contact reports wait until mutex_ is
  // released.
  bool flag = false;
  // While the analog acquisition is stopped there is no UPR handling at all.
  if (!AngifWrapper::GetInstance()->GetUprFlag(&flag)) return;
  // The flag is consumed in every state, so one that arrives during state 1 or 2 does not start a
  // second UPR later.
  if (flag) AngifWrapper::GetInstance()->ClearUprFlag();
  bool zero = false;
  bool on = false;
  bool off = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (flag && upr_state_ == 0) {
      upr_state_ = 1;
      LoggerAnalogLog::D(kTag, Poco::format("UPR ON upr occur recover analog_val:%d", raw));
      on = true;
    }
    if (upr_state_ == 1) {
      // Set throughout state 1, including the tick in which the UPR ends, so the zero rate is
      // requested again on each of these ticks.
      zero = true;
      if (raw >= upr_analog_threshold_) {
        // The ticks must be consecutive: 29 at or above the threshold followed by one below start
        // the count afresh.
        if (++upr_recover_count_ >= kUprRecoverTicks) {
          if (upr_control_behavior_ == 1) {
            upr_state_ = 0;
            LoggerAnalogLog::D(
                kTag, Poco::format("UPR OFF 0%% setting upr occur recover analog_val:%d", raw));
          } else {
            upr_state_ = 2;
            // The release wait begins from 0 here, but it does not advance until ResetUprCounter
            // has brought the state back to 0.
            upr_release_count_ = 0;
            LoggerAnalogLog::D(
                kTag, Poco::format("UPR OFF stop setting upr occur recover analog_val:%d", raw));
          }
          upr_recover_count_ = 0;
          off = true;
        }
      } else {
        upr_recover_count_ = 0;
        if (upr_control_behavior_ != 1) upr_release_count_ = 0;
      }
    } else if (upr_state_ == 0) {
      upr_recover_count_ = 0;
    }
  }
  if (on) NotifyUprContact(true);
  if (zero) SelfConsumptionControl::GetInstance()->SetOutputZeroRate();
  if (off) NotifyUprContact(false);
}

void SelfConsumptionAnalogControl::NotifyUprContact(bool on) {
  DaemonServices::Get().OvgrUprRprContactChanged(on, kUprContactKind);
  ContactInputStatusDatabase::GetInstance()->UpdateInfo(kUprContactNumber, *TimeStamp::Now(), on);
}

// Acts only in state 2, where a UPR is over but control is still held. Afterwards the release wait
// runs in full, 50 ticks for a release time of 5 s, before the next step.
void SelfConsumptionAnalogControl::ResetUprCounter() {
  int state = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state = upr_state_;
  }
  VELK_LOG_D(kTag, "ResetUprCounter upr:" + std::to_string(state));
  if (state != 2) return;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pcs_output_count_ = 0;
    if (upr_control_behavior_ != 1) upr_release_count_ = 0;
  }
  // Called without the lock because it can call the owner. The state becomes 0 only after the rate
  // has been zeroed, so the release count cannot start before that.
  SetControlValueZero();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  upr_state_ = 0;
}

// Also true in state 2, when the UPR itself has ended but control has not been released.
bool SelfConsumptionAnalogControl::IsUprActive() const { return GetUprState() != 0; }

int SelfConsumptionAnalogControl::GetUprState() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return upr_state_;
}

int SelfConsumptionAnalogControl::GetUprControlBehavior() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return upr_control_behavior_;
}

int32_t SelfConsumptionAnalogControl::GetUprAnalogThreshold() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return upr_analog_threshold_;
}

// Replaces the value derived by Initialize, in raw counts, until Initialize runs again.
void SelfConsumptionAnalogControl::SetUprAnalogThreshold(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  upr_analog_threshold_ = value;
}

void SelfConsumptionAnalogControl::SetAnalogError(bool error, const std::string& detail) {
  VELK_LOG_V(kTag,
             std::string("SetAnalogError ") + (error ? "error" : "recover") + " detail:" + detail);
  ErrorManager::GetInstance()->SetAnalogError(error, detail);
}

// ---- The control law ----

double SelfConsumptionAnalogControl::AnalogToPower(int raw) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The result is in watts and is not clipped: at 100 W per count from 0 W, raw 700 gives -10000
  // W. Keeping the value in range is left to the limit check in the tick.
  return slope_ * (raw - kRawMin) + intercept_;
}

void SelfConsumptionAnalogControl::SetPcsOutputValue(const std::string& deviceKey,
                                                     const std::string& valueId, int32_t scale,
                                                     double value, const std::string& unit) {
  // Takes pcs_mutex_ alone, so a reading does not wait for a tick that holds only mutex_.
  if (valueId != kPcsOutputValueId) return;
  double kw = UnitUtility::ScaleDown(scale, value);
  // Any unit other than watts is taken as kilowatts, the unit of the capacities it is compared
  // with.
  if (unit == "w" || unit == "W") kw /= 1000.0;
  if (!std::isfinite(kw)) return;
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(pcs_mutex_);
  // PCS that take no part or have no capacity are not in the table, and their readings are
  // dropped.
  if (pcs_info_.find(deviceKey) == pcs_info_.end()) return;
  VELK_LOG_V(kTag, "PCS[" + deviceKey + "][" + valueId + "] data:" + Fixed(kw));
  // Only the latest reading per PCS is kept, stamped with its arrival time. That time decides
  // whether it counts as an answer to the last step.
  pcs_output_values_[deviceKey] = std::make_shared<SelfConsumptionAnalogMeasurementValue>(kw, now);
}

double SelfConsumptionAnalogControl::GetCtlValMax(double pro) {
  const int64_t now = NowMs();
  // Works out the ceiling of the rate from the measured outputs, so that the commanded rate does
  // not run far ahead of what the PCS deliver. It prefers readings taken since the last step,
  // falls back on earlier fresh ones and, with neither, keeps the previous ceiling.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  latest_pcs_ratio_ = 0.0;
  std::string note;
  std::string pcsNotes;
  {
    std::lock_guard<std::mutex> pcsLock(pcs_mutex_);
    using Entry = std::pair<std::string, std::pair<double, double>>;  // key, capacity, value
    std::vector<Entry> responding;
    std::vector<Entry> earlier;
    std::vector<std::string> otherFresh;
    for (const auto& [key, measured] : pcs_output_values_) {
      const auto info = pcs_info_.find(key);
      if (info == pcs_info_.end() || !measured) continue;
      // An output at or below the threshold says nothing about the reachable rate and is left out
      // of the average.
      const bool above = measured->value_ > info->second->threshold_;
      // A reading of time 100000 with a validity of 90000 ms is fresh up to and including 190000.
      const bool fresh = measured->time_ms_ + info->second->valid_time_ms_ >= now;
      const bool answered = above && measured->time_ms_ > last_control_update_time_ms_;
      if (answered) {
        responding.push_back({key, {info->second->capacity_, measured->value_}});
      } else {
        if (above && fresh) earlier.push_back({key, {info->second->capacity_, measured->value_}});
        if (fresh) otherFresh.push_back(key);
      }
    }
    // With nothing usable the ceiling stays, and latest_pcs_ratio_ remains at the 0 set above.
    if (responding.empty() && earlier.empty()) {
      control_value_max_ = previous_control_value_max_;
      note = "no measure data control_val_max_old_:" + Fixed(control_value_max_);
    } else {
      const bool withResponding = !responding.empty();
      const std::vector<Entry>& list = withResponding ? responding : earlier;
      if (withResponding) {
        // Once one PCS has answered the last step, the fresh readings of the others are outdated.
        // Erasing them keeps a later call from falling back on them; their next reading puts them
        // back. This happens after the loop over the map, so its iterator stays valid.
        for (const std::string& key : otherFresh) {
          pcs_output_values_.erase(key);
          pcsNotes += "[" + key + "] capa:- val:- ";
        }
      }
      double totalCapacity = 0.0;
      double totalRatio = 0.0;
      for (const Entry& entry : list) {
        totalCapacity += entry.second.first;
        // Each PCS weighs the same whatever its size: 25 of 50 kW and 40 of 100 kW give (0.5 +
        // 0.4) / 2 = 45 %. The capacity total only goes into the log.
        totalRatio += entry.second.second / entry.second.first;
        pcsNotes += "[" + entry.first + "] capa:" + Fixed(entry.second.first) +
                    " val:" + Fixed(entry.second.second) + " ";
      }
      latest_pcs_ratio_ = totalRatio / static_cast<double>(list.size()) * 100.0;
      VELK_LOG_V(
          kTag,
          Poco::format(withResponding ? "latest_pcs_ratio:%s = total_pcs_ratio:%s / num:%s "
                                        "(ctrl_val_max=off)"
                                      : "latest_pcs_ratio:%s = total_pcs_ratio:%s / num:%s "
                                        "(ctrl_val_max=on)",
                       Fixed(latest_pcs_ratio_), Fixed(totalRatio), std::to_string(list.size())));
      // The margin above the measured ratio grows with the excess over the threshold but is at
      // least up_ratio_. With pro 10 kW, a plant of 200 kW, margin ratio 1 and up ratio 10 it is
      // max(5, 10) = 10, so a measured 45 % allows 55 %. A negative pro leaves up_ratio_ in force.
      const double proportional =
          plant_capacity_ > 0.0 ? pro / plant_capacity_ * margin_ratio_ * 100.0 : 0.0;
      const double margin = std::max(proportional, static_cast<double>(up_ratio_));
      VELK_LOG_V(kTag, Poco::format("ctrl_margin:%s = max(proportional:%s / "
                                    "total_solar_battery_power:%s * margin_ratio:%s * 100, "
                                    "up_ratio:%s)",
                                    Fixed(margin), Fixed(pro), Fixed(plant_capacity_),
                                    Fixed(margin_ratio_), std::to_string(up_ratio_)));
      control_value_max_ = std::min(latest_pcs_ratio_ + margin, 100.0);
      VELK_LOG_V(kTag,
                 Poco::format("control_val_max_:%s = min(latest_pcs_ratio:%s + "
                              "ctrl_margin:%s, 100.0)",
                              Fixed(control_value_max_), Fixed(latest_pcs_ratio_), Fixed(margin)));
      // Outputs measured before the last step do not lower the ceiling.
      if (!withResponding) {
        control_value_max_ = std::max(control_value_max_, previous_control_value_max_);
      }
      note = "measure data control_val_max_old_:" + Fixed(previous_control_value_max_) +
             " total_pcs_ratio:" + Fixed(totalRatio) +
             " total_pcs_capacity:" + Fixed(totalCapacity);
    }
  }
  previous_control_value_max_ = control_value_max_;
  VELK_LOG_V(kTag,
             "get control_val_max_:" + Fixed(control_value_max_) + " " + note + " " + pcsNotes);
  return control_value_max_;
}

void SelfConsumptionAnalogControl::CalculateDelta() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Without a plant capacity there is no step: the rate stays.
  if (plant_capacity_ <= 0.0) return;
  // In kilowatts, like the gains' inputs below: unit 1 is taken as it is, anything else as a
  // percentage, so 5 % of 200 kW is 10 kW.
  const double thresholdKw =
      threshold_unit_ == 1 ? threshold_ : plant_capacity_ * threshold_ / 100.0;
  const double pro = power_e_ / 1000.0 - thresholdKw;
  const double differ = (power_e_ - previous_power_e_) / 1000.0;
  // The first term reacts to the distance from the threshold, the second to the change since the
  // last calculation. With 30 kW now, 25 kW before, threshold 10, kp 0.5 and kd 0.2 it is 0.5 x 20
  // + 0.2 x 5 = 11 kW.
  double delta = kp_ * pro + kd_ * differ;
  const double uncorrected = delta;
  // The largest change in one cycle: 200 kW x 0.01 per second x 5 s = 10 kW. Rising and falling
  // have their own rates, chosen by the sign of delta.
  const double deltaMax =
      plant_capacity_ * (delta >= 0 ? response_up_ : response_down_) * control_cycle_;
  // Tested on the unlimited delta, so a slow response rate does not push a large correction into
  // the dead zone. A delta of 0 can still lower the rate through the ceiling.
  if (std::fabs(delta) < dead_zone_) delta = 0.0;
  delta = std::max(-deltaMax, std::min(deltaMax, delta));
  const double ceiling = GetCtlValMax(pro);
  // The delta becomes points of the plant capacity: a delta of 11 kW limited to 10 is 5 points of
  // 200 kW, taking 40 % to 45 % if the ceiling allows. The lower bound is applied last, so the
  // rate does not go below 0.
  const double next = RoundToTenth(
      std::max(std::min(previous_control_value_ + delta / plant_capacity_ * 100.0, ceiling), 0.0));
  // A result that is not finite leaves the last rate in force.
  if (std::isfinite(next)) control_value_ = static_cast<float>(next);
  LoggerAnalogLog::D(
      kTag, Poco::format("Delta_MAX:%f, Pro:%f, P(n):%f , Differ:%f, P(n-1):%f, Delta:%f, Delta no "
                         "correct:%f, E:%s, E(n-1):%s",
                         deltaMax, pro, power_e_, differ, previous_power_e_, delta, uncorrected,
                         Fixed(control_value_), Fixed(previous_control_value_)) +
                ", GetCtlValMax:" + Fixed(ceiling) + ", PcsRatio:" + Fixed(latest_pcs_ratio_));
  // The power moves on with each calculation, while previous_control_value_ waits for
  // UpdateControlValue, when a changed rate is really put out.
  previous_power_e_ = power_e_;
}

void SelfConsumptionAnalogControl::UpdateControlValue() {
  VELK_LOG_D(kTag, "UpdateControlValue");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Commits the calculated rate as the base of the next step. A real change also restarts the
  // cycle, so the next step comes a full cycle later.
  if (previous_control_value_ != control_value_) {
    previous_control_value_ = control_value_;
    pcs_output_count_ = 0;
  }
}

void SelfConsumptionAnalogControl::SetControlValue(double rate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  control_value_ = static_cast<float>(rate);
  // Both values are set so that the next step continues from this rate and not from the one last
  // calculated.
  previous_control_value_ = control_value_;
}

void SelfConsumptionAnalogControl::SetControlValueZero() {
  bool announce = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const float old = previous_control_value_;
    previous_control_value_ = 0.0f;
    control_value_ = 0.0f;
    // The remembered power goes to the power at raw 800, so the first change term after a zero
    // setting is measured from the bottom of the range.
    previous_power_e_ = intercept_;
    power_e_ = intercept_;
    // Sent only when the rate really drops from a non-zero value, so repeated zero settings do not
    // repeat the broadcast. Without a driven broadcast just the stored values change.
    announce = old != 0.0f && broadcast_ && battery_mode_driven_;
    if (announce) {
      VELK_LOG_D(kTag, Poco::format("set zero P:%f, E:%s", power_e_,
                                    Fixed(static_cast<double>(control_value_))));
    }
  }
  if (!announce) return;
  UpdateControlValue();
  SelfConsumptionControl::GetInstance()->SetOutputRate(0.0f);
  ChannelDoor::Get().SetPcsLimitOn({{kBroadcastKey, 0.0}});
}

float SelfConsumptionAnalogControl::GetControlValue() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return control_value_;
}

void SelfConsumptionAnalogControl::SetThreshold(int unit, double threshold) {
  // Unit and value change under one lock, so CalculateDelta cannot pair a new value with an old
  // unit.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  threshold_unit_ = unit;
  threshold_ = threshold;
}

double SelfConsumptionAnalogControl::GetThreshold() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return threshold_;
}

int SelfConsumptionAnalogControl::GetThresholdUnit() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return threshold_unit_;
}

void SelfConsumptionAnalogControl::SetBroadcastSettings(bool broadcast, int intervalMs) {
  // The tick reads the new flag at its next step. The step cycle stays as Initialize worked it
  // out.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  broadcast_ = broadcast;
  broadcast_interval_ms_ = intervalMs;
}

bool SelfConsumptionAnalogControl::GetBroadcast() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return broadcast_;
}

int SelfConsumptionAnalogControl::GetBroadcastIntervalMs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return broadcast_interval_ms_;
}

double SelfConsumptionAnalogControl::GetPlantCapacity() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return plant_capacity_;
}

double SelfConsumptionAnalogControl::GetControlValueMax() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return control_value_max_;
}

// In percent; 0 when the last calculation found no usable measurement.
double SelfConsumptionAnalogControl::GetLatestPcsRatio() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return latest_pcs_ratio_;
}

int SelfConsumptionAnalogControl::GetPcsSettingCycleTicks() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pcs_setting_cycle_ticks_;
}

}  // namespace velk
