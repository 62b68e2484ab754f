/*
 * Keeps the settings, measured values and battery states of the output control and drives its 100
 * ms tick. UdSetting loads both settings files; StartLogging then derives the working figures for
 * the batteries named beforehand, restores the last battery powers from file and starts the
 * timers. Device values arrive through SetDeviceData into `values_`, while RunTick turns the raw
 * analog reading into watts and hands it to BatteryStepTrigger. The recursive `control_mutex_`
 * guards this shared state, with the analog and combined power locks taken inside it where both
 * are needed. The one-second timer does the file writing, apart from the tick.
 */
#include "outputcontrol/OutputFluctuationSuppressionControl.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "board/AnalogLimitCheck.h"
#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringConstDeviceKind.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "core/UnitUtility.h"
#include "core/XmlNode.h"
#include "devicedef/ControlValueSink.h"
#include "devicedef/DeviceOperationFactory.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"
#include "server/ErrorManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/NodCountDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputFluctuationSuppressionControl)

namespace {

const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;
constexpr const char kKeyPrefix[] = "OutputFluctuationSuppression";

// Built once on first use and shared after that; ApplySystemSetting copies it into `sys_`, so
// later settings never alter it.
const XmlDataGeneralOutputFluctuationSuppression& DefaultBlock() {
  static const XmlDataGeneralOutputFluctuationSuppression block{
      XmlNode(kGeneralControlBlockOutputFluctuationSuppression)};
  return block;
}

}  // namespace

using ofs_format::Fmt;
using ofs_format::Num;
using ofs_format::Round1;

// Deriving at once gives the cadences and divisors usable values before any settings are read. The
// figures that depend on the plant wait for InitCalculation.
OutputFluctuationSuppressionControl::OutputFluctuationSuppressionControl() : sys_(DefaultBlock()) {
  DeriveSettingsPart();
}
OutputFluctuationSuppressionControl::~OutputFluctuationSuppressionControl() = default;

// The counts are fetched before the control lock is taken, so a slow database does not hold up the
// tick or incoming values.
void OutputFluctuationSuppressionControl::SetBootSetting() {
  VELK_LOG_D(kTag, "SetBootSetting");
  const auto now = TimeStamp::Now();
  auto* store = NodCountDatabase::GetInstance();
  store->CreateDatabaseFiles();
  const int32_t day = store->GetDayNodCount();
  const int32_t period = store->GetNodCount();
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  state_.stored_day = now->FormatLocal(TimeStamp::kSlashDatePattern);
  state_.stored_hour = now->FormatLocal("%Y/%m/%d %H");
  // Only the day and period counts come from the database; the count for the current hour starts
  // again from zero at each boot.
  state_.nod_hour_count = 0;
  state_.nod_day_count = day;
  state_.nod_period_count = period;
}

// ---- Settings ----

std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression>
OutputFluctuationSuppressionControl::GetSettings() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return settings_;
}

// The system settings come first because they decide whether the control is enabled. While it is
// disabled the tuning values are not read again and stay as they were.
void OutputFluctuationSuppressionControl::UdSetting() {
  VELK_LOG_D(kTag, "UdSetting");
  ReadSystemSetting();
  if (IsEnabled()) {
    ReadLoggerSetting();
    IsStopStateFileExist();
  }
}

void OutputFluctuationSuppressionControl::ReadSystemSetting() {
  VELK_LOG_V(kTag, "SystemSetting.xml param read.");
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> block;
  // Without a general section `block` stays null, which counts as disabled below. The device check
  // stands last in that condition, so the definition files are parsed only for an enabled block.
  if (general) block = general->output_fluctuation_suppression_;
  // The device check reads files: it runs before the control lock is taken.
  const bool enabled = block && block->enabled_ && CheckDeviceXmlType();
  ApplySystemSetting(enabled ? block : nullptr);
}

// Accepts null as "disabled". `settings_` shares the given block while `sys_` is a copy, so the
// calculations read plain members and need no null check.
void OutputFluctuationSuppressionControl::ApplySystemSetting(
    std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> block) {
  const bool enabled = block && block->enabled_;
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    // Without an enabled block every setting reads as its default again.
    settings_ = enabled ? block : nullptr;
    sys_ = enabled ? *block : DefaultBlock();
    enabled_ = enabled;
    // Only the figures that follow from settings alone are renewed here. The meter slope, the
    // total battery rating and the k factors keep their values until the next InitCalculation.
    DeriveSettingsPart();
  }
  // Called after the lock's scope has ended, so the mode change does not run under the control
  // lock.
  if (!enabled) DaemonServices::Get().DisableFuncMode(FunctionMode::kOfs);
}

