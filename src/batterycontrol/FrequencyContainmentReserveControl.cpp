/*
 * Turns an analog input sampled every 100 ms into a grid frequency and, about once a second, into
 * one power command per battery. A tick reads the input, converts it, adds the offset learned from
 * the meter and queues the result; the second step averages the queue and picks droop control or a
 * held full-power output. Meter readings and the settings file arrive from outside the tick and
 * are picked up by the next step that needs them. tick_mutex_ covers a whole tick and is taken
 * before value_mutex_, which guards the shared values for short spans. Batteries are dropped on
 * stop, so they have to be registered again for the next run.
 */
#include "batterycontrol/FrequencyContainmentReserveControl.h"

#include <Poco/Format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "board/AnalogLimitCheck.h"
#include "board/AngifWrapper.h"
#include "core/DaemonServices.h"
#include "core/GuardedRun.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "core/TimeUtil.h"
#include "core/UnitUtility.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/ControlValueSink.h"
#include "server/ErrorManager.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(FrequencyContainmentReserveControl)

namespace {
const char kTag[] = "FCRctl";
// Bound for the first settings field in either direction; a negative power is accepted and
// reverses the sign of the battery commands.
constexpr double kPowerLimit = 10000.0;
// Upper bound for the second settings field, which is compared with a count that rises once per
// ControlBattery call, so about once a second.
constexpr int kMaxDuration = 600;
// The raw values of the ends of the conversion line.
constexpr int32_t kRawLow = 800;
constexpr int32_t kRawHigh = 4000;
// Besides setting the timer period, this is the divisor that turns the over-limit time into ticks
// and the run time above which a tick is logged as late.
constexpr long kTickMs = 100;
// SetReceivedValue acts on these two measurement ids and returns at once for others.
const char kFrequencyId[] = "131006";
const char kActivePowerId[] = "601202";

// "name" padded to 24 characters, then the value in brackets.
std::string SettingLine(const std::string& name, const std::string& value) {
  std::string line = name;
  // The size test also keeps the unsigned subtraction from wrapping; a name of 24 characters or
  // more is kept whole and simply gets no padding.
  if (line.size() < 24) line.append(24 - line.size(), ' ');
  return line + "[" + value + "]";
}

// Shared gate for the meter readings and the analog samples: outside this time neither is used, so
// the offset and the queue stay as they were.
bool InErrorValidTime() {
  return VaildTimeManager::GetInstance()->IsErrorValidTime(*TimeStamp::Now());
}

int64_t UptimeMs() { return static_cast<int64_t>(TimeUtil::GetUptimeMilliseconds()); }
}  // namespace

FrequencyContainmentReserveControl::FrequencyContainmentReserveControl() = default;
FrequencyContainmentReserveControl::~FrequencyContainmentReserveControl() = default;

// ---- Settings ----

