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

#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringConstDeviceKind.h"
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
// A battery file is a few lines per battery; anything far larger is not ours.
constexpr std::streamsize kMaxBattFileBytes = 64 * 1024;

const XmlDataGeneralOutputFluctuationSuppression& DefaultBlock() {
  static const XmlDataGeneralOutputFluctuationSuppression block{
      XmlNode(kGeneralControlBlockOutputFluctuationSuppression)};
  return block;
}

}  // namespace

using ofs_format::Fmt;
using ofs_format::Num;
using ofs_format::Round1;

OutputFluctuationSuppressionControl::OutputFluctuationSuppressionControl() : sys_(DefaultBlock()) {
  ComputeLoggerDerived();
}
OutputFluctuationSuppressionControl::~OutputFluctuationSuppressionControl() = default;

void OutputFluctuationSuppressionControl::SetBootSetting() {
  VELK_LOG_D(kTag, "SetBootSetting");
  const auto now = TimeStamp::Now();
  auto* store = NodCountDatabase::GetInstance();
  store->CreateDatabaseFiles();
  const int32_t day = store->GetDayNodCount();
  const int32_t period = store->GetNodCount();
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  stored_day_ = now->FormatLocal(TimeStamp::kSlashDatePattern);
  stored_hour_ = now->FormatLocal("%Y/%m/%d %H");
  nod_hour_count_ = 0;
  nod_day_count_ = day;
  nod_period_count_ = period;
}

// ---- Settings ----

std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression>
OutputFluctuationSuppressionControl::GetSettings() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return settings_;
}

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
  if (general) block = general->output_fluctuation_suppression_;
  // The device check reads files: it runs before the control lock is taken.
  const bool enabled = block && block->enabled_ && CheckDeviceXmlType();
  ApplySystemSetting(enabled ? block : nullptr);
}

void OutputFluctuationSuppressionControl::ApplySystemSetting(
    std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> block) {
  const bool enabled = block && block->enabled_;
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    // Without an enabled block every setting reads as its default again.
    settings_ = enabled ? block : nullptr;
    sys_ = enabled ? *block : DefaultBlock();
    calc_.battery_rated_output_w = static_cast<int64_t>(sys_.battery_rated_output_) * 1000;
    enabled_ = enabled;
    ComputeLoggerDerived();
  }
  if (!enabled) DaemonServices::Get().DisableFuncMode(FunctionMode::kOfs);
}