// Copies every tuning value under one lock, so a tick sees either the old set or the new one,
// never a mixture.
void OutputFluctuationSuppressionControl::ReadLoggerSetting() {
  auto* ls = LoggerSettingXmlManager::GetInstance();
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  Tuning& t = tuning_;
  t.time_threshold_renew_s = ls->GetOutputFluctuationSuppressionTimeThresholdRenew();
  t.time_calculate_battery_s = ls->GetOutputFluctuationSuppressionTimeCalculateBattery();
  t.time_calculate_pvpcs = ls->GetOutputFluctuationSuppressionTimeCalculatePvPcs();
  t.time_calculate_nod = ls->GetOutputFluctuationSuppressionTimeCalculateNOD();
  t.time_wait_pcs = ls->GetOutputFluctuationSuppressionTimeWaitPcs();
  t.lev_cd_cont = ls->GetOutputFluctuationSuppressionLevCdCont();
  t.kp = ls->GetOutputFluctuationSuppressionKp();
  t.ki = ls->GetOutputFluctuationSuppressionKi();
  t.kd = ls->GetOutputFluctuationSuppressionKd();
  t.time_pcs_margin = ls->GetOutputFluctuationSuppressionTimePcsMargin();
  t.min_pv_gen = ls->GetOutputFluctuationSuppressionMinPvGen();
  t.k_chg_margin = ls->GetOutputFluctuationSuppressionKChgMargin();
  t.monitoring_send_prohibited_time =
      ls->GetOutputFluctuationSuppressionMonitoringSendProhibitedTime();
  t.control_calculation_switching =
      ls->GetOutputFluctuationSuppressionControlCalculationSwitching();
  t.n_adc = ls->GetOutputFluctuationSuppressionNAdc();
  t.nod_margin_hour = ls->GetOutputFluctuationSuppressionNodMarginHour();
  t.nod_margin_day = ls->GetOutputFluctuationSuppressionNodMarginDay();
  t.nod_margin_month = ls->GetOutputFluctuationSuppressionNodMarginMonth();
  t.inhibition_ratio_min = ls->GetOutputFluctuationSuppressionInhibitionRatioMin();
  t.min_expect = ls->GetOutputFluctuationSuppressionMinExpect();
  t.rad_threshold = ls->GetOutputFluctuationSuppressionRadThreshold();
  t.bat_send_after_ms = ls->GetOutputFluctuationSuppressionBatSendAfterMs();
  // The setting is a percentage and is held as a fraction: 80 becomes 0.8. The log line below
  // multiplies it by 100 again.
  t.pvpcs_rated_output_threshold =
      ls->GetOutputFluctuationSuppressionPvPcsRatedOutputThreshold() / 100.0;
  t.pvpcs_output_rate_down_threshold =
      ls->GetOutputFluctuationSuppressionPvPcsOutputRateDownThreshold();
  t.kc = ls->GetOutputFluctuationSuppressionKc();
  t.battery_threshold_kw = ls->GetOutputFluctuationSuppressionBatteryThresholdKw();
  t.battery_adjustment_kw = ls->GetOutputFluctuationSuppressionBatteryAdjustmentKw();
  t.count_type_nod_window = ls->GetOutputFluctuationSuppressionCountTypeNOD();
  t.judgement_period_nod = ls->GetOutputFluctuationSuppressionJudgementPeriodNOD();
  t.shift_time_nod = ls->GetOutputFluctuationSuppressionShitTimeNOD();
  t.low_solar_pco = ls->GetOutputFluctuationSuppressionLowSolarPCO();
  // Has to come before the logging, which prints some values from `calc_` as they were derived
  // rather than as they were configured.
  DeriveSettingsPart();

  // Each key as it is held (the cadences and battery limits as derived).
  const Calculation& c = calc_;
  auto logReal = [](const char* key, double value) {
    LoggerLog::I(kTag, std::string(kKeyPrefix) + key + " [" + Fmt("%f", value) + "]");
  };
  auto logInt = [](const char* key, long long value) {
    LoggerLog::I(kTag, std::string(kKeyPrefix) + key + " [" + std::to_string(value) + "]");
  };
  logReal("TimeThresholdRenew", t.time_threshold_renew_s);
  logReal("TimeCalculateBattery", t.time_calculate_battery_s);
  logInt("TimeCalculatePvPcs", t.time_calculate_pvpcs);
  logInt("TimeCalculateNOD", t.time_calculate_nod);
  logReal("TimeWaitPcs", t.time_wait_pcs);
  logReal("LevCdCont", t.lev_cd_cont);
  logReal("Kp", t.kp);
  logReal("Ki", t.ki);
  logReal("Kd", t.kd);
  LoggerLog::I(kTag, std::string(kKeyPrefix) + "NodCreteriaDate [" +
                         ls->GetOutputFluctuationSuppressionNodCreteriaDate() + "]");
  logReal("TimePcsMargin", t.time_pcs_margin);
  logReal("MinPvGen", t.min_pv_gen);
  logReal("KChgMargin", t.k_chg_margin);
  logInt("MonitoringSendProhibitedTime", t.monitoring_send_prohibited_time);
  logInt("ControlCalculationSwitching", t.control_calculation_switching);
  logReal("NAdc", t.n_adc);
  logReal("NodMarginHour", t.nod_margin_hour);
  logReal("NodMarginDay", t.nod_margin_day);
  logReal("NodMarginMonth", t.nod_margin_month);
  logInt("InhibitionRatioMin", t.inhibition_ratio_min);
  logReal("MinExpect", t.min_expect);
  logReal("RadThreshold", t.rad_threshold);
  // Shows the delay that is in effect, in whole ticks of 100 ms: a setting of 250 is logged as
  // 200.
  logInt("BatSendAfterMs", static_cast<long long>(c.bat_send_after_ticks) * 100);
  logReal("PvPcsRatedOutputThreshold", t.pvpcs_rated_output_threshold * 100.0);
  logReal("PvPcsOutputRateDownThreshold", t.pvpcs_output_rate_down_threshold);
  logReal("Kc", t.kc);
  // This is the value after the cap at one battery's rating, so it can be lower than the
  // configured one: 8 kW with a 5 kW battery is logged as 5.
  logReal("BatteryThresholdKw", c.battery_threshold_w / 1000.0);
  logReal("BatteryAdjustmentKw", c.battery_adjustment_w / 1000.0);
  logInt("CountTypeNOD", t.count_type_nod_window ? 1 : 0);
  logInt("JudgementPeriodNOD", t.judgement_period_nod);
  logInt("ShitTimeNOD", t.shift_time_nod);
  logInt("LowSolarPCO", t.low_solar_pco ? 1 : 0);
}

// Assigns only the SettingsFigures base of `calc_`; the plant-dependent members of the derived
// struct stay untouched.
void OutputFluctuationSuppressionControl::DeriveSettingsPart() {
  static_cast<SettingsFigures&>(calc_) = DeriveSettingsFigures(sys_, tuning_);
}

namespace {

// The VT and CT ratios of the analog meter; the settings keep both above zero, a zero here would
// poison every power value.
double VtCtRatio(const XmlDataGeneralOutputFluctuationSuppression& system) {
  // The cast keeps the fraction of the division, and a zero divisor makes the ratio 1. With
  // 6600/110 and 100/5 the result is 60 * 20 = 1200.
  const double vt =
      system.analog_vt2_ != 0 ? static_cast<double>(system.analog_vt1_) / system.analog_vt2_ : 1.0;
  const double ct =
      system.analog_ct2_ != 0 ? static_cast<double>(system.analog_ct1_) / system.analog_ct2_ : 1.0;
  return vt * ct;
}

}  // namespace

// Works from its arguments alone, so it serves both a settings change (DeriveSettingsPart) and the
// full derivation at start (DeriveCalculation), and the two cannot drift apart.
OutputFluctuationSuppressionControl::SettingsFigures
OutputFluctuationSuppressionControl::DeriveSettingsFigures(
    const XmlDataGeneralOutputFluctuationSuppression& system, const Tuning& tuning) {
  SettingsFigures c;
  c.time_calculate_pvpcs = tuning.time_calculate_pvpcs;
  c.time_calculate_nod = tuning.time_calculate_nod;
  // A non-positive interval would divide by zero below; the settings getters keep them in
  // 1..60, the defaults stand in for anything else.
  if (c.time_calculate_pvpcs <= 0 || c.time_calculate_nod <= 0 ||
      (c.time_calculate_nod % c.time_calculate_pvpcs > 0 &&
       c.time_calculate_pvpcs % c.time_calculate_nod > 0)) {
    // One interval must be a multiple of the other, and both are replaced together if not. 5 and
    // 15 pass; 4 and 10 leave a remainder both ways (10 % 4 = 2, 4 % 10 = 4) and become 5 and 10.
    c.time_calculate_pvpcs = 5;
    c.time_calculate_nod = 10;
  }
  // The shorter interval is the base step and each divisor says how many steps lie between two
  // runs. 5 and 10 give 1 and 2; 20 and 10 give 2 and 1; equal intervals take the else branch and
  // give 1 and 1.
  if (c.time_calculate_pvpcs < c.time_calculate_nod) {
    c.pvpcs_divisor = 1;
    c.nod_divisor = c.time_calculate_nod / c.time_calculate_pvpcs;
  } else {
    c.pvpcs_divisor = c.time_calculate_pvpcs / c.time_calculate_nod;
    c.nod_divisor = 1;
  }
  // Counts the commands that fit into one NOD interval once the waiting time is taken off, rounded
  // down and at least 1. With 10, a wait of 2 and an interval of 5, 8 / 5 + 1 comes to 2 commands;
  // a wait of 20 would go negative and is raised to 1.
  c.pvpcs_commands_per_nod = static_cast<int>(
      std::max((c.time_calculate_nod - tuning.time_wait_pcs) / c.time_calculate_pvpcs + 1.0, 1.0));
  // Held in watts, converted from kW. The cast comes before the multiplication so that the product
  // is formed in 64 bits.
  c.battery_rated_output_w = static_cast<int64_t>(system.battery_rated_output_) * 1000;
  // The kW values are capped at one battery.
  const double rated = static_cast<double>(c.battery_rated_output_w);
  c.battery_threshold_w = std::min(tuning.battery_threshold_kw * 1000.0, rated);
  c.battery_adjustment_w = std::min(tuning.battery_adjustment_kw * 1000.0, rated);
  // From here on times are counted in ticks of the 100 ms timer, the unit RunTick counts in: 500
  // ms is 5 ticks, and 2 s is 20.
  c.bat_send_after_ticks = tuning.bat_send_after_ms / 100;
  c.time_threshold_renew_ticks = tuning.time_threshold_renew_s * 1000.0 / 100.0;
  c.time_calculate_battery_ticks = tuning.time_calculate_battery_s * 1000.0 / 100.0;
  return c;
}