bool FrequencyContainmentReserveControl::Initialize() {
  VELK_LOG_V(kTag, "Initialize");
  // Until a record is taken the control stays disabled: battery mode control's ticks and the
  // measured values then find nothing to do.
  {
    // The lock is released again before the settings are read, so the early returns below leave
    // the disabled settings in place without blocking other threads.
    std::lock_guard<std::mutex> lock(value_mutex_);
    settings_ = Settings();
  }
  const std::shared_ptr<const XmlDataGeneral> general =
      SystemSettingXmlManager::GetInstance()->GetGeneral();
  if (!general) {
    LoggerLog::E(kTag, "Initialize SystemSetting.xml general not exist");
    return false;
  }
  const auto& record = general->frequency_containment_reserve_;
  if (!record) {
    LoggerLog::E(kTag, "Initialize SystemSetting.xml frequencyContainmentReserve not exist");
    return false;
  }
  if (!record->enabled_) {
    LoggerLog::E(kTag, "Initialize FCR disabled.");
    return false;
  }
  Settings s;
  s.enabled = record->enabled_;
  s.meter = record->meter_;
  // The record holds a flag, not a number: set means 60 Hz, clear means 50 Hz. Deviation and droop
  // are both worked out from this nominal value.
  s.grid_frequency = record->grid_frequency_ ? 60 : 50;
  s.droop_rate = record->droop_rate_;
  s.abnormal_threshold = record->abnormal_threshold_;
  s.range_max = record->range_max_;
  s.range_min = record->range_min_;
  s.analog_upper_limit = record->analog_upper_limit_;
  s.analog_lower_limit = record->analog_lower_limit_;
  s.analog_limit_over_time = record->analog_limit_over_time_;
  s.measuring_power_meter = record->measuring_power_meter_;
  {
    // The record is gathered in a local copy and put in place in one step, so a tick cannot see a
    // mix of old and new settings.
    std::lock_guard<std::mutex> lock(value_mutex_);
    settings_ = s;
  }
  const auto i = [](int v) { return std::to_string(v); };
  const auto f = [](double v) { return Poco::format("%f", v); };
  LoggerLog::I(kTag, SettingLine("enabled", i(s.enabled ? 1 : 0)));
  LoggerLog::I(kTag, SettingLine("meter", i(s.meter)));
  LoggerLog::I(kTag, SettingLine("grid_frequency", i(s.grid_frequency)));
  LoggerLog::I(kTag, SettingLine("droop_rate", f(s.droop_rate)));
  LoggerLog::I(kTag, SettingLine("abnormal_threshold", f(s.abnormal_threshold)));
  LoggerLog::I(kTag, SettingLine("range_max", f(s.range_max)));
  LoggerLog::I(kTag, SettingLine("range_min", f(s.range_min)));
  LoggerLog::I(kTag, SettingLine("analog_upper_limit", i(s.analog_upper_limit)));
  LoggerLog::I(kTag, SettingLine("analog_lower_limit", i(s.analog_lower_limit)));
  LoggerLog::I(kTag, SettingLine("analog_limit_over_time", i(s.analog_limit_over_time)));
  LoggerLog::I(kTag, SettingLine("measuring_power_meter", i(s.measuring_power_meter)));
  return true;
}

// ---- Start and stop ----

bool FrequencyContainmentReserveControl::StartLogging() {
  VELK_LOG_D(kTag, "StartLogging");
  if (!Initialize()) {
    LoggerLog::E(kTag, "StartLogging initialize error.");
    // A failed start also switches the function mode off, so the mode does not stay on with no
    // control behind it.
    DaemonServices::Get().DisableFuncMode(FunctionMode::kFcr);
    return false;
  }
  {
    // A tick driven by battery mode control, or by a timer still running from an earlier start,
    // may be under way. The order tick lock, then value lock, matches RunTick; the reverse order
    // could deadlock.
    std::lock_guard<std::mutex> tick(tick_mutex_);
    std::lock_guard<std::mutex> lock(value_mutex_);
    frequency_offset_ = 0.0;
    // One above the duration means that no abnormal period is running, the same state the normal
    // branch of ControlBattery leaves behind.
    abnormal_step_count_ = abnormal_duration_ + 1;
    abnormal_active_ = false;
    VELK_LOG_V(kTag, Poco::format("StartLogging Init diff:%f, ab_proc:%d, ab_power:%f, "
                                  "ab_time:%d, ab_time_proc:%d",
                                  frequency_offset_, 0, abnormal_power_, abnormal_duration_,
                                  abnormal_step_count_));
    total_power_ = static_cast<double>(batteries_.size()) * abnormal_power_;
    VELK_LOG_V(kTag, Poco::format("StartLogging total batt:%f", total_power_));
    // The setting is in seconds and the check counts ticks: 3 s becomes 3 * 1000 / 100 = 30 ticks.
    analog_check_.Reset(settings_.analog_limit_over_time * 1000 / static_cast<int>(kTickMs));
    control_tick_count_ = 0;
    request_tick_count_ = 0;
  }
  if (!AngifWrapper::GetInstance()->IsStarted()) {
    LoggerLog::E(kTag, "StartLogging angif_start err.");
    DaemonServices::Get().DisableFuncMode(FunctionMode::kFcr);
    // Stopping here also drops the registered batteries, so a later start needs them set again.
    StopLogging();
    return false;
  }
  // Battery mode control calls OnTimer100msWithAnalog from its own tick in this case; a second
  // timer here would double the cadence of both counters.
  if (battery_mode_driven_) {
    VELK_LOG_V(kTag, "StartLogging not create thread.");
    return true;
  }
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // A repeated start keeps the running timer and only renews the settings and counters above.
  if (!timer_) {
    timer_ = std::make_unique<Poco::Timer>(kTickMs, kTickMs);
    StartNamedTimer(*timer_,
                    Poco::TimerCallback<FrequencyContainmentReserveControl>(
                        *this, &FrequencyContainmentReserveControl::OnTimer100ms),
                    "fcr-tick");
    VELK_LOG_V(kTag, "StartLogging 100ms thread start.");
  }
  return true;
}

