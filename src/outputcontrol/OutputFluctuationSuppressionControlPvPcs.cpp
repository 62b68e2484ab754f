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
// Drives the control from the combined meter: OnCoMeterReceived rolls over the day and hour
// counts, records the output and then runs the PV-PCS and NOD steps on their own divisors of
// meter_count. ProcControlPvPcs builds the new rate from rate_old, the NOD counts, the irradiance
// and the state left by the battery step, and sends it through SendPvPcsRate. A large enough cut
// goes back to the battery step as saved_c.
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
  VELK_LOG_V(kTag, "ofs_local_date :" + today + " ? " + state_.stored_day);
  // The rollover comes first, so that the steps below work with the counts of the new day and
  // hour.
  if (state_.stored_day != today) {
    auto* store = NodCountDatabase::GetInstance();
    store->SetNodCount(0, 0);
    state_.nod_day_count = 0;
    state_.nod_period_count = store->GetNodCount();
    state_.stored_day = today;
    state_.nod30_elapsed_days = store->GetNod30ElapsedDays();
  }
  VELK_LOG_V(kTag, "ofs_local_time :" + hour + " ? " + state_.stored_hour);
  if (state_.stored_hour != hour) {
    state_.nod_hour_count = 0;
    state_.stored_hour = hour;
  }
  UpdateCombinedPowerDb(Fmt("%f", values_.p_co));
  ++state_.meter_count;
  // Needs irradiance received since the last meter value, as the flag is cleared below on each
  // reading.
  if (!state_.stop_state && !state_.inactive && values_.irr_received &&
      state_.meter_count % std::max(calc_.pvpcs_divisor, 1) == 0) {
    ProcControlPvPcs();
  }
  // Runs after the PV-PCS step, so a change counted here lowers the rate from the next PV-PCS step
  // on.
  if (state_.meter_count % std::max(calc_.nod_divisor, 1) == 0) ProcNodCountCalculation();
  values_.irr_received = false;
  // Cleared last, because ProcNodCountCalculation still reads the failure count.
  state_.meter_failure_count = 0;
}

// The history stores the rate as a rounded whole number, while the channel gets it unrounded.
void OutputFluctuationSuppressionControl::SendPvPcsRate(double rate) {
  OCHistoryDatabase::GetInstance()->SetRate(static_cast<int32_t>(std::lround(rate)));
  ChannelDoor::Get().SetPvPcsLimitOn(rate);
}