// Builds the complete set from the settings, the tuning and the plant figures, touching no member.
// InitCalculation can therefore replace `calc_` in one assignment.
OutputFluctuationSuppressionControl::Calculation
OutputFluctuationSuppressionControl::DeriveCalculation(
    const XmlDataGeneralOutputFluctuationSuppression& system, const Tuning& tuning,
    const PlantFigures& plant) {
  Calculation c;
  static_cast<SettingsFigures&>(c) = DeriveSettingsFigures(system, tuning);
  c.total_battery_rated_w = c.battery_rated_output_w * static_cast<int64_t>(plant.battery_count);
  c.pv_load_capacity = plant.pv_load_capacity;
  c.pcs_capacity_w = plant.pcs_capacity_w;
  // The share of the PCS capacity allowed by the inhibition ratio plus all batteries at their
  // rating: 100000 W at 50 % with 20000 W of batteries gives 70000 W.
  c.total_pcs_battery_capacity = c.pcs_capacity_w * system.inhibition_ratio_ / 100.0 +
                                 static_cast<double>(c.total_battery_rated_w);

  double minEnd = system.analog_power_value_min_;
  double maxEnd = system.analog_power_value_max_;
  // Unit 1 means the ends of the meter range are given in kW and are brought to watts here; with
  // any other unit they are used as they stand.
  if (system.analog_power_value_unit_ == 1) {
    minEnd *= 1000.0;
    maxEnd *= 1000.0;
  }
  const double ratio = VtCtRatio(system);
  c.analog_power_max_w = static_cast<int64_t>(std::llround(maxEnd * ratio));
  c.analog_power_min_w = static_cast<int64_t>(std::llround(minEnd * ratio));
  const double span = static_cast<double>(c.analog_power_max_w - c.analog_power_min_w);
  // Watts per raw count over the 3200 counts between 800 and 4000, the range RunTick logs. A meter
  // from -20000 W to 300000 W spans 320000 W, which gives 100 W per count.
  c.slope = span / 3200.0;
  // The power at the lowest raw value, not at raw zero: users of the line must subtract
  // kAnalogRawMin from the reading first.
  c.intercept = static_cast<double>(c.analog_power_min_w);
  // Seconds become ticks of 100 ms, so 3 s is 30 ticks. InitCalculation passes this figure to the
  // analog check as its limit.
  c.limit_over_ticks = system.analog_limit_over_time_ * 1000 / 100;
  // The margin comes off the command interval before scaling: an interval of 5 with a margin of 2
  // leaves 3, which gives 5.0.
  c.max_pv_up = (c.time_calculate_pvpcs - tuning.time_pcs_margin) * 1.6666666666666667;
  // The tuning value is a number of raw counts, turned into watts with the same scale as the slope
  // and negated: 2 counts over a span of 320000 W give -200 W.
  c.rev_co = -tuning.n_adc * span / 3200.0;

  const int startMinute = system.start_hour_ * 60 + system.start_minute_;
  const int endMinute = system.end_hour_ * 60 + system.end_minute_;
  // The minutes are divided as integers, so only whole hours count: 9:00 to 16:45 is 465 minutes
  // and gives 7. An end before the start gives 0, which the k_hour branch below treats as a case
  // of its own.
  c.delta_ofs_hour =
      std::min(std::max(static_cast<double>((endMinute - startMinute) / 60), 0.0), 24.0);

  const double diff = static_cast<double>(system.inhibition_ratio_ - tuning.inhibition_ratio_min);
  const double n = system.nod_max_;
  // Keeps each k factor within 0 to 100. A minimum ratio above the configured one makes `diff`
  // negative, and the factor then becomes 0.
  auto clamp100 = [](double v) { return std::min(std::max(v, 0.0), 100.0); };
  // A maximum of zero would make every divisor below zero, so the factors take their upper end
  // directly.
  if (system.nod_max_ == 0) {
    c.k_hour = c.k_day = c.k_month = 100.0;
  } else {
    // For a ratio of 80, a minimum of 20, a maximum of 300, 10 hours and margins of 0.5: the
    // hour's divisor is 300 / 30 / 10 * 0.5 = 0.5, and 60 / 0.5 = 120 is clamped to 100. The day
    // gives 60 / 5 = 12 and the month 60 / 150 = 0.4.
    c.k_hour = (c.delta_ofs_hour == 0.0 || tuning.nod_margin_hour == 0.0)
                   ? 100.0
                   : diff / (n / 30.0 / c.delta_ofs_hour * tuning.nod_margin_hour);
    c.k_hour = clamp100(c.k_hour);
    c.k_day = tuning.nod_margin_day == 0.0 ? 100.0 : diff / (n / 30.0 * tuning.nod_margin_day);
    c.k_day = clamp100(c.k_day);
    c.k_month = tuning.nod_margin_month == 0.0 ? 100.0 : diff / (n * tuning.nod_margin_month);
    c.k_month = clamp100(c.k_month);
  }
  return c;
}