// Ends the timer first and clears the data afterwards, so a last tick cannot refill the queue.
// Must not be called from the tick itself, since Poco's stop waits for the running callback and
// would wait for itself.
void FrequencyContainmentReserveControl::StopLogging() {
  VELK_LOG_D(kTag, "StopLogging");
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    // Moving the timer out lets the wait happen without timer_mutex_, so IsTimerRunning answers at
    // once and already reports false.
    timer = std::move(timer_);
  }
  // Stopping waits for a running tick, which takes the tick and value locks: none is held here.
  if (timer) {
    timer->stop();
    timer.reset();
    VELK_LOG_V(kTag, "StopLogging 100ms thread stoped.");
  }
  ClearData();
  std::lock_guard<std::mutex> lock(value_mutex_);
  batteries_.clear();
}

// Drops only the averaged samples; the meter offset, the settings and the abnormal state stay.
void FrequencyContainmentReserveControl::ClearData() {
  VELK_LOG_D(kTag, "ClearData");
  std::lock_guard<std::mutex> lock(value_mutex_);
  frequency_queue_.clear();
}

// ---- Batteries and measured values ----

void FrequencyContainmentReserveControl::SetBatteryDevice(const std::string& deviceKey, int32_t min,
                                                          int32_t max, int32_t scale) {
  // The entry is built before the lock is taken, and registering the same key again replaces the
  // earlier entry. The number of entries matters, as ControlBattery multiplies it by the power to
  // get the total.
  auto info = std::make_shared<FcrBatteryInfo>();
  info->device_key = deviceKey;
  info->min = static_cast<int>(std::lround(UnitUtility::ScaleDown(scale, min)));
  info->max = static_cast<int>(std::lround(UnitUtility::ScaleDown(scale, max)));
  info->scale = scale;
  info->rate = 50.0;
  VELK_LOG_V(kTag, Poco::format("batt init:[%s] min:%d, max:%d, sc:%d, rate:%f", deviceKey,
                                info->min, info->max, info->scale, info->rate));
  std::lock_guard<std::mutex> lock(value_mutex_);
  batteries_[deviceKey] = std::move(info);
}

ControlValueSink& FrequencyContainmentReserveControl::ValueSink() {
  // The method and the mode are bound as template arguments, so callers need only the
  // ControlValueSink interface.
  return FunctionModeSink<FrequencyContainmentReserveControl, FunctionMode::kFcr,
                          &FrequencyContainmentReserveControl::SetReceivedValue>();
}

void FrequencyContainmentReserveControl::SetReceivedValue(const ControlValue& value) {
  VELK_LOG_V(kTag, "SetReceivedValue [" + value.device_key + "][" + value.branch + "][" +
                       value.measurement_id + "]");
  const bool frequency = StringUtil::IsText(value.measurement_id, kFrequencyId);
  if (!frequency && !StringUtil::IsText(value.measurement_id, kActivePowerId)) return;
  Settings settings;
  {
    // A copy is taken so that the valid-time check and the conversion run without the value lock.
    std::lock_guard<std::mutex> lock(value_mutex_);
    settings = settings_;
  }
  if (!settings.enabled || !InErrorValidTime()) return;
  const double physical = UnitUtility::ScaleDown(value.scale, value.value);
  // A reading that is no number (or overflowed its scale) would spoil every later frequency.
  if (!std::isfinite(physical)) return;
  if (frequency) {
    if (value.device_id != settings.meter) return;
    // The analog frequency is taken at the moment the meter reading arrives, so the later
    // difference compares two values of about the same time rather than an old reading with a
    // newer sample.
    const double analog = ToFrequency(settings, analog_value_.load());
    std::lock_guard<std::mutex> lock(value_mutex_);
    // Only marks the pair as new; the next good tick in GetAnalogFrequency turns it into the
    // offset.
    new_meter_reading_ = true;
    // Rounded to hundredths of a hertz: 49.987 becomes 49.99.
    meter_frequency_ = std::round(physical * 100.0) / 100.0;
    analog_frequency_at_meter_ = analog;
    VELK_LOG_V(kTag, Poco::format("Rcv set ID[%s] frequency:%f, analog frequency:%f",
                                  value.device_key, meter_frequency_, analog));
    return;
  }
  // Active power counts only from the configured measuring meter and is just logged; it does not
  // enter the battery output.
  if (value.device_id != settings.measuring_power_meter) return;
  VELK_LOG_D(kTag, Poco::format("Rcv set ID[%s] active power:%f", value.device_key,
                                std::round(physical * 10.0) / 10.0));
}