void OutputFluctuationSuppressionControl::ReadLoggerSetting() {
  auto* ls = LoggerSettingXmlManager::GetInstance();
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  auto logReal = [](const char* key, double value) {
    LoggerLog::I(kTag, std::string(kKeyPrefix) + key + " [" + Fmt("%f", value) + "]");
  };
  auto logInt = [](const char* key, long long value) {
    LoggerLog::I(kTag, std::string(kKeyPrefix) + key + " [" + std::to_string(value) + "]");
  };
  auto logText = [](const char* key, const std::string& value) {
    LoggerLog::I(kTag, std::string(kKeyPrefix) + key + " [" + value + "]");
  };

  const double renew = ls->GetOutputFluctuationSuppressionTimeThresholdRenew();
  logReal("TimeThresholdRenew", renew);
  calc_.time_threshold_renew_ticks = renew * 1000.0 / 100.0;
  const double battery = ls->GetOutputFluctuationSuppressionTimeCalculateBattery();
  logReal("TimeCalculateBattery", battery);
  calc_.time_calculate_battery_ticks = battery * 1000.0 / 100.0;
  calc_.time_calculate_pvpcs = ls->GetOutputFluctuationSuppressionTimeCalculatePvPcs();
  logInt("TimeCalculatePvPcs", calc_.time_calculate_pvpcs);
  calc_.time_calculate_nod = ls->GetOutputFluctuationSuppressionTimeCalculateNOD();
  logInt("TimeCalculateNOD", calc_.time_calculate_nod);
  time_wait_pcs_ = ls->GetOutputFluctuationSuppressionTimeWaitPcs();
  logReal("TimeWaitPcs", time_wait_pcs_);
  lev_cd_cont_ = ls->GetOutputFluctuationSuppressionLevCdCont();
  logReal("LevCdCont", lev_cd_cont_);
  kp_ = ls->GetOutputFluctuationSuppressionKp();
  logReal("Kp", kp_);
  ki_ = ls->GetOutputFluctuationSuppressionKi();
  logReal("Ki", ki_);
  kd_ = ls->GetOutputFluctuationSuppressionKd();
  logReal("Kd", kd_);
  logText("NodCreteriaDate", ls->GetOutputFluctuationSuppressionNodCreteriaDate());
  time_pcs_margin_ = ls->GetOutputFluctuationSuppressionTimePcsMargin();
  logReal("TimePcsMargin", time_pcs_margin_);
  min_pv_gen_ = ls->GetOutputFluctuationSuppressionMinPvGen();
  logReal("MinPvGen", min_pv_gen_);
  k_chg_margin_ = ls->GetOutputFluctuationSuppressionKChgMargin();
  logReal("KChgMargin", k_chg_margin_);
  monitoring_send_prohibited_time_ =
      ls->GetOutputFluctuationSuppressionMonitoringSendProhibitedTime();
  logInt("MonitoringSendProhibitedTime", monitoring_send_prohibited_time_);
  control_calculation_switching_ = ls->GetOutputFluctuationSuppressionControlCalculationSwitching();
  logInt("ControlCalculationSwitching", control_calculation_switching_);
  n_adc_ = ls->GetOutputFluctuationSuppressionNAdc();
  logReal("NAdc", n_adc_);
  nod_margin_hour_ = ls->GetOutputFluctuationSuppressionNodMarginHour();
  logReal("NodMarginHour", nod_margin_hour_);
  nod_margin_day_ = ls->GetOutputFluctuationSuppressionNodMarginDay();
  logReal("NodMarginDay", nod_margin_day_);
  nod_margin_month_ = ls->GetOutputFluctuationSuppressionNodMarginMonth();
  logReal("NodMarginMonth", nod_margin_month_);
  inhibition_ratio_min_ = ls->GetOutputFluctuationSuppressionInhibitionRatioMin();
  logInt("InhibitionRatioMin", inhibition_ratio_min_);
  min_expect_ = ls->GetOutputFluctuationSuppressionMinExpect();
  logReal("MinExpect", min_expect_);
  rad_threshold_ = ls->GetOutputFluctuationSuppressionRadThreshold();
  logReal("RadThreshold", rad_threshold_);
  calc_.bat_send_after_ticks = ls->GetOutputFluctuationSuppressionBatSendAfterMs() / 100;
  logInt("BatSendAfterMs", static_cast<long long>(calc_.bat_send_after_ticks) * 100);
  pvpcs_rated_output_threshold_ =
      ls->GetOutputFluctuationSuppressionPvPcsRatedOutputThreshold() / 100.0;
  logReal("PvPcsRatedOutputThreshold", pvpcs_rated_output_threshold_ * 100.0);
  pvpcs_output_rate_down_threshold_ =
      ls->GetOutputFluctuationSuppressionPvPcsOutputRateDownThreshold();
  logReal("PvPcsOutputRateDownThreshold", pvpcs_output_rate_down_threshold_);
  kc_ = ls->GetOutputFluctuationSuppressionKc();
  logReal("Kc", kc_);
  battery_threshold_kw_ = ls->GetOutputFluctuationSuppressionBatteryThresholdKw();
  battery_adjustment_kw_ = ls->GetOutputFluctuationSuppressionBatteryAdjustmentKw();
  ComputeLoggerDerived();
  logReal("BatteryThresholdKw", calc_.battery_threshold_w / 1000.0);
  logReal("BatteryAdjustmentKw", calc_.battery_adjustment_w / 1000.0);
  count_type_nod_window_ = ls->GetOutputFluctuationSuppressionCountTypeNOD();
  logInt("CountTypeNOD", count_type_nod_window_ ? 1 : 0);
  judgement_period_nod_ = ls->GetOutputFluctuationSuppressionJudgementPeriodNOD();
  logInt("JudgementPeriodNOD", judgement_period_nod_);
  shift_time_nod_ = ls->GetOutputFluctuationSuppressionShitTimeNOD();
  logInt("ShitTimeNOD", shift_time_nod_);
  low_solar_pco_ = ls->GetOutputFluctuationSuppressionLowSolarPCO();
  logInt("LowSolarPCO", low_solar_pco_ ? 1 : 0);
}

// The interval divisors and the kW values capped at one battery; control lock held.
void OutputFluctuationSuppressionControl::ComputeLoggerDerived() {
  Calculation& c = calc_;
  // A non-positive interval would divide by zero below; the settings getters keep them in
  // 1..60, the defaults stand in for anything else.
  if (c.time_calculate_pvpcs <= 0 || c.time_calculate_nod <= 0 ||
      (c.time_calculate_nod % c.time_calculate_pvpcs > 0 &&
       c.time_calculate_pvpcs % c.time_calculate_nod > 0)) {
    c.time_calculate_pvpcs = 5;
    c.time_calculate_nod = 10;
  }
  if (c.time_calculate_pvpcs < c.time_calculate_nod) {
    c.pvpcs_divisor = 1;
    c.nod_divisor = c.time_calculate_nod / c.time_calculate_pvpcs;
  } else {
    c.pvpcs_divisor = c.time_calculate_pvpcs / c.time_calculate_nod;
    c.nod_divisor = 1;
  }
  c.pvpcs_commands_per_nod = static_cast<int>(
      std::max((c.time_calculate_nod - time_wait_pcs_) / c.time_calculate_pvpcs + 1.0, 1.0));
  const double rated = static_cast<double>(c.battery_rated_output_w);
  c.battery_threshold_w = std::min(battery_threshold_kw_ * 1000.0, rated);
  c.battery_adjustment_w = std::min(battery_adjustment_kw_ * 1000.0, rated);
}