// Prepares a run: takes over the battery list, resets the per-battery values and replaces the
// derived figures. The plant figures are fetched from the settings manager before the control lock
// is taken.
void OutputFluctuationSuppressionControl::InitCalculation() {
  auto* system = SystemSettingXmlManager::GetInstance();
  PlantFigures plant;
  plant.pv_load_capacity = system->PcsMinsolarBatteryPowerDivRatedOutput();
  plant.pcs_capacity_w = system->GetTotalPcsCapacity() * 1000.0;

  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  const double ofsMax = Round1(sys_.ofs_max_rate_);
  const double ofsMin = Round1(sys_.ofs_min_rate_);

  // The only place where names given to SetConnectedSubDeviceNames take effect. A list set while
  // the control runs is therefore not used until the next StartLogging.
  battery_ids_ = connected_sub_devices_;
  batteries_.clear();
  values_.soc_order.clear();
  for (const auto& id : battery_ids_) {
    batteries_[id] = std::make_shared<OfsBatteryInfo>(id, OfsBatteryInfo::kDrive);
    VELK_LOG_V(kTag, Fmt("batt init:[%s] state:%s", id.c_str(), "Drive"));
    values_.soc[id] = 0.0;
    values_.soc_max[id] = ofsMax;
    values_.soc_min[id] = ofsMin;
    // emplace leaves an existing entry alone, so limits and scale already received through
    // SetBatteryMinMax survive a restart of the logging. The SOC, its limits and the drive state
    // are assigned instead and start afresh.
    values_.power_limits.emplace(id, std::make_pair(0, 0));
    values_.register_limits.emplace(id, std::make_pair(0, 0));
    values_.scale.emplace(id, 0);
    values_.drive_state[id] = OfsBatteryInfo::kDrive;
    values_.soc_order.emplace_back(0.0, id);
    VELK_LOG_V(kTag, Fmt("battery physical id:%s, rate(%f,%f)", id.c_str(), ofsMin, ofsMax));
  }
  // Pairs sort by SOC first and by id second, so batteries with equal SOC have a fixed order.
  std::sort(values_.soc_order.begin(), values_.soc_order.end());
  // Each battery starts as driving, so "all stopped" can hold here only when there is no battery
  // at all.
  values_.all_stop = batteries_.empty();
  // A battery that left the list gets no further command.
  for (auto* shares : {&state_.bat_w, &state_.device_values}) {
    for (auto it = shares->begin(); it != shares->end();) {
      // erase returns the following element, which is why the loop header has no increment;
      // advancing after an erase would skip an entry.
      it = batteries_.count(it->first) != 0 ? std::next(it) : shares->erase(it);
    }
  }

  // Must be set before the derivation below, which multiplies the rating of one battery by this
  // count.
  plant.battery_count = battery_ids_.size();
  calc_ = DeriveCalculation(sys_, tuning_, plant);
  const Calculation& c = calc_;
  {
    // These copies of the line have their own lock, so GetAnalogMeterPower can answer without
    // waiting for a tick that holds the control lock.
    std::lock_guard<std::mutex> analog(analog_mutex_);
    analog_slope_ = c.slope;
    analog_intercept_ = c.intercept;
  }
  analog_check_.Reset(c.limit_over_ticks);

  VELK_LOG_V(kTag,
             Fmt("total battery rated:%lld", static_cast<long long>(c.total_battery_rated_w)));
  VELK_LOG_V(kTag, Fmt("pv load capacity:%.1f", c.pv_load_capacity));
  VELK_LOG_V(kTag, Fmt("pcs capacity:%.1f", c.pcs_capacity_w));
  VELK_LOG_V(kTag, Fmt("total pcs-battery capacity:%.1f, Inhibition_ratio_max:%d",
                       c.total_pcs_battery_capacity, sys_.inhibition_ratio_));
  VELK_LOG_V(kTag, Fmt("vt,ct ratio:%f", VtCtRatio(sys_)));
  VELK_LOG_V(kTag, "power value meter max:" + std::to_string(c.analog_power_max_w) +
                       ", min:" + std::to_string(c.analog_power_min_w));
  VELK_LOG_V(kTag, Fmt("analog meter slope:%f, intercept:%f", c.slope, c.intercept));
  VELK_LOG_V(kTag, Fmt("count clear upper:%d, lower:%d", analog_check_.counts().over,
                       analog_check_.counts().under));
  VELK_LOG_V(kTag, Fmt("max_pv_up:%f", c.max_pv_up));
  VELK_LOG_V(kTag, "rev_CO:" + Num(c.rev_co));
  const int startMinute = sys_.start_hour_ * 60 + sys_.start_minute_;
  const int endMinute = sys_.end_hour_ * 60 + sys_.end_minute_;
  VELK_LOG_V(kTag, "delta_ofs_hour:" + Num(c.delta_ofs_hour) +
                       " = (end:" + std::to_string(endMinute) +
                       " - start:" + std::to_string(startMinute) + ") / 60");
  // With a maximum of zero the factors did not come from a division, so there is no formula to
  // print.
  if (sys_.nod_max_ != 0) {
    const std::string ratios = " = (max:" + std::to_string(sys_.inhibition_ratio_) +
                               " - min:" + std::to_string(tuning_.inhibition_ratio_min) +
                               ") / (max:" + Num(sys_.nod_max_);
    VELK_LOG_V(kTag, "k_hour:" + Num(c.k_hour) + ratios + " / 30.0 / delta:" +
                         Num(c.delta_ofs_hour) + " * m_hour:" + Num(tuning_.nod_margin_hour) + ")");
    VELK_LOG_V(kTag, "k_day:" + Num(c.k_day) + ratios +
                         " / 30.0 * m_day:" + Num(tuning_.nod_margin_day) + ")");
  }
  VELK_LOG_V(kTag, "k_inhibition_ratio m:" + Num(c.k_month) + ", d:" + Num(c.k_day) +
                       ", h:" + Num(c.k_hour));
}

// Tells whether the configured devices include the meters the control needs, by reading the type
// entry of each definition file. A file that cannot be read is logged and passed over; it does not
// end the check, but its type is not counted.
bool OutputFluctuationSuppressionControl::CheckDeviceXmlType() {
  const auto channels = SystemSettingXmlManager::GetInstance()->GetChannelList();
  std::set<std::string> files;
  if (channels) files = channels->GetDeviceSettingFiles();
  const std::string dir = FileUtil::GetInstance()->GetDeviceXmlDir();
  std::vector<std::string> types;
  for (const auto& name : files) {
    const std::string path = dir + "/" + name;
    const std::string shown = RootPath::Strip(path);
    std::string type;
    try {
      if (!DeviceOperationFactory::IsPlainFileName(name)) {
        // Thrown inside the try block on purpose of control flow: a rejected name is logged by the
        // handler below like a parse error, and the file is never opened.
        throw Poco::InvalidArgumentException("not a plain file name");
      }
      std::unique_ptr<XmlNode> root = DeviceOperationFactory::ParseDefinitionFile(path);
      // The query path starts at the document element.
      const std::string& full = kDeviceKindOfsTypePath;
      // Find searches below the root, so the first part of the path is compared with the root's
      // own name and only the rest is looked up. For a path A/B/C the root must be A, and B/C is
      // searched.
      const std::string rootName = full.substr(0, full.find('/'));
      XmlNode* node =
          root->name == rootName ? root->Find(full.substr(rootName.size() + 1)) : nullptr;
      // The placeholder text is only for the log line; a file without the entry adds nothing to
      // `types`.
      type = node != nullptr ? node->text : "tag none";
      if (node != nullptr) types.push_back(type);
    } catch (const Poco::Exception& e) {
      // This handler has to stand before the one for std::exception, the base class of Poco's
      // exceptions, or displayText would never be used.
      LoggerLog::E(kTag, "XML error. file name:[" + shown + "] msg:[" + e.displayText() + "]");
      continue;
    } catch (const std::exception& e) {
      LoggerLog::E(kTag, "XML error. file name:[" + shown + "] msg:[" + e.what() + "]");
      continue;
    }
    VELK_LOG_V(kTag, Fmt("SXML file:%s, DXML type:%s, file_path:%s", name.c_str(), type.c_str(),
                         shown.c_str()));
  }
  static const std::vector<std::string> kNeeded = {kDeviceKindIrrMeter, kDeviceKindGridMeter,
                                                   kDeviceKindCoMeter, kDeviceKindPvMeter,
                                                   kDeviceKindBattMeter};
  int count = 0;
  std::string missing;
  for (const auto& need : kNeeded) {
    // Repeats add to the total: one grid, one CO and one PV meter with two battery meters make 5
    // and pass, although the irradiance meter is missing.
    const auto n = std::count(types.begin(), types.end(), need);
    count += static_cast<int>(n);
    if (n == 0) missing += (missing.empty() ? "" : ",") + need;
  }
  const bool ok = count >= 5;
  VELK_LOG_V(kTag, std::string("need device result:") + (ok ? "1" : "0"));
  // Five entries are enough, but a plant counted so lacks a meter: worth a warning.
  if (ok && !missing.empty()) {
    LoggerLog::W(kTag, "need device type repeated while missing:[" + missing + "]");
  }
  return ok;
}