// ---- The tick ----

void FrequencyContainmentReserveControl::OnTimer100ms(Poco::Timer& timer) {
  GuardedRun(kTag, "OnTimer100ms", [&] { RunTick(timer); });
}

void FrequencyContainmentReserveControl::OnTimer100msWithAnalog(Poco::Timer& timer, int32_t raw) {
  // Stored before the tick so that GetAnalogFrequency finds it; it is used only while
  // battery_mode_driven_ is set, otherwise the board input is read.
  handed_over_value_ = raw;
  GuardedRun(kTag, "OnTimer100msWithAnalog", [&] { RunTick(timer); });
}

// One tick: take a sample, control the batteries on the tenth good period, and ask the measuring
// meter for values on its own count of ten. The tick lock keeps ticks from two sources apart and
// guards the counters and the limit check.
void FrequencyContainmentReserveControl::RunTick(Poco::Timer& timer) {
  std::lock_guard<std::mutex> tick(tick_mutex_);
  // Taken after the lock, so the warning at the end measures the work of this tick and not the
  // wait for another one.
  const int64_t started = UptimeMs();
  // A period the timer had to skip counts once towards the cadence; it is not run again.
  const int skipped = static_cast<int>(std::max(0L, timer.skipped()));
  // With 3 skipped periods this tick adds 4, which keeps the one-second steps close to real time
  // after a delay.
  control_tick_count_ += 1 + skipped;
  request_tick_count_ += 1 + skipped;

  if (!GetAnalogFrequency()) {
    // A bad sample starts the count over, so a command follows only after ten periods without a
    // failed tick. The request count is separate and goes on.
    control_tick_count_ = 0;
  } else if (control_tick_count_ > 9) {
    ControlBattery();
    control_tick_count_ = 0;
  }

  if (request_tick_count_ > 9) {
    int meter = 0;
    {
      std::lock_guard<std::mutex> lock(value_mutex_);
      meter = settings_.measuring_power_meter;
    }
    // A meter id of zero or less means there is no device to ask; the counter is still reset.
    if (meter > 0) {
      VELK_LOG_V(kTag, Poco::format("dev:%d, md:%s request %d", meter, std::string(kMeasureRequest),
                                    request_tick_count_));
      ChannelDoor::Get().RequestDeviceControl(meter, kMeasureRequest);
    }
    request_tick_count_ = 0;
  }

  const int64_t elapsed = UptimeMs() - started;
  if (elapsed >= kTickMs) {
    LoggerLog::W(kTag, Poco::format("100ms over %d", static_cast<int>(elapsed)));
  }
}