void OutputFluctuationSuppressionControl::InitCalculation() {
  auto* system = SystemSettingXmlManager::GetInstance();
  const double pvLoad = system->PcsMinsolarBatteryPowerDivRatedOutput();
  const double pcsCapacity = system->GetTotalPcsCapacity() * 1000.0;

  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  Calculation& c = calc_;
  const double ofsMax = Round1(sys_.ofs_max_rate_);
  const double ofsMin = Round1(sys_.ofs_min_rate_);

  battery_ids_ = connected_sub_devices_;
  batteries_.clear();
  values_.soc_order.clear();
  for (const auto& id : battery_ids_) {
    batteries_[id] = std::make_shared<OfsBatteryInfo>(id, OfsBatteryInfo::kDrive);
    VELK_LOG_V(kTag, Fmt("batt init:[%s] state:%s", id.c_str(), "Drive"));
    values_.soc[id] = 0.0;
    values_.soc_max[id] = ofsMax;
    values_.soc_min[id] = ofsMin;
    values_.power_limits.emplace(id, std::make_pair(0, 0));
    values_.register_limits.emplace(id, std::make_pair(0, 0));
    values_.scale.emplace(id, 0);
    values_.drive_state[id] = OfsBatteryInfo::kDrive;
    values_.soc_order.emplace_back(0.0, id);
    VELK_LOG_V(kTag, Fmt("battery physical id:%s, rate(%f,%f)", id.c_str(), ofsMin, ofsMax));
  }
  std::sort(values_.soc_order.begin(), values_.soc_order.end());
  values_.all_stop = batteries_.empty();
  // A battery that left the list gets no further command.
  for (auto* shares : {&bat_w_, &device_values_}) {
    for (auto it = shares->begin(); it != shares->end();) {
      it = batteries_.count(it->first) != 0 ? std::next(it) : shares->erase(it);
    }
  }

  c.battery_rated_output_w = static_cast<int64_t>(sys_.battery_rated_output_) * 1000;
  c.total_battery_rated_w = c.battery_rated_output_w * static_cast<int64_t>(battery_ids_.size());
  VELK_LOG_V(kTag,
             Fmt("total battery rated:%lld", static_cast<long long>(c.total_battery_rated_w)));
  c.pv_load_capacity = pvLoad;
  VELK_LOG_V(kTag, Fmt("pv load capacity:%.1f", c.pv_load_capacity));
  c.pcs_capacity_w = pcsCapacity;
  VELK_LOG_V(kTag, Fmt("pcs capacity:%.1f", c.pcs_capacity_w));
  c.total_pcs_battery_capacity = c.pcs_capacity_w * sys_.inhibition_ratio_ / 100.0 +
                                 static_cast<double>(c.total_battery_rated_w);
  VELK_LOG_V(kTag, Fmt("total pcs-battery capacity:%.1f, Inhibition_ratio_max:%d",
                       c.total_pcs_battery_capacity, sys_.inhibition_ratio_));

  double minEnd = sys_.analog_power_value_min_;
  double maxEnd = sys_.analog_power_value_max_;
  if (sys_.analog_power_value_unit_ == 1) {
    minEnd *= 1000.0;
    maxEnd *= 1000.0;
  }
  // The settings keep CT and VT above zero; a zero here would poison every power value.
  const double vt =
      sys_.analog_vt2_ != 0 ? static_cast<double>(sys_.analog_vt1_) / sys_.analog_vt2_ : 1.0;
  const double ct =
      sys_.analog_ct2_ != 0 ? static_cast<double>(sys_.analog_ct1_) / sys_.analog_ct2_ : 1.0;
  const double ratio = vt * ct;
  VELK_LOG_V(kTag, Fmt("vt,ct ratio:%f", ratio));
  c.analog_power_max_w = static_cast<int64_t>(std::llround(maxEnd * ratio));
  c.analog_power_min_w = static_cast<int64_t>(std::llround(minEnd * ratio));
  VELK_LOG_V(kTag, "power value meter max:" + std::to_string(c.analog_power_max_w) +
                       ", min:" + std::to_string(c.analog_power_min_w));
  const double span = static_cast<double>(c.analog_power_max_w - c.analog_power_min_w);
  c.slope = span / 3200.0;
  c.intercept = static_cast<double>(c.analog_power_min_w);
  VELK_LOG_V(kTag, Fmt("analog meter slope:%f, intercept:%f", c.slope, c.intercept));
  {
    std::lock_guard<std::mutex> analog(analog_mutex_);
    analog_slope_ = c.slope;
    analog_intercept_ = c.intercept;
  }

  counters_.upper = counters_.lower = counters_.normal = 0;
  c.limit_over_ticks = sys_.analog_limit_over_time_ * 1000 / 100;
  VELK_LOG_V(kTag, Fmt("count clear upper:%d, lower:%d", counters_.upper, counters_.lower));
  c.max_pv_up = (c.time_calculate_pvpcs - time_pcs_margin_) * 1.6666666666666667;
  VELK_LOG_V(kTag, Fmt("max_pv_up:%f", c.max_pv_up));
  c.rev_co = -n_adc_ * span / 3200.0;
  VELK_LOG_V(kTag, "rev_CO:" + Num(c.rev_co));

  const int startMinute = sys_.start_hour_ * 60 + sys_.start_minute_;
  const int endMinute = sys_.end_hour_ * 60 + sys_.end_minute_;
  c.delta_ofs_hour =
      std::min(std::max(static_cast<double>((endMinute - startMinute) / 60), 0.0), 24.0);
  VELK_LOG_V(kTag, "delta_ofs_hour:" + Num(c.delta_ofs_hour) +
                       " = (end:" + std::to_string(endMinute) +
                       " - start:" + std::to_string(startMinute) + ") / 60");

  const int maxRatio = sys_.inhibition_ratio_;
  const int minRatio = inhibition_ratio_min_;
  const double diff = static_cast<double>(maxRatio - minRatio);
  const double n = sys_.nod_max_;
  auto clamp100 = [](double v) { return std::min(std::max(v, 0.0), 100.0); };
  if (sys_.nod_max_ == 0) {
    c.k_hour = c.k_day = c.k_month = 100.0;
  } else {
    c.k_hour = (c.delta_ofs_hour == 0.0 || nod_margin_hour_ == 0.0)
                   ? 100.0
                   : diff / (n / 30.0 / c.delta_ofs_hour * nod_margin_hour_);
    c.k_hour = clamp100(c.k_hour);
    VELK_LOG_V(kTag, "k_hour:" + Num(c.k_hour) + " = (max:" + std::to_string(maxRatio) +
                         " - min:" + std::to_string(minRatio) + ") / (max:" + Num(n) +
                         " / 30.0 / delta:" + Num(c.delta_ofs_hour) +
                         " * m_hour:" + Num(nod_margin_hour_) + ")");
    c.k_day = nod_margin_day_ == 0.0 ? 100.0 : diff / (n / 30.0 * nod_margin_day_);
    c.k_day = clamp100(c.k_day);
    VELK_LOG_V(kTag, "k_day:" + Num(c.k_day) + " = (max:" + std::to_string(maxRatio) +
                         " - min:" + std::to_string(minRatio) + ") / (max:" + Num(n) +
                         " / 30.0 * m_day:" + Num(nod_margin_day_) + ")");
    c.k_month = nod_margin_month_ == 0.0 ? 100.0 : diff / (n * nod_margin_month_);
    c.k_month = clamp100(c.k_month);
  }
  VELK_LOG_V(kTag, "k_inhibition_ratio m:" + Num(c.k_month) + ", d:" + Num(c.k_day) +
                       ", h:" + Num(c.k_hour));
}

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
        throw Poco::InvalidArgumentException("not a plain file name");
      }
      std::unique_ptr<XmlNode> root = DeviceOperationFactory::ParseDefinitionFile(path);
      // The query path starts at the document element.
      const std::string& full = kDeviceKindOfsTypePath;
      const std::string rootName = full.substr(0, full.find('/'));
      XmlNode* node =
          root->name == rootName ? root->Find(full.substr(rootName.size() + 1)) : nullptr;
      type = node != nullptr ? node->text : "tag none";
      if (node != nullptr) types.push_back(type);
    } catch (const Poco::Exception& e) {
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

bool OutputFluctuationSuppressionControl::StartLogging() {
  VELK_LOG_V(kTag, "StartLogging");
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    counters_.battery_tick = 0;
    counters_.threshold_tick = 0;
    counters_.after_send = -1;
    meter_count_ = 0;
    values_.p_co = 0.0;
    values_.p_co_old = 0.0;
    eligible_count_ = 0;
    low_power_ticks_ = 0;
    reseed_bits_ |= 8;
    InitCalculation();
    UpdateSocAverage();
  }
  const int days = NodCountDatabase::GetInstance()->GetNod30ElapsedDays();
  {
    std::lock_guard<std::recursive_mutex> lock(control_mutex_);
    nod30_elapsed_days_ = days;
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
  if (battery_mode_driven_) {
    VELK_LOG_V(kTag, "StartLogging not create thread.");
    return true;
  }
  std::lock_guard<std::mutex> lock(timer_mutex_);
  if (!control_timer_) {
    control_timer_ = std::make_unique<Poco::Timer>(100, 100);
    control_timer_->start(Poco::TimerCallback<OutputFluctuationSuppressionControl>(
        *this, &OutputFluctuationSuppressionControl::OnTimer100ms));
    VELK_LOG_V(kTag, "100ms timer thread start.");
  }
  if (!write_timer_) {
    write_timer_ = std::make_unique<Poco::Timer>(150, 1000);
    write_timer_->start(Poco::TimerCallback<OutputFluctuationSuppressionControl>(
        *this, &OutputFluctuationSuppressionControl::OnTimer1000ms));
    VELK_LOG_V(kTag, "write timer thread start.");
  }
  return true;
}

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
  counters_.upper = counters_.lower = counters_.normal = 0;
}