// ---- Lifecycle ----

void OutputFluctuationSuppressionControl::SetConnectedSubDeviceNames(
    std::vector<std::string> names) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  connected_sub_devices_ = std::move(names);
}

// Resets the run's state, restores what was stored and starts the timers. It returns false only
// when the analog input has not been started; the state is already reset by then, but no timer is
// created.
bool OutputFluctuationSuppressionControl::StartLogging() {
  VELK_LOG_V(kTag, "StartLogging");
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    counters_.battery_tick = 0;
    counters_.threshold_tick = 0;
    // -1 means that no wait after a send is being counted; RunTick advances the counter only from
    // zero upwards.
    counters_.after_send = -1;
    state_.meter_count = 0;
    values_.p_co = 0.0;
    values_.p_co_old = 0.0;
    state_.eligible_count = 0;
    state_.low_power_ticks = 0;
    state_.reseed_bits |= 8;
    // Fills the battery maps that UpdateSocAverage reads on the next line, so the order matters.
    InitCalculation();
    UpdateSocAverage();
  }
  // The database is asked between two lock scopes, so that the control lock is not held during the
  // query.
  const int days = NodCountDatabase::GetInstance()->GetNod30ElapsedDays();
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    state_.nod30_elapsed_days = days;
    // Needs the battery list and the ratings set by InitCalculation above; before that the lines
    // of the file could not be assigned or turned into ratios.
    ReadBattDataFile();
    InitPCoHistory("StartLogging");
  }
  if (!AngifWrapper::GetInstance()->IsStarted()) {
    LoggerLog::E(kTag, "StartLogging angif_start err");
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    // A stop survives a restart of the process: its commands go out again.
    if (IsExistSetStopState()) StopPvPcsBattery();
  }
  // In this mode the ticks come from outside through OnTimer100msWithAnalog, so neither the
  // control timer nor the write timer is created here.
  if (battery_mode_driven_) {
    VELK_LOG_V(kTag, "StartLogging not create thread.");
    return true;
  }
  // Taken only after the control lock has been released, and StopLogging likewise never holds
  // both, so the two locks cannot block each other.
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // An existing timer is kept, so a second StartLogging without a stop in between does not double
  // the ticks.
  if (!control_timer_) {
    control_timer_ = std::make_unique<Poco::Timer>(100, 100);
    StartNamedTimer(*control_timer_,
                    Poco::TimerCallback<OutputFluctuationSuppressionControl>(
                        *this, &OutputFluctuationSuppressionControl::OnTimer100ms),
                    "ofs-control");
    VELK_LOG_V(kTag, "100ms timer thread start.");
  }
  if (!write_timer_) {
    // The first run is due after 150 ms and then every second, which places the writes halfway
    // between two 100 ms ticks.
    write_timer_ = std::make_unique<Poco::Timer>(150, 1000);
    StartNamedTimer(*write_timer_,
                    Poco::TimerCallback<OutputFluctuationSuppressionControl>(
                        *this, &OutputFluctuationSuppressionControl::OnTimer1000ms),
                    "ofs-write");
    VELK_LOG_V(kTag, "write timer thread start.");
  }
  return true;
}

// Moves the timers out of the members under the lock and stops them afterwards. A second call
// finds empty pointers and has nothing to stop.
void OutputFluctuationSuppressionControl::StopLogging() {
  VELK_LOG_V(kTag, "StopLogging");
  std::unique_ptr<Poco::Timer> control;
  std::unique_ptr<Poco::Timer> write;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    control = std::move(control_timer_);
    write = std::move(write_timer_);
  }
  // Stopping waits for a running callback, which takes the control lock: none is held here.
  if (control) {
    VELK_LOG_D(kTag, "StopLogging");
    control->stop();
    control.reset();
    VELK_LOG_V(kTag, "100ms timer thread stop.");
  }
  if (write) {
    VELK_LOG_D(kTag, "StopLogging");
    write->stop();
    write.reset();
    VELK_LOG_V(kTag, "1000ms write timer thread stop.");
  }
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  analog_check_.Reset(calc_.limit_over_ticks);
}

// Switching off only sets the flag that makes RunTick leave early; the given rate is then ignored
// and the last one is kept.
void OutputFluctuationSuppressionControl::SetActiveControl(bool active, double rate) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag,
             Fmt("%s active:%s, rate:%f", "SetActiveControl", active ? "true" : "false", rate));
  if (!active) {
    state_.inactive = true;
    return;
  }
  state_.rate = rate;
  // Both rates get the same value, so the new rate does not appear as a change against the
  // previous one.
  state_.rate_old = rate;
  // The history is rebuilt only when coming back from the inactive state, so this test must run
  // before the flag is cleared. A call while already active changes the rate and the reseed bits
  // only.
  if (state_.inactive) InitPCoHistory("SetActiveControl");
  state_.inactive = false;
  state_.reseed_bits = 1 | 2 | 4 | 8;
}

// Must be called before StartLogging, which reads the flag once to decide whether to create
// timers; changing it later does not stop timers that already run.
void OutputFluctuationSuppressionControl::SetBatteryModeDriven(bool driven) {
  battery_mode_driven_ = driven;
}

OutputFluctuationSuppressionControl::Calculation
OutputFluctuationSuppressionControl::GetCalculation() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return calc_;
}

// Returns a copy made under the lock, so the caller gets values that belong together and can read
// them without holding anything.
OutputFluctuationSuppressionControl::MeasuredValues
OutputFluctuationSuppressionControl::GetMeasuredValues() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return values_;
}

OutputFluctuationSuppressionControl::AnalogCounters
OutputFluctuationSuppressionControl::GetAnalogCounters() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  // The limit counts live in `analog_check_`, so they are merged into the returned copy here
  // rather than being kept in `counters_`.
  AnalogCounters counters = counters_;
  const AnalogLimitCheck::Counts& n = analog_check_.counts();
  counters.upper = n.over;
  counters.lower = n.under;
  counters.normal = n.normal;
  return counters;
}

OutputFluctuationSuppressionControl::ControlState
OutputFluctuationSuppressionControl::GetControlState() {
  // The control lock comes first and the combined power lock second, as in ResetForTest. Taking
  // them the other way round elsewhere could deadlock.
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  // The NOD window and its due time change under the combined power lock alone.
  std::lock_guard<std::mutex> combined(combined_power_mutex_);
  return state_;
}