// Takes one sample through reading, limit check, conversion and offset into the queue. False means
// nothing was queued this tick, and RunTick then restarts its control count.
bool FrequencyContainmentReserveControl::GetAnalogFrequency() {
  const bool driven = battery_mode_driven_.load();
  int32_t raw = 0;
  if (driven) {
    raw = handed_over_value_.load();
  } else if (!AngifWrapper::GetInstance()->GetValue(&raw)) {
    return false;
  }
  // Kept even when the control is disabled or outside the valid time; SetReceivedValue converts
  // this value when a meter reading comes in.
  analog_value_ = raw;
  Settings settings;
  {
    std::lock_guard<std::mutex> lock(value_mutex_);
    settings = settings_;
  }
  if (!settings.enabled || !InErrorValidTime()) return false;

  const int lower = settings.analog_lower_limit;
  const int upper = settings.analog_upper_limit;
  if (driven) {
    // Battery mode control has checked the limits of its own input already.
    if (raw < lower || raw > upper) return false;
  } else {
    const AnalogLimitCheck::Result r = analog_check_.Check(raw, lower, upper);
    const AnalogLimitCheck::Counts& n = analog_check_.counts();
    if (r.adjusted != raw) {
      VELK_LOG_D(kTag, "angif value:" + std::to_string(raw) +
                           "-> adjustment value:" + std::to_string(r.adjusted));
    }
    // From here on the adjusted value counts, both for the conversion below and for pairing with
    // the next meter reading.
    analog_value_ = r.adjusted;
    VELK_LOG_V(kTag,
               Poco::format("limit chk %d < 800 < [%d->%d] < 4000 < %d , cnt:%d:%d:%d %s", lower,
                            raw, r.adjusted, upper, n.under, n.over, n.normal, std::string(r.tag)));
    ErrorManager* errors = ErrorManager::GetInstance();
    if (r.error_due) {
      // The check for an open error keeps one long excursion from being reported on each tick.
      if (!errors->IsAnalogErrorOpen()) errors->SetAnalogError(true, r.detail);
      VELK_LOG_D(kTag, Poco::format("ana limit over srv snd  up:%d, low:%d, max:%d", n.over,
                                    n.under, n.limit_ticks));
    } else if (r.counting) {
      VELK_LOG_D(kTag, Poco::format("ana value out of range  val:%d, up:%d, low:%d, max:%d", raw,
                                    n.over, n.under, n.limit_ticks));
    }
    // Out of range: no frequency this tick, whether the count still rises or has saturated.
    if (r.out) return false;
    // Recovery is reported only if an error was really opened, so a short excursion that never
    // became due ends silently.
    if (r.recovery_due && errors->IsAnalogErrorOpen()) {
      errors->SetAnalogError(false, "0");
      VELK_LOG_D(kTag, Poco::format("ana limit recover srv snd  up:%d, low:%d, max:%d", n.over,
                                    n.under, n.limit_ticks));
    }
  }

  const double x = ToFrequency(settings, analog_value_.load());
  std::lock_guard<std::mutex> lock(value_mutex_);
  // The offset changes only when a new meter reading has come in and is used for all samples until
  // the next one. With meter 50.02 and analog 49.98 it is 0.04, so a sample of 49.95 is queued as
  // 49.99.
  if (new_meter_reading_) {
    new_meter_reading_ = false;
    frequency_offset_ = meter_frequency_ - analog_frequency_at_meter_;
  }
  corrected_frequency_ = frequency_offset_ + x;
  frequency_queue_.push_back(corrected_frequency_);
  while (frequency_queue_.size() > kQueueLength) frequency_queue_.pop_front();
  VELK_LOG_V(kTag, Poco::format("GetAnalogFrequency correct freq:%f = (%f - %f) + %f, que[%s]",
                                corrected_frequency_, meter_frequency_, analog_frequency_at_meter_,
                                x, QueueText()));
  return true;
}