void OutputFluctuationSuppressionControl::SetActiveControl(bool active, double rate) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag,
             Fmt("%s active:%s, rate:%f", "SetActiveControl", active ? "true" : "false", rate));
  if (!active) {
    inactive_ = true;
    return;
  }
  pvpcs_rate_ = rate;
  pvpcs_rate_old_ = rate;
  if (inactive_) InitPCoHistory("SetActiveControl");
  inactive_ = false;
  reseed_bits_ = 1 | 2 | 4 | 8;
}

void OutputFluctuationSuppressionControl::SetBatteryModeDriven(bool driven) {
  battery_mode_driven_ = driven;
}

OutputFluctuationSuppressionControl::Calculation
OutputFluctuationSuppressionControl::GetCalculation() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return calc_;
}

OutputFluctuationSuppressionControl::MeasuredValues
OutputFluctuationSuppressionControl::GetMeasuredValues() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return values_;
}

OutputFluctuationSuppressionControl::AnalogCounters
OutputFluctuationSuppressionControl::GetAnalogCounters() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return counters_;
}

OutputFluctuationSuppressionControl::ControlState
OutputFluctuationSuppressionControl::GetControlState() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  ControlState c;
  c.p_th = p_th_;
  c.p_th_old = p_th_old_;
  c.lev_cd = lev_cd_;
  c.x_t = x_t_;
  c.x_t1 = x_t1_;
  c.e = e_;
  c.e1 = e1_;
  c.sume = sume_;
  c.batt_w = batt_w_;
  c.batt_w_old = batt_w_old_;
  c.saved_c = saved_c_;
  c.battery_control_value = battery_control_value_;
  c.low_power_ticks = low_power_ticks_;
  c.eligible_count = eligible_count_;
  c.eligible = eligible_;
  c.bat_w = bat_w_;
  c.device_values = device_values_;
  c.rate = pvpcs_rate_;
  c.rate_old = pvpcs_rate_old_;
  c.inhibition_ratio = inhibition_ratio_now_;
  c.meter_count = meter_count_;
  c.pvpcs_command_count = pvpcs_command_count_;
  c.meter_failure_count = meter_failure_count_;
  c.nod_hour_count = nod_hour_count_;
  c.nod_day_count = nod_day_count_;
  c.nod_period_count = nod_period_count_;
  c.nod30_elapsed_days = nod30_elapsed_days_;
  c.stored_day = stored_day_;
  c.stored_hour = stored_hour_;
  c.stop_state = stop_state_;
  c.inactive = inactive_;
  c.in_control_time = in_control_time_;
  c.reseed_bits = reseed_bits_;
  c.pvpcs_retry_count = pvpcs_retry_count_;
  c.battery_retry_count = battery_retry_count_;
  std::lock_guard<std::mutex> combined(combined_power_mutex_);
  c.nod_due_time = nod_due_time_;
  c.nod_window = nod_window_;
  return c;
}