std::vector<std::string> OutputFluctuationSuppressionControl::GetBatteryIds() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return battery_ids_;
}

// The base step of the calculation: intervals of 5 and 10 give 5000 ms. The longer interval is a
// multiple of it, as DeriveSettingsFigures makes sure.
int OutputFluctuationSuppressionControl::GetCalculateIntervalMs() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return std::min(calc_.time_calculate_pvpcs, calc_.time_calculate_nod) * 1000;
}

int OutputFluctuationSuppressionControl::GetMonitoringSendProhibitedTime() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return tuning_.monitoring_send_prohibited_time;
}

bool OutputFluctuationSuppressionControl::GetPvPcsBehavior() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return sys_.pvpcs_behavior_;
}

bool OutputFluctuationSuppressionControl::GetBatteryBehavior() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return sys_.battery_behavior_;
}

// The same setting as GetPvPcsBehavior, as 1 or 0 instead of a bool. The two names differ only in
// the case of two letters.
int OutputFluctuationSuppressionControl::GetPvpcsBehavior() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return sys_.pvpcs_behavior_ ? 1 : 0;
}

bool OutputFluctuationSuppressionControl::IsValidTime() {
  // Leaves before the clock and the time manager are asked, so a disabled control has no valid
  // time at all.
  if (!IsEnabled()) return false;
  return VaildTimeManager::GetInstance()->IsMeasurementValidTime(*TimeStamp::Now());
}

// ---- Measured values and batteries ----

void OutputFluctuationSuppressionControl::SetDeviceData(const std::string& physicalId,
                                                        const std::string& valueId, double value,
                                                        int32_t scale, const std::string& name) {
  // Values outside the measurement time are dropped, not stored for later, so the maps keep the
  // last value received within it.
  if (!IsValidTime()) return;
  std::string id = valueId;
  // The two SOC limits are recognised by name, and the name wins over the id: a value with this
  // name sets the limit whatever id it carries.
  if (name == "Upper limit SOC level 1") {
    id = "socMaxRate";
  } else if (name == "Lower limit SOC level 1") {
    id = "socMinRate";
  }
  static const std::set<std::string> kIds = {"socMaxRate", "socMinRate", "721035",
                                             "753102",     "601260",     "601259",
                                             "601202",     "601237",     "401006"};
  // Filters before any scaling or locking. A new id needs an entry in this set as well as a branch
  // below, otherwise it is dropped here.
  if (kIds.count(id) == 0) return;
  const double scaled = UnitUtility::ScaleDown(scale, value);
  // A device that reports no number must not poison the averages and the battery law.
  if (!std::isfinite(scaled)) return;

  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  MeasuredValues& v = values_;
  const char* pid = physicalId.c_str();
  if (id == "socMaxRate") {
    v.soc_max[physicalId] = Round1(scaled);
    VELK_LOG_V(kTag, Fmt("Rcv set soc_max_rate[%s]:%f", pid, v.soc_max[physicalId]));
  } else if (id == "socMinRate") {
    v.soc_min[physicalId] = Round1(scaled);
    VELK_LOG_V(kTag, Fmt("Rcv set soc_min_rate[%s]:%f", pid, v.soc_min[physicalId]));
  } else if (id == "721035") {
    v.soc[physicalId] = Round1(scaled);
    VELK_LOG_V(kTag, Fmt("Rcv set soc[%s]:%f", pid, v.soc[physicalId]));
    // Both the average and the order derive from the SOC map, so both are renewed with each new
    // value.
    UpdateSocAverage();
    RebuildSocOrder();
  } else if (id == "753102") {
    const double w = scaled * 1000.0;
    const double rated = static_cast<double>(calc_.battery_rated_output_w);
    v.batt_w[physicalId] = w;
    v.batt_ratio[physicalId] = rated != 0.0 ? w / rated : 0.0;
    double sum = 0.0;
    for (const auto& entry : v.batt_w) sum += entry.second;
    const double total = static_cast<double>(calc_.total_battery_rated_w);
    // The ratio of all batteries together, against one battery's rating above. With two 5 kW
    // batteries at 2500 W and -500 W the single ratios are 0.5 and -0.1, and this one is 2000 /
    // 10000 = 0.2. A rating of zero gives 0 instead of a division by zero.
    v.old = total != 0.0 ? sum / total : 0.0;
    VELK_LOG_V(kTag, "Rcv set BATT(t-1)[" + physicalId +
                         "]:" + Fmt("%f", v.batt_ratio[physicalId]) + " value:" + Fmt("%f", w) +
                         "/" + std::to_string(calc_.battery_rated_output_w) +
                         " BATT(t-1):" + Fmt("%f", v.old) + " <- " + Fmt("%f", sum) + "/" +
                         std::to_string(calc_.total_battery_rated_w));
    // Only prepares the text; WriteBattDataFile puts it on disk later from the one-second timer.
    RenewPendingBattText();
  } else if (id == "601260") {
    v.p_co = scaled * 1000.0;
    VELK_LOG_V(kTag, "Rcv set p_co:" + Num(v.p_co) + ", p_co_old:" + Num(v.p_co_old));
  } else if (id == "601259") {
    v.p_pv = scaled * 1000.0;
    VELK_LOG_V(kTag, "Rcv set p_pv:" + Num(v.p_pv));
  } else if (id == "601202") {
    v.p_grid = scaled * 1000.0;
    VELK_LOG_V(kTag, "Rcv set p_grid:" + Num(v.p_grid));
  } else if (id == "601237") {
    v.p_batt = scaled * 1000.0;
    VELK_LOG_V(kTag, "Rcv set p_batt:" + Num(v.p_batt));
  } else if (id == "401006") {
    v.flux_of_solar = Round1(scaled);
    VELK_LOG_V(kTag, "Rcv set flux_of_solar:" + Num(v.flux_of_solar));
  }
}

// Rebuilds the whole list from the map, since a changed SOC can move a battery to any place. The
// lock is not taken here: the caller must hold it.
void OutputFluctuationSuppressionControl::RebuildSocOrder() {
  values_.soc_order.clear();
  for (const auto& entry : values_.soc) values_.soc_order.emplace_back(entry.second, entry.first);
  std::sort(values_.soc_order.begin(), values_.soc_order.end());
}

void OutputFluctuationSuppressionControl::SetBatteryMinMax(const std::string& physicalId,
                                                           int32_t minimum, int32_t maximum,
                                                           int32_t scale) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "SetBatteryMinMax:" + physicalId + " min:" + std::to_string(minimum) +
                       " max:" + std::to_string(maximum));
  auto toW = [scale](int32_t n) {
    // The register value is turned into a double before the multiplication by 1000, which would
    // overflow 32 bits from about 2.1 million upwards.
    const double w = std::round(UnitUtility::ScaleDown(scale, static_cast<double>(n) * 1000.0));
    // Saturate rather than overflow on an absurd register value.
    return static_cast<int32_t>(std::min(std::max(w, -2147483648.0), 2147483647.0));
  };
  values_.power_limits[physicalId] = {toW(minimum), toW(maximum)};
  // The unconverted pair is kept along with its scale, so the limits stay available in register
  // units as well as in watts.
  values_.register_limits[physicalId] = {minimum, maximum};
  values_.scale[physicalId] = scale;
}