// Works out one total output and splits it evenly over the batteries. Returns false, sending
// nothing, when no battery is registered.
bool FrequencyContainmentReserveControl::ControlBattery() {
  std::map<std::string, double> commands;
  {
    std::lock_guard<std::mutex> lock(value_mutex_);
    if (batteries_.empty()) return false;
    // Read afresh on each call, so a change in the settings file takes effect at the next step
    // without a restart.
    const double power = abnormal_power_;
    const int duration = abnormal_duration_;
    const double total = static_cast<double>(batteries_.size()) * power;
    total_power_ = total;
    VELK_LOG_V(kTag, Poco::format("ControlBattery set temp abnormal power:%f, time:%d, total:%f",
                                  power, duration, total));
    VELK_LOG_V(kTag, Poco::format("ControlBattery abnormal processing:%d < %d",
                                  abnormal_step_count_, duration));

    const Settings& s = settings_;
    double deviation = 0.0;
    bool normal = false;
    // While an abnormal period runs, the frequency is not looked at: normal stays false and the
    // held output goes out. With a duration of 3 the period starts at count 0 and is held through
    // 1, 2 and 3; the call after that looks at the frequency again.
    if (!abnormal_active_ || abnormal_step_count_ >= duration) {
      double average = 0.0;
      if (!frequency_queue_.empty()) {
        double sum = 0.0;
        for (double f : frequency_queue_) sum += f;
        average = sum / static_cast<double>(frequency_queue_.size());
        // Positive when the frequency is below nominal, which gives an output with the sign of the
        // total. An empty queue leaves 0, which counts as normal and gives no output.
        deviation = s.grid_frequency - average;
      }
      normal = std::fabs(deviation) <= std::fabs(s.abnormal_threshold);
      VELK_LOG_V(kTag,
                 Poco::format("ControlBattery (freq[Hz]:%f <= %f)?%d , freq[Hz]:%f = "
                              "%d[Hz] - %f[Hz], freq:%s",
                              std::fabs(deviation), std::fabs(s.abnormal_threshold), normal ? 1 : 0,
                              deviation, s.grid_frequency, average, QueueText()));
    }

    double output = 0.0;
    if (normal) {
      abnormal_active_ = false;
      abnormal_step_count_ = duration + 1;
      // Droop turns the percentage into the deviation that calls for full output. At 50 Hz and 4 %
      // it is 2 Hz, so a deviation of 0.1 Hz with a total of 10 kW gives 0.5 kW.
      const double droop = s.grid_frequency * s.droop_rate / 100.0;
      if (droop != 0.0) {
        output = total * deviation / droop;
      } else if (deviation != 0.0) {
        output = deviation > 0 ? total : -total;
      }
      VELK_LOG_V(kTag,
                 Poco::format("ControlBattery normal setting. output[kW]:%f = %f[kW] * %f "
                              "/ ( %d[Hz] * %f[%%/Hz] / 100[%%], limit:%f",
                              output, total, deviation, s.grid_frequency, s.droop_rate, power));
      // Beyond the droop range the line would ask for more than the batteries' total: 3 Hz at a
      // droop of 2 Hz would be 150 %. The magnitude is cut and the sign kept, also for a negative
      // total.
      if (std::fabs(output) > std::fabs(total)) {
        const double limited = std::copysign(std::fabs(total), output);
        VELK_LOG_V(kTag, Poco::format("ControlBattery gard abs %f >= %f  output[kW]:%f = %f",
                                      std::fabs(output), std::fabs(total), limited, output));
        output = limited;
      }
    } else if (!abnormal_active_ || abnormal_step_count_ > duration) {
      // The abnormal state begins: its sign is held for the whole period.
      abnormal_active_ = true;
      abnormal_step_count_ = 0;
      output = deviation > 0 ? total : -total;
      held_abnormal_output_ = output;
    } else {
      // Reached while the period runs, and once more when the count equals the duration and the
      // frequency is still abnormal. With a duration of 3 that call raises the count to 4, and the
      // next abnormal one starts a new period with a fresh sign.
      ++abnormal_step_count_;
      output = held_abnormal_output_;
    }
    if (!normal) {
      VELK_LOG_V(kTag, Poco::format("ControlBattery abnormal setting. output[kW]:%f, cnt:%d[s]",
                                    output, abnormal_step_count_));
    }

    // A power setting of 0 makes the total 0; the test keeps 0 / 0 from turning the commands into
    // NaN.
    const double rate = total != 0.0 ? output / total * 100.0 : 0.0;
    battery_commands_.clear();
    std::string list;
    for (const auto& [key, battery] : batteries_) {
      // Since the total is count times power, this comes to output / count: 0.5 kW over two
      // batteries is a rate of 5 % and 0.25 kW each for a power of 5 kW. The negated scale
      // converts back to the device's own units before rounding.
      const double command =
          std::round(UnitUtility::ScaleDown(-battery->scale, rate * power / 100.0));
      if (!std::isfinite(command)) {
        LoggerLog::W(kTag, "ControlBattery command out of range. [" + key + "]");
        // Only this battery is left out; the others still get their commands.
        continue;
      }
      battery_commands_[key] = command;
      list += Poco::format("[%s]:%f, ", key, command);
    }
    VELK_LOG_V(kTag,
               Poco::format("ControlBattery output req. rate:%f[%%] = %f[kW] / %f[kW] * 100, %s",
                            rate, output, total, list));
    commands = battery_commands_;
  }
  // Sent from a copy after the value lock is released, so a slow send does not hold up meter
  // readings or read-outs. The tick lock is still held by RunTick.
  ChannelDoor::Get().SetBatteryLimitOnForFcr(commands);
  return true;
}

// ---- Conversion ----

double FrequencyContainmentReserveControl::ToFrequency(const Settings& s, int32_t raw) {
  // Straight line through the two raw ends: 800 gives range_min and 4000 gives range_max. With a
  // range of 49 to 51, raw 1600 is a quarter of the way and gives 49.5. Values outside the ends
  // are extrapolated, not cut.
  const double f =
      static_cast<double>(raw - kRawLow) / (kRawHigh - kRawLow) * (s.range_max - s.range_min) +
      s.range_min;
  VELK_LOG_V(kTag, Poco::format("ConvertAnalogValueToFrequency freq:%f = { (%d - 800) / (4000 - "
                                "800) } * (%f - %f) + %f;",
                                f, static_cast<int>(raw), s.range_max, s.range_min, s.range_min));
  return f;
}