std::vector<std::string> OutputFluctuationSuppressionControl::GetBatteryIds() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return battery_ids_;
}

int OutputFluctuationSuppressionControl::GetCalculateIntervalMs() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return std::min(calc_.time_calculate_pvpcs, calc_.time_calculate_nod) * 1000;
}

int OutputFluctuationSuppressionControl::GetMonitoringSendProhibitedTime() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return monitoring_send_prohibited_time_;
}

bool OutputFluctuationSuppressionControl::GetPvPcsBehavior() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return sys_.pvpcs_behavior_;
}

bool OutputFluctuationSuppressionControl::GetBatteryBehavior() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return sys_.battery_behavior_;
}

int OutputFluctuationSuppressionControl::GetPvpcsBehavior() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return sys_.pvpcs_behavior_ ? 1 : 0;
}

bool OutputFluctuationSuppressionControl::IsValidTime() {
  if (!IsEnabled()) return false;
  return VaildTimeManager::GetInstance()->IsMeasurementValidTime(*TimeStamp::Now());
}

// ---- Measured values and batteries ----

void OutputFluctuationSuppressionControl::SetDeviceData(const std::string& physicalId,
                                                        const std::string& valueId, double value,
                                                        int32_t scale, const std::string& name) {
  if (!IsValidTime()) return;
  std::string id = valueId;
  if (name == "Upper limit SOC level 1") {
    id = "socMaxRate";
  } else if (name == "Lower limit SOC level 1") {
    id = "socMinRate";
  }
  static const std::set<std::string> kIds = {"socMaxRate", "socMinRate", "721035",
                                             "753102",     "601260",     "601259",
                                             "601202",     "601237",     "401006"};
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
    v.old = total != 0.0 ? sum / total : 0.0;
    VELK_LOG_V(kTag, "Rcv set BATT(t-1)[" + physicalId +
                         "]:" + Fmt("%f", v.batt_ratio[physicalId]) + " value:" + Fmt("%f", w) +
                         "/" + std::to_string(calc_.battery_rated_output_w) +
                         " BATT(t-1):" + Fmt("%f", v.old) + " <- " + Fmt("%f", sum) + "/" +
                         std::to_string(calc_.total_battery_rated_w));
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
    const double w = std::round(UnitUtility::ScaleDown(scale, static_cast<double>(n) * 1000.0));
    // Saturate rather than overflow on an absurd register value.
    return static_cast<int32_t>(std::min(std::max(w, -2147483648.0), 2147483647.0));
  };
  values_.power_limits[physicalId] = {toW(minimum), toW(maximum)};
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
  if (state < 0) return;
  if (SetBatteryDriveState(physicalId, state)) UpdateSocAverage();
}