void OutputFluctuationSuppressionControl::SetBatteryStatus(const std::string& physicalId,
                                                           const std::string& statusCode) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  int state = -1;
  if (statusCode == "020101") {
    state = OfsBatteryInfo::kDrive;
  } else if (statusCode == "020100" || statusCode == "020102") {
    state = OfsBatteryInfo::kStop;
  }
  VELK_LOG_V(
      kTag, "Bat[" + physicalId + "] StCd[" + statusCode + "]->st[" + std::to_string(state) + "].");
  // Any other status code is logged but leaves the drive state as it was.
  if (state < 0) return;
  // The average counts driving batteries only, so a change of state can move it without a new SOC
  // value. An unknown battery changes nothing, and the average is then left alone.
  if (SetBatteryDriveState(physicalId, state)) UpdateSocAverage();
}

// Sets the state of one battery and works out again whether all are stopped. Returns false for an
// id that InitCalculation did not register, with nothing changed. The lock is recursive, so
// SetBatteryStatus can call this while holding it.
bool OutputFluctuationSuppressionControl::SetBatteryDriveState(const std::string& physicalId,
                                                               int state) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  auto it = batteries_.find(physicalId);
  if (it == batteries_.end()) {
    LoggerLog::E(kTag, Fmt("undefined pid:%s", physicalId.c_str()));
    return false;
  }
  it->second->drive_state = state;
  // The state is held twice, in the battery object and in the values that GetMeasuredValues hands
  // out; both must be set together.
  values_.drive_state[physicalId] = state;
  bool allStop = true;
  std::string list;
  for (const auto& entry : batteries_) {
    const bool drive = entry.second->drive_state == OfsBatteryInfo::kDrive;
    // A single driving battery is enough to clear the flag, so the whole map is looked at rather
    // than just the battery that changed.
    if (drive) allStop = false;
    list += Fmt("[%s]:%s,", entry.first.c_str(), drive ? "Drive" : "Stop");
  }
  values_.all_stop = allStop;
  list += Fmt(" [%s]", allStop ? "ALL STOP" : "DRIVE");
  VELK_LOG_V(kTag, Fmt("set batt status:[%s]:%s, All:%s ", physicalId.c_str(),
                       state == OfsBatteryInfo::kDrive ? "Drive" : "Stop", list.c_str()));
  return true;
}

void OutputFluctuationSuppressionControl::UpdateSocAverage() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  double sum = 0.0;
  int count = 0;
  for (const auto& entry : values_.soc) {
    auto it = batteries_.find(entry.first);
    // Leaves out only batteries known to be stopped; an id that is not in `batteries_` still
    // counts. With SOCs of 40, 60 and 80 and the last one stopped, the average is 50.
    if (it != batteries_.end() && it->second->drive_state != OfsBatteryInfo::kDrive) continue;
    sum += entry.second;
    ++count;
  }
  // With no battery to count the average becomes 0.0 rather than a division by zero.
  values_.soc_t = count > 0 ? sum / count : 0.0;
  VELK_LOG_V(kTag, Fmt("change set SOC(t):%f drive cnt:%d", values_.soc_t, count));
}

void OutputFluctuationSuppressionControl::OnIrrMeterReceived() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "Irr-Meter received.");
  values_.irr_received = true;
}

void OutputFluctuationSuppressionControl::RenewPendingBattText() {
  // One line per battery in ascending order of physical id, as ReadBattDataFile expects.
  std::set<std::string> ids(battery_ids_.begin(), battery_ids_.end());
  std::vector<double> watts;
  for (const auto& id : ids) {
    auto it = values_.batt_w.find(id);
    // A battery without a value yet gets a line of 0.0. Leaving it out would shift the lines after
    // it and make the line count differ from the battery count, and ReadBattDataFile would then
    // ignore the file.
    watts.push_back(it != values_.batt_w.end() ? it->second : 0.0);
  }
  // Ids outside the battery list are kept in the map but have no line of the file.
  batt_file_.SetPending(OfsBattDataFile::Format(watts));
}

// Restores the last battery powers after a start. The file holds no ids, only one value per line,
// so the match rests on the order and on the number of lines alone.
void OutputFluctuationSuppressionControl::ReadBattDataFile() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  std::vector<double> watts;
  const bool have = batt_file_.Read(&watts);
  // battery_ids_ sorted: lines follow ascending physical id.
  std::vector<std::string> ids = battery_ids_;
  std::sort(ids.begin(), ids.end());
  // Drops repeated ids, which gives the same sequence as the set used when the text was written.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const double rated = static_cast<double>(calc_.battery_rated_output_w);
  // A different number of lines means the battery list has changed since the file was written. No
  // value can then be assigned reliably, so none is used and the ratios start at zero.
  if (have && watts.size() == ids.size()) {
    double sum = 0.0;
    for (size_t i = 0; i < ids.size(); ++i) {
      const double w = watts[i];
      values_.batt_w[ids[i]] = w;
      values_.batt_ratio[ids[i]] = rated != 0.0 ? w / rated : 0.0;
      sum += w;
      VELK_LOG_V(kTag, Fmt("batt(t-1)[%s]:%f(file read), battery_rate:%lld", ids[i].c_str(),
                           values_.batt_ratio[ids[i]], static_cast<long long>(rated)));
    }
    const double total = static_cast<double>(calc_.total_battery_rated_w);
    values_.old = total != 0.0 ? sum / total : 0.0;
    return;
  }
  if (have) {
    LoggerLog::W(kTag, "[" + RootPath::Strip(FileUtil::GetInstance()->GetOfsBattDataPath()) +
                           "] lines:" + std::to_string(watts.size()) +
                           " batteries:" + std::to_string(ids.size()) + " ignored.");
  }
  for (const auto& id : ids) {
    values_.batt_ratio[id] = 0.0;
    VELK_LOG_V(kTag, Fmt("batt(t-1)[%s]:0.0(file read failed)", id.c_str()));
  }
  values_.old = 0.0;
}

// Takes no control lock, so a slow disk does not delay the 100 ms tick.
void OutputFluctuationSuppressionControl::WriteBattDataFile() { batt_file_.WritePending(); }

// ---- Timers and analog input ----

void OutputFluctuationSuppressionControl::OnTimer1000ms(Poco::Timer& /*timer*/) {
  // Each task has its own try block, so a failure while flushing the power history does not keep
  // the battery file from being written in the same second.
  try {
    FlushCombinedPowerHistory();
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer1000ms exception:") + e.what());
  }
  try {
    WriteBattDataFile();
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer1000ms exception:") + e.what());
  }
}

void OutputFluctuationSuppressionControl::OnTimer100ms(Poco::Timer& /*timer*/) {
  try {
    RunTick(false, 0);
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer100ms exception:") + e.what());
  }
}

// Entry for ticks driven from outside: the caller supplies the raw value, and RunTick then neither
// reads the analog input nor checks it against the limits.
void OutputFluctuationSuppressionControl::OnTimer100msWithAnalog(int32_t raw) {
  try {
    RunTick(true, raw);
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer100msWithAnalog exception:") + e.what());
  }
}