double FrequencyContainmentReserveControl::ConvertAnalogValueToFrequency(int32_t raw) {
  Settings settings;
  {
    std::lock_guard<std::mutex> lock(value_mutex_);
    settings = settings_;
  }
  return ToFrequency(settings, raw);
}

void FrequencyContainmentReserveControl::ConvertAnalogValueToRawFrequency(
    int32_t raw, double* rawFrequency, double* correctedFrequency) {
  const double frequency = ConvertAnalogValueToFrequency(raw);
  double corrected = 0.0;
  {
    std::lock_guard<std::mutex> lock(value_mutex_);
    // Uses the last meter pair directly instead of frequency_offset_, so a reading that no tick
    // has taken up yet is already included.
    corrected = frequency + (meter_frequency_ - analog_frequency_at_meter_);
  }
  // Either result pointer may be null when the caller wants only the other value.
  if (rawFrequency != nullptr) *rawFrequency = frequency;
  if (correctedFrequency != nullptr) *correctedFrequency = corrected;
  VELK_LOG_V(
      kTag, Poco::format("ConvertAnalogValueToRawFrequency analog:%d -> raw:%f[Hz], correct:%f[Hz]",
                         static_cast<int>(raw), frequency, corrected));
}

// The caller must hold value_mutex_; taking it here would deadlock, as both callers already hold
// it.
std::string FrequencyContainmentReserveControl::QueueText() const {
  std::string text;
  for (double f : frequency_queue_) text += Poco::format("%f,", f);
  return text;
}

// ---- FCRChangeSettings.csv ----

FrequencyContainmentReserveControl::ChangeSettings
FrequencyContainmentReserveControl::ParseChangeSettings(const std::string& text) {
  // Each field is judged alone, and a missing, unreadable or out-of-range one leaves its default.
  // "12.9,700" gives a power of 12, cut towards zero, and the default duration, because 700 is
  // above 600.
  ChangeSettings result;
  const std::vector<std::string> fields = StringUtil::Split(text, ',');
  if (fields.size() >= 1) {
    int32_t error = 0;
    const double power = StringUtil::ToDouble(fields[0], &error);
    if (error == 0 && power >= -kPowerLimit && power <= kPowerLimit) {
      result.abnormal_power = std::trunc(power);
    }
  }
  if (fields.size() >= 2) {
    int32_t error = 0;
    const double duration = StringUtil::ToDouble(fields[1], &error);
    if (error == 0 && duration >= 0 && duration <= kMaxDuration) {
      result.abnormal_duration = static_cast<int>(duration);
    }
  }
  return result;
}

double FrequencyContainmentReserveControl::GetAbnormalPower() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return abnormal_power_;
}

int FrequencyContainmentReserveControl::GetAbnormalDuration() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return abnormal_duration_;
}