void OutputFluctuationSuppressionControl::ProcControlPvPcs() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "Control pv-pcs proc start. old:" + Fmt("%f", state_.rate_old));
  std::string trail;
  const double pcs = calc_.pcs_capacity_w;
  if (values_.all_stop) {
    // No battery can take a change: the PV-PCS go to 0 at once, whatever the command count.
    trail += "[01]";
    state_.rate = 0.0;
  } else {
    trail += "[02]";
    const double maxRatio = sys_.inhibition_ratio_;
    // Each counted change lowers the ratio by k: with k_hour 5, 2 counts and a maximum of 100 it
    // is 90.
    const double ratioHour = -calc_.k_hour * state_.nod_hour_count + maxRatio;
    const double ratioDay = -calc_.k_day * state_.nod_day_count + maxRatio;
    const double a = state_.nod30_elapsed_days;
    const double n = sys_.nod_max_;
    // Takes off the share of nod_max_ due for the elapsed days and scales the rest to 30 days:
    // with a maximum of 30, 10 days and 16 counts it is (16 - 10) * 1.5 = 9. The elapsed days must
    // stay below 30. A negative result lifts ratioMonth above maxRatio, which the min below cuts
    // off.
    const double nodMonth = (state_.nod_period_count - n / 30.0 * a) * (30.0 / (30.0 - a));
    VELK_LOG_V(kTag, Fmt("NOD_month:%f = (NOD_month:%d - ((nod_max_/30):%f * (cnt-1):%d) * "
                         "(30/cnt):%f ",
                         nodMonth, state_.nod_period_count, n / 30.0, state_.nod30_elapsed_days,
                         30.0 / (30.0 - a)));
    const double ratioMonth = -calc_.k_month * nodMonth + maxRatio;
    VELK_LOG_V(kTag, "PCS ratio_month:" + Num(ratioMonth) + " = -k_inhibition_ratio_month:" +
                         Num(calc_.k_month) + " * NOD_month:" + Num(nodMonth) +
                         " + inhibition_ratio_max:" + Num(maxRatio));
    // The strictest ratio wins, but the lower bound is applied last and holds over it.
    state_.inhibition_ratio =
        std::max(static_cast<double>(tuning_.inhibition_ratio_min),
                 std::min(std::min(maxRatio, ratioHour), std::min(ratioDay, ratioMonth)));
    VELK_LOG_V(kTag, "PCS 05 inhibition_ratio:" + Num(state_.inhibition_ratio) +
                         " = max(ratio_min:" + std::to_string(tuning_.inhibition_ratio_min) +
                         ", min(ratio:" + Num(maxRatio) + ", ratio_hour:" + Num(ratioHour) +
                         ", ratio_day:" + Num(ratioDay) + ", ratio_month:" + Num(ratioMonth) +
                         "))");

    trail += "[03]";
    const double rated = static_cast<double>(calc_.battery_rated_output_w);
    // Without a PCS capacity there is nothing to relate the batteries to: the plain limit holds.
    const double raise =
        pcs > 0.0 ? std::min(calc_.max_pv_up, state_.eligible_count * rated / pcs *
                                                  (state_.battery_control_value + 100.0) *
                                                  tuning_.k_chg_margin)
                  : calc_.max_pv_up;
    const double irradiance = values_.flux_of_solar / 1000.0;
    // With an irradiance of 600, a ratio of 90 and min_expect 3, this is the smaller of 54 and 57.
    const double expected =
        std::min(irradiance * state_.inhibition_ratio, irradiance * 100.0 - tuning_.min_expect);
    const double upper = calc_.pv_load_capacity * expected;
    // The upper limit is applied after min_pv_gen, so weak sun can push the rate below that
    // minimum; the next line keeps it within 0 to 100.
    double rate = std::min(std::max(tuning_.min_pv_gen, state_.rate_old + raise), upper);
    rate = std::max(std::min(rate, 100.0), 0.0);
    state_.rate = rate;
    VELK_LOG_V(kTag, "max_pv_up:" + Num(raise) + " expected:" + Num(expected) +
                         " upper:" + Num(upper) + " rate:" + Num(rate));

    if (state_.pvpcs_command_count >= calc_.pvpcs_commands_per_nod) {
      // This NOD step has had its commands: nothing is sent and the old rate stays.
      trail += "[04]";
      VELK_LOG_V(kTag, "Control pv-pcs proc:" + trail);
      return;
    }
    ++state_.pvpcs_command_count;
  }

  trail += "[05]";
  VELK_LOG_D(kTag, "pv-pcs ctrl val:" + Num(state_.rate) + " old:" + Num(state_.rate_old));
  state_.pvpcs_retry_count = 1;
  SendPvPcsRate(state_.rate);
  // Bit 8 makes the difference below 0, so the first rate after a restart does not count as a cut,
  // and rate_old keeps its value.
  if (state_.reseed_bits & 8) {
    state_.rate = state_.rate_old;
    VELK_LOG_V(kTag, "pv-pcs set new_rate <- old rate:" + Num(state_.rate));
    state_.reseed_bits &= ~8;
  }
  const double diff = state_.rate_old - state_.rate;
  if (diff >= tuning_.pvpcs_output_rate_down_threshold) {
    // Power lost by the cut, for the battery step to make up: 10 percent of 500000 W with kc 0.5
    // gives 25000 W.
    state_.saved_c = pcs * diff / 100.0 * tuning_.kc;
    VELK_LOG_V(kTag, Fmt("save reduction C[W]:%f = total[W]:%f* diff[%%]:%f / 100.0 * Kc:%f",
                         state_.saved_c, pcs, diff, tuning_.kc));
  } else {
    state_.saved_c = 0.0;
  }
  state_.rate_old = state_.rate;
  VELK_LOG_V(kTag, "Control pv-pcs proc:" + trail);
}

// Gives the PV power p_pv, not the combined p_co, in percent of the PCS capacity, and 0 when no
// capacity is known.
double OutputFluctuationSuppressionControl::GetCoMeterRate() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  const double pcs = calc_.pcs_capacity_w;
  const double rate = pcs > 0.0 ? values_.p_pv * 100.0 / pcs : 0.0;
  VELK_LOG_V(kTag, Fmt("%s rate:%f, p_pv_(co):%f[W] / total:%f[W]", "GetCoMeterRate", rate,
                       values_.p_pv, pcs));
  return rate;
}

}  // namespace velk