// One step of 100 ms: advance the counters, get the raw value, publish it, check it against the
// limits, convert it to watts and trigger the battery step. The control lock is held throughout,
// so settings and measured values cannot change halfway through.
void OutputFluctuationSuppressionControl::RunTick(bool driven, int32_t handedRaw) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  int32_t raw = driven ? handedRaw : 0;
  // The counters advance before any early return, so time keeps passing for them even while the
  // control is stopped or no reading is available.
  ++counters_.battery_tick;
  ++counters_.threshold_tick;
  // Counts up to the configured delay and then rests there: with a delay of 3 ticks it goes 0, 1,
  // 2, 3 and stays. A negative value means that nothing is being counted.
  if (counters_.after_send >= 0 && counters_.after_send < calc_.bat_send_after_ticks) {
    ++counters_.after_send;
  }
  if (!driven) {
    if (!IsEnabled()) return;
    // Without a reading the tick ends here, and the last published value and its time stay in
    // place.
    if (!AngifWrapper::GetInstance()->GetValue(&raw)) return;
  }
  const int32_t unclamped = raw;
  {
    // Published before the stop and validity checks below, so GetAnalogMeterPower stays current
    // while the control itself rests. The value stored is the one before any limit adjustment.
    std::lock_guard<std::mutex> analog(analog_mutex_);
    has_latest_raw_ = true;
    latest_raw_ = raw;
    latest_raw_time_ = TimeStamp::Now();
  }
  // Leaves before the limit check, so readings taken while stopped, inactive or outside the valid
  // time do not add to its counts.
  if (state_.stop_state || state_.inactive || !IsValidTime()) return;
  const int64_t t0 = Clock::NowMonotonicMicros();

  std::string tag;
  AnalogLimitCheck::Result limit;
  if (!driven) {
    const int lower = sys_.analog_lower_limit_;
    const int upper = sys_.analog_upper_limit_;
    limit = analog_check_.Check(raw, lower, upper);
    const AnalogLimitCheck::Counts& n = analog_check_.counts();
    tag = limit.tag;
    if (limit.adjusted != raw) {
      VELK_LOG_D(kTag, "angif value:" + std::to_string(raw) +
                           "-> adjustment value:" + std::to_string(limit.adjusted));
      raw = limit.adjusted;
    }
    VELK_LOG_V(kTag, Fmt("limit chk %d < 800 < [%d->%d] < 4000 < %d , cnt:%d:%d:%d %s", lower,
                         unclamped, raw, upper, n.under, n.over, n.normal, tag.c_str()));
  }
  // With 100 W per count and an intercept of -20000 W, a reading 200 counts above the minimum is 0
  // W. An adjusted reading is used here in place of the original one.
  const double powerVal = calc_.slope * (raw - kAnalogRawMin) + calc_.intercept;
  VELK_LOG_V(kTag,
             "angif value:" + std::to_string(raw) + " power_val_:" + Fmt("%f", powerVal) + tag);

  bool batteryStep = true;
  if (!driven) {
    const AnalogLimitCheck::Counts& n = analog_check_.counts();
    if (limit.error_due) {
      SetAnalogError(true, limit.detail);
      VELK_LOG_D(kTag, Fmt("ana limit over srv snd  up:%d, low:%d, max:%d", n.over, n.under,
                           n.limit_ticks));
    } else if (limit.counting) {
      VELK_LOG_D(kTag, Fmt("ana value out of range  val:%d, up:%d, low%d, max:%d", raw, n.over,
                           n.under, n.limit_ticks));
    }
    // While the reading is out of range no battery step is made, because its power would not
    // reflect the plant. The error itself is reported above only once it is due.
    if (limit.out) {
      batteryStep = false;
    } else if (limit.recovery_due && ErrorManager::GetInstance()->IsAnalogErrorOpen()) {
      // Reached only while an analog error is open, so ordinary operation does not keep sending
      // recoveries.
      SetAnalogError(false, "0");
      VELK_LOG_D(kTag, Fmt("ana limit recover srv snd  up:%d, low:%d, max:%d", n.over, n.under,
                           n.limit_ticks));
    }
  }
  if (batteryStep) BatteryStepTrigger(powerVal);
  // Measured from after the lock was obtained and including the battery step. At 100 ms or more
  // the next tick is already due; 99.9 ms is cut to 99 and gives no warning.
  const int64_t elapsedMs = (Clock::NowMonotonicMicros() - t0) / 1000;
  if (elapsedMs >= 100) {
    LoggerLog::W(kTag, Fmt("100ms over %f", static_cast<double>(elapsedMs)));
  }
}

// Converts the latest raw value on demand, under the analog lock alone. Either pointer may be
// null, and both targets stay untouched when false is returned because no reading has come in yet.
bool OutputFluctuationSuppressionControl::GetAnalogMeterPower(double* power,
                                                              std::shared_ptr<TimeStamp>* time) {
  std::lock_guard<std::mutex> lock(analog_mutex_);
  if (!has_latest_raw_) return false;
  if (power != nullptr) *power = analog_slope_ * (latest_raw_ - kAnalogRawMin) + analog_intercept_;
  // Hands out a new object, so the caller cannot alter the stored time.
  if (time != nullptr && latest_raw_time_) *time = std::make_shared<TimeStamp>(*latest_raw_time_);
  return true;
}

void OutputFluctuationSuppressionControl::SetAnalogError(bool error, const std::string& detail) {
  VELK_LOG_V(kTag, Fmt("SetAnalogError %s detail:%s", error ? "error" : "recover", detail.c_str()));
  ErrorManager::GetInstance()->SetAnalogError(error, detail);
}

// Clears measured values, batteries, counters and state, but leaves the settings, the derived
// figures, the connected device names and any running timers as they are. The locks are taken in
// the order control, combined power, analog.
void OutputFluctuationSuppressionControl::ResetForTest() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  values_ = MeasuredValues();
  batteries_.clear();
  battery_ids_.clear();
  counters_ = AnalogCounters();
  analog_check_.Reset(calc_.limit_over_ticks);
  stop_state_file_ = false;
  {
    std::lock_guard<std::mutex> combined(combined_power_mutex_);
    state_ = ControlState();
    pending_combined_power_.clear();
  }
  batt_file_.ClearPending();
  std::lock_guard<std::mutex> analog(analog_mutex_);
  has_latest_raw_ = false;
  latest_raw_ = 0;
  latest_raw_time_.reset();
}

// ---- Value sink ----

ControlValueSink& OutputFluctuationSuppressionControl::ValueSink() {
  return FunctionModeSink<OutputFluctuationSuppressionControl, FunctionMode::kOfs,
                          &OutputFluctuationSuppressionControl::SetDeviceData>();
}

// Unpacks a value from the sink for the overload that does the work. The branch appears in the log
// only and plays no part in storing the value.
void OutputFluctuationSuppressionControl::SetDeviceData(const ControlValue& value) {
  VELK_LOG_V("OFSCtl", "SetDeviceData [" + value.device_key + "][" + value.branch + "][" +
                           value.measurement_id + "]");
  SetDeviceData(value.device_key, value.measurement_id, value.value, value.scale, value.name);
}

}  // namespace velk