// Timer callback that reloads the abnormal power and duration when the settings file has changed.
// A missing file puts the defaults back.
void FrequencyContainmentReserveControl::FileAccess(Poco::Timer& /*timer*/) {
  try {
    const std::string path = FileUtil::GetInstance()->GetFcrChangeSettingsPath();
    const auto started = std::chrono::steady_clock::now();
    if (!FileUtil::Exists(path)) {
      std::lock_guard<std::mutex> lock(value_mutex_);
      abnormal_power_ = kDefaultAbnormalPower;
      abnormal_duration_ = kDefaultAbnormalDuration;
      settings_file_time_.clear();
      // The stamp is cleared too, so a file that returns is read again even if its time and size
      // are the same as before.
      settings_file_stamp_ = FileUtil::ChangeStamp();
      VELK_LOG_V(kTag, Poco::format("FileAccess file none. set:%f,%d, file:%s", abnormal_power_,
                                    abnormal_duration_, RootPath::Strip(path)));
      return;
    }
    // The whole-second time of the log would miss a rewrite within the same second: the change
    // is told by the nanosecond time and the size.
    const FileUtil::ChangeStamp stamp = FileUtil::GetChangeStamp(path);
    const std::string fileTime = FileUtil::GetLastModifiedText(path);
    {
      std::lock_guard<std::mutex> lock(value_mutex_);
      if (stamp == settings_file_stamp_) {
        VELK_LOG_V(kTag, Poco::format("FileAccess same timestamp. not set:%f,%d, file:%s %s",
                                      abnormal_power_, abnormal_duration_, RootPath::Strip(path),
                                      fileTime));
        return;
      }
    }
    // The settings file holds two numbers; a larger file is refused unread and the defaults
    // apply.
    constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
    std::string text;
    bool tooLarge = false;
    {
      // Reading under a lock of its own keeps slow file access from blocking the ticks, which need
      // value_mutex_.
      std::lock_guard<std::mutex> lock(file_mutex_);
      text = StringUtil::Trim(StringUtil::ReadFile(path, kMaxSettingsBytes, &tooLarge));
    }
    if (tooLarge) LoggerLog::E(kTag, "FileAccess file too large:" + RootPath::Strip(path));
    const ChangeSettings read = ParseChangeSettings(text);
    std::lock_guard<std::mutex> lock(value_mutex_);
    abnormal_power_ = read.abnormal_power;
    abnormal_duration_ = read.abnormal_duration;
    settings_file_time_ = fileTime;
    // Stored for a refused or unreadable text as well, so the same file is not parsed and logged
    // again until it changes.
    settings_file_stamp_ = stamp;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    LoggerLog::I(kTag, Poco::format("FileAccess read set:%f,%d, data:%s, file:%s %s %dms",
                                    abnormal_power_, abnormal_duration_, text,
                                    RootPath::Strip(path), fileTime, static_cast<int>(elapsed)));
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("FileAccess fail.") + e.what());
  }
}

// ---- Read-outs ----

FrequencyContainmentReserveControl::Settings FrequencyContainmentReserveControl::GetSettings() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return settings_;
}

std::vector<double> FrequencyContainmentReserveControl::GetFrequencyQueue() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return std::vector<double>(frequency_queue_.begin(), frequency_queue_.end());
}

std::map<std::string, double> FrequencyContainmentReserveControl::GetBatteryCommands() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return battery_commands_;
}

std::map<std::string, FrequencyContainmentReserveControl::FcrBatteryInfo>
FrequencyContainmentReserveControl::GetBatteries() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  std::map<std::string, FcrBatteryInfo> copy;
  // Copies the entries themselves, so the caller shares nothing with the map.
  for (const auto& [key, info] : batteries_) copy[key] = *info;
  return copy;
}

FrequencyContainmentReserveControl::AnalogCounters
FrequencyContainmentReserveControl::GetAnalogCounters() {
  // The limit check is guarded by the tick lock, not the value lock. The call may wait for a whole
  // tick and must not be made from inside one.
  std::lock_guard<std::mutex> tick(tick_mutex_);
  return analog_check_.counts();
}

int FrequencyContainmentReserveControl::GetAbnormalStepCount() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return abnormal_step_count_;
}

double FrequencyContainmentReserveControl::GetFrequencyOffset() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return frequency_offset_;
}

bool FrequencyContainmentReserveControl::IsTimerRunning() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // False as well when battery mode control drives the ticks, so this does not tell whether the
  // control is active.
  return timer_ != nullptr;
}

void FrequencyContainmentReserveControl::ResetForTest() {
  // Comes before the tick lock is taken, because stopping waits for a running tick that may need
  // that lock.
  StopLogging();
  std::lock_guard<std::mutex> tick(tick_mutex_);
  std::lock_guard<std::mutex> lock(value_mutex_);
  settings_ = Settings();
  analog_check_.Reset(0);
  control_tick_count_ = request_tick_count_ = 0;
  analog_value_ = handed_over_value_ = 0;
  frequency_offset_ = meter_frequency_ = analog_frequency_at_meter_ = corrected_frequency_ = 0.0;
  // Harmless with both frequencies at zero: the first good tick works out an offset of 0 and
  // clears the flag.
  new_meter_reading_ = true;
  abnormal_power_ = kDefaultAbnormalPower;
  abnormal_duration_ = kDefaultAbnormalDuration;
  abnormal_step_count_ = kDefaultAbnormalDuration + 1;
  abnormal_active_ = false;
  held_abnormal_output_ = total_power_ = 0.0;
  settings_file_time_.clear();
  settings_file_stamp_ = FileUtil::ChangeStamp();
  battery_commands_.clear();
  send_retry_count_ = 3;
  battery_mode_driven_ = false;
}

}  // namespace velk