bool OutputFluctuationSuppressionControl::SetBatteryDriveState(const std::string& physicalId,
                                                               int state) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  auto it = batteries_.find(physicalId);
  if (it == batteries_.end()) {
    LoggerLog::E(kTag, Fmt("undefined pid:%s", physicalId.c_str()));
    return false;
  }
  it->second->drive_state = state;
  values_.drive_state[physicalId] = state;
  bool allStop = true;
  std::string list;
  for (const auto& entry : batteries_) {
    const bool drive = entry.second->drive_state == OfsBatteryInfo::kDrive;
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
    if (it != batteries_.end() && it->second->drive_state != OfsBatteryInfo::kDrive) continue;
    sum += entry.second;
    ++count;
  }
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
  std::string text;
  for (const auto& id : ids) {
    auto it = values_.batt_w.find(id);
    text += Fmt("%f\n", it != values_.batt_w.end() ? it->second : 0.0);
  }
  // Ids outside the battery list are kept in the map but have no line of the file.
  std::lock_guard<std::mutex> lock(batt_text_mutex_);
  pending_batt_text_ = std::move(text);
  pending_batt_ = true;
}

size_t OutputFluctuationSuppressionControl::ParseBattDataText(const std::string& text,
                                                              std::vector<double>* watts) {
  watts->clear();
  const auto begin = text.find_first_not_of(" \t\r\n");
  const auto end = text.find_last_not_of(" \t\r\n");
  const std::string trimmed =
      begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
  size_t start = 0;
  while (true) {
    const size_t newline = trimmed.find('\n', start);
    const std::string line =
        trimmed.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
    char* stop = nullptr;
    double w = std::strtod(line.c_str(), &stop);
    // A line that is no number, or no finite one, reads as 0 W.
    if (stop == line.c_str() || !std::isfinite(w)) w = 0.0;
    watts->push_back(w);
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
  return watts->size();
}

void OutputFluctuationSuppressionControl::ReadBattDataFile() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  const std::string path = FileUtil::GetInstance()->GetOfsBattDataPath();
  std::string text;
  bool have = false;
  {
    std::lock_guard<std::mutex> file(batt_file_mutex_);
    if (FileUtil::Exists(path)) {
      std::ifstream in(path, std::ios::binary);
      text.assign(static_cast<size_t>(kMaxBattFileBytes) + 1, '\0');
      in.read(&text[0], kMaxBattFileBytes + 1);
      text.resize(static_cast<size_t>(in.gcount()));
      have = in.gcount() <= kMaxBattFileBytes;
    }
  }
  // battery_ids_ sorted: lines follow ascending physical id.
  std::vector<std::string> ids = battery_ids_;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const double rated = static_cast<double>(calc_.battery_rated_output_w);
  std::vector<double> watts;
  size_t lineCount = 0;
  if (have) lineCount = ParseBattDataText(text, &watts);
  if (have && lineCount == ids.size()) {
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
    LoggerLog::W(kTag, "[" + RootPath::Strip(path) + "] lines:" + std::to_string(lineCount) +
                           " batteries:" + std::to_string(ids.size()) + " ignored.");
  }
  for (const auto& id : ids) {
    values_.batt_ratio[id] = 0.0;
    VELK_LOG_V(kTag, Fmt("batt(t-1)[%s]:0.0(file read failed)", id.c_str()));
  }
  values_.old = 0.0;
}

