// The PV-PCS step of fluctuation suppression: the output rate rises no faster than the batteries
// can absorb, capped by the irradiance and by the inhibition ratio of the NOD counts.
#include <algorithm>
#include <cmath>

#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "devicedef/ChannelDoor.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"
#include "storage/NodCountDatabase.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

namespace {
const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;
}  // namespace

using ofs_format::Fmt;
using ofs_format::Num;

void OutputFluctuationSuppressionControl::OnCoMeterReceived() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "co meter received.");
  const auto now = TimeStamp::Now();
  const std::string today = now->FormatLocal(TimeStamp::kSlashDatePattern);
  const std::string hour = now->FormatLocal("%Y/%m/%d %H");
  VELK_LOG_V(kTag, "ofs_local_date :" + today + " ? " + stored_day_);
  if (stored_day_ != today) {
    auto* store = NodCountDatabase::GetInstance();
    store->SetNodCount(0, 0);
    nod_day_count_ = 0;
    nod_period_count_ = store->GetNodCount();
    stored_day_ = today;
    nod30_elapsed_days_ = store->GetNod30ElapsedDays();
  }
  VELK_LOG_V(kTag, "ofs_local_time :" + hour + " ? " + stored_hour_);
  if (stored_hour_ != hour) {
    nod_hour_count_ = 0;
    stored_hour_ = hour;
  }
  UpdateCombinedPowerDb(Fmt("%f", values_.p_co));
  ++meter_count_;
  if (!stop_state_ && !inactive_ && values_.irr_received &&
      meter_count_ % std::max(calc_.pvpcs_divisor, 1) == 0) {
    ProcControlPvPcs();
  }
  if (meter_count_ % std::max(calc_.nod_divisor, 1) == 0) ProcNodCountCalculation();
  values_.irr_received = false;
  meter_failure_count_ = 0;
}

void OutputFluctuationSuppressionControl::SendPvPcsRate(double rate) {
  OCHistoryDatabase::GetInstance()->SetRate(static_cast<int32_t>(std::lround(rate)));
  ChannelDoor::Get().SetPvPcsLimitOn(rate);
}

void OutputFluctuationSuppressionControl::ProcControlPvPcs() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "Control pv-pcs proc start. old:" + Fmt("%f", pvpcs_rate_old_));
  std::string trail;
  const double pcs = calc_.pcs_capacity_w;
  if (values_.all_stop) {
    // No battery can take a change: the PV-PCS go to 0 at once, whatever the command count.
    trail += "[01]";
    pvpcs_rate_ = 0.0;
  } else {
    trail += "[02]";
    const double maxRatio = sys_.inhibition_ratio_;
    const double ratioHour = -calc_.k_hour * nod_hour_count_ + maxRatio;
    const double ratioDay = -calc_.k_day * nod_day_count_ + maxRatio;
    const double a = nod30_elapsed_days_;
    const double n = sys_.nod_max_;
    const double nodMonth = (nod_period_count_ - n / 30.0 * a) * (30.0 / (30.0 - a));
    VELK_LOG_V(kTag,
               Fmt("NOD_month:%f = (NOD_month:%d - ((nod_max_/30):%f * (cnt-1):%d) * "
                   "(30/cnt):%f ",
                   nodMonth, nod_period_count_, n / 30.0, nod30_elapsed_days_, 30.0 / (30.0 - a)));
    const double ratioMonth = -calc_.k_month * nodMonth + maxRatio;
    VELK_LOG_V(kTag, "PCS ratio_month:" + Num(ratioMonth) + " = -k_inhibition_ratio_month:" +
                         Num(calc_.k_month) + " * NOD_month:" + Num(nodMonth) +
                         " + inhibition_ratio_max:" + Num(maxRatio));
    inhibition_ratio_now_ =
        std::max(static_cast<double>(inhibition_ratio_min_),
                 std::min(std::min(maxRatio, ratioHour), std::min(ratioDay, ratioMonth)));
    VELK_LOG_V(kTag, "PCS 05 inhibition_ratio:" + Num(inhibition_ratio_now_) + " = max(ratio_min:" +
                         std::to_string(inhibition_ratio_min_) + ", min(ratio:" + Num(maxRatio) +
                         ", ratio_hour:" + Num(ratioHour) + ", ratio_day:" + Num(ratioDay) +
                         ", ratio_month:" + Num(ratioMonth) + "))");

    trail += "[03]";
    const double rated = static_cast<double>(calc_.battery_rated_output_w);
    // Without a PCS capacity there is nothing to relate the batteries to: the plain limit holds.
    const double raise =
        pcs > 0.0 ? std::min(calc_.max_pv_up, eligible_count_ * rated / pcs *
                                                  (battery_control_value_ + 100.0) * k_chg_margin_)
                  : calc_.max_pv_up;
    const double irradiance = values_.flux_of_solar / 1000.0;
    const double expected =
        std::min(irradiance * inhibition_ratio_now_, irradiance * 100.0 - min_expect_);
    const double upper = calc_.pv_load_capacity * expected;
    double rate = std::min(std::max(min_pv_gen_, pvpcs_rate_old_ + raise), upper);
    rate = std::max(std::min(rate, 100.0), 0.0);
    pvpcs_rate_ = rate;
    VELK_LOG_V(kTag, "max_pv_up:" + Num(raise) + " expected:" + Num(expected) +
                         " upper:" + Num(upper) + " rate:" + Num(rate));

    if (pvpcs_command_count_ >= calc_.pvpcs_commands_per_nod) {
      // This NOD step has had its commands: nothing is sent and the old rate stays.
      trail += "[04]";
      VELK_LOG_V(kTag, "Control pv-pcs proc:" + trail);
      return;
    }
    ++pvpcs_command_count_;
  }

  trail += "[05]";
  VELK_LOG_D(kTag, "pv-pcs ctrl val:" + Num(pvpcs_rate_) + " old:" + Num(pvpcs_rate_old_));
  pvpcs_retry_count_ = 1;
  SendPvPcsRate(pvpcs_rate_);
  if (reseed_bits_ & 8) {
    pvpcs_rate_ = pvpcs_rate_old_;
    VELK_LOG_V(kTag, "pv-pcs set new_rate <- old rate:" + Num(pvpcs_rate_));
    reseed_bits_ &= ~8;
  }
  const double diff = pvpcs_rate_old_ - pvpcs_rate_;
  if (diff >= pvpcs_output_rate_down_threshold_) {
    saved_c_ = pcs * diff / 100.0 * kc_;
    VELK_LOG_V(kTag, Fmt("save reduction C[W]:%f = total[W]:%f* diff[%%]:%f / 100.0 * Kc:%f",
                         saved_c_, pcs, diff, kc_));
  } else {
    saved_c_ = 0.0;
  }
  pvpcs_rate_old_ = pvpcs_rate_;
  VELK_LOG_V(kTag, "Control pv-pcs proc:" + trail);
}

double OutputFluctuationSuppressionControl::GetCoMeterRate() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  const double pcs = calc_.pcs_capacity_w;
  const double rate = pcs > 0.0 ? values_.p_pv * 100.0 / pcs : 0.0;
  VELK_LOG_V(kTag, Fmt("%s rate:%f, p_pv_(co):%f[W] / total:%f[W]", "GetCoMeterRate", rate,
                       values_.p_pv, pcs));
  return rate;
}

}  // namespace velk