void OutputFluctuationSuppressionControl::WriteBattDataFile() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(batt_text_mutex_);
    if (pending_batt_) text = std::move(pending_batt_text_);
    pending_batt_text_.clear();
    pending_batt_ = false;
  }
  if (text.empty()) return;
  const std::string path = FileUtil::GetInstance()->GetOfsBattDataPath();
  const std::string shown = RootPath::Strip(path);
  std::lock_guard<std::mutex> file(batt_file_mutex_);
  std::string error;
  bool openFailed = false;
  if (FileUtil::ReplaceFileContent(path, text, &error, &openFailed)) {
    VELK_LOG_V(kTag, "[" + shown + "] write success.");
  } else if (openFailed) {
    LoggerLog::E(kTag, "[" + shown + "] fail opena failed. not write.");
  } else {
    LoggerLog::E(kTag, "[" + shown + "] write failed. msg:" + error);
  }
}

// ---- Timers and analog input ----

void OutputFluctuationSuppressionControl::OnTimer1000ms(Poco::Timer& /*timer*/) {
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

void OutputFluctuationSuppressionControl::OnTimer100msWithAnalog(int32_t raw) {
  try {
    RunTick(true, raw);
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer100msWithAnalog exception:") + e.what());
  }
}

void OutputFluctuationSuppressionControl::RunTick(bool driven, int32_t handedRaw) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  int32_t raw = driven ? handedRaw : 0;
  ++counters_.battery_tick;
  ++counters_.threshold_tick;
  if (counters_.after_send >= 0 && counters_.after_send < calc_.bat_send_after_ticks) {
    ++counters_.after_send;
  }
  if (!driven) {
    if (!IsEnabled()) return;
    if (!AngifWrapper::GetInstance()->GetValue(&raw)) return;
  }
  const int32_t unclamped = raw;
  {
    std::lock_guard<std::mutex> analog(analog_mutex_);
    has_latest_raw_ = true;
    latest_raw_ = raw;
    latest_raw_time_ = TimeStamp::Now();
  }
  if (stop_state_ || inactive_ || !IsValidTime()) return;
  const int64_t t0 = Clock::NowMonotonicMicros();

  std::string tag;
  int outCount = 0;
  const int maxTicks = calc_.limit_over_ticks;
  auto bump = [maxTicks](int& n) {
    if (n <= maxTicks) ++n;
  };
  if (!driven) {
    const int lower = sys_.analog_lower_limit_;
    const int upper = sys_.analog_upper_limit_;
    if (raw < lower) {
      counters_.upper = 0;
      bump(counters_.lower);
      outCount = counters_.lower;
      counters_.normal = 0;
      tag = "[UNDER]";
    } else if (raw >= kAnalogRawMin && raw > upper) {
      counters_.lower = 0;
      bump(counters_.upper);
      outCount = counters_.upper;
      counters_.normal = 0;
      tag = "[OVER]";
    } else {
      if (raw > kAnalogRawMax) {
        VELK_LOG_D(kTag, "angif value:" + std::to_string(raw) +
                             "-> adjustment value:" + std::to_string(kAnalogRawMax));
        raw = kAnalogRawMax;
        tag = "[UPPER LIMIT]";
      } else if (raw < kAnalogRawMin) {
        VELK_LOG_D(kTag, "angif value:" + std::to_string(raw) +
                             "-> adjustment value:" + std::to_string(kAnalogRawMin));
        raw = kAnalogRawMin;
        tag = "[LOWER LIMIT]";
      }
      counters_.upper = 0;
      counters_.lower = 0;
      bump(counters_.normal);
    }
    VELK_LOG_V(kTag,
               Fmt("limit chk %d < 800 < [%d->%d] < 4000 < %d , cnt:%d:%d:%d %s", lower, unclamped,
                   raw, upper, counters_.lower, counters_.upper, counters_.normal, tag.c_str()));
  }
  const double powerVal = calc_.slope * (raw - kAnalogRawMin) + calc_.intercept;
  VELK_LOG_V(kTag,
             "angif value:" + std::to_string(raw) + " power_val_:" + Fmt("%f", powerVal) + tag);

  bool batteryStep = true;
  if (!driven) {
    if (outCount > 0) {
      if (outCount == maxTicks) {
        SetAnalogError(true, counters_.upper == maxTicks ? "1" : "2");
        VELK_LOG_D(kTag, Fmt("ana limit over srv snd  up:%d, low:%d, max:%d", counters_.upper,
                             counters_.lower, maxTicks));
      } else if (outCount < maxTicks) {
        VELK_LOG_D(kTag, Fmt("ana value out of range  val:%d, up:%d, low%d, max:%d", raw,
                             counters_.upper, counters_.lower, maxTicks));
      }
      batteryStep = false;
    } else if (ErrorManager::GetInstance()->IsAnalogErrorOpen() && counters_.normal >= maxTicks) {
      SetAnalogError(false, "0");
      VELK_LOG_D(kTag, Fmt("ana limit recover srv snd  up:%d, low:%d, max:%d", counters_.upper,
                           counters_.lower, maxTicks));
    }
  }
  if (batteryStep) BatteryStepTrigger(powerVal);
  const int64_t elapsedMs = (Clock::NowMonotonicMicros() - t0) / 1000;
  if (elapsedMs >= 100) {
    LoggerLog::W(kTag, Fmt("100ms over %f", static_cast<double>(elapsedMs)));
  }
}

bool OutputFluctuationSuppressionControl::GetAnalogMeterPower(double* power,
                                                              std::shared_ptr<TimeStamp>* time) {
  std::lock_guard<std::mutex> lock(analog_mutex_);
  if (!has_latest_raw_) return false;
  if (power != nullptr) *power = analog_slope_ * (latest_raw_ - kAnalogRawMin) + analog_intercept_;
  if (time != nullptr && latest_raw_time_) *time = std::make_shared<TimeStamp>(*latest_raw_time_);
  return true;
}

void OutputFluctuationSuppressionControl::SetAnalogError(bool error, const std::string& detail) {
  VELK_LOG_V(kTag, Fmt("SetAnalogError %s detail:%s", error ? "error" : "recover", detail.c_str()));
  const auto now = TimeStamp::Now();
  if (error) {
    ErrorManager::GetInstance()->DetectCommunicationError(*now, "7", "0000", "8", detail, "", 0,
                                                          "anlg1", "0");
  } else {
    ErrorManager::GetInstance()->RecoverCommunicationError(*now, "R7", "0000", "8", detail, "", 0,
                                                           "anlg1", "0");
  }
  ErrorManager::GetInstance()->SetAnalogErrorOpen(error);
}

void OutputFluctuationSuppressionControl::ResetForTest() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  values_ = MeasuredValues();
  batteries_.clear();
  battery_ids_.clear();
  counters_ = AnalogCounters();
  stop_state_ = false;
  stop_state_file_ = false;
  inactive_ = false;
  in_control_time_ = true;
  reseed_bits_ = 0;
  pvpcs_rate_ = pvpcs_rate_old_ = 0.0;
  p_th_ = p_th_old_ = lev_cd_ = x_t_ = x_t1_ = e_ = e1_ = sume_ = 0.0;
  batt_w_ = batt_w_old_ = saved_c_ = battery_control_value_ = 0.0;
  low_power_ticks_ = eligible_count_ = 0;
  eligible_.clear();
  bat_w_.clear();
  device_values_.clear();
  inhibition_ratio_now_ = 100.0;
  meter_count_ = pvpcs_command_count_ = meter_failure_count_ = 0;
  nod_hour_count_ = nod_day_count_ = nod_period_count_ = 0;
  stored_day_.clear();
  stored_hour_.clear();
  pvpcs_retry_count_ = battery_retry_count_ = 1;
  {
    std::lock_guard<std::mutex> combined(combined_power_mutex_);
    nod_window_.clear();
    nod_due_time_ = 0;
    pending_combined_power_.clear();
  }
  {
    std::lock_guard<std::mutex> text(batt_text_mutex_);
    pending_batt_text_.clear();
    pending_batt_ = false;
  }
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

void OutputFluctuationSuppressionControl::SetDeviceData(const ControlValue& value) {
  VELK_LOG_V("OFSCtl", "SetDeviceData [" + value.device_key + "][" + value.branch + "][" +
                           value.measurement_id + "]");
  SetDeviceData(value.device_key, value.measurement_id, value.value, value.scale, value.name);
}

}  // namespace velk
