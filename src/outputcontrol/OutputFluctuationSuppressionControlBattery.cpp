// The battery step of fluctuation suppression: the threshold that follows the combined output at
// the allowed change rate, the PID law of the total battery power and its split over the
// batteries in SOC order.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/LoggerLog.h"
#include "core/UnitUtility.h"
#include "devicedef/ChannelDoor.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"

namespace velk {

namespace {
// Turns the latest combined output into power commands for the batteries, one step at a time.
// BatteryStepTrigger decides when a step is due and shifts the sample into x_t;
// ProcControlChargeDischarge then moves p_th, turns the error against x_t into batt_w, fits it to
// the eligible batteries and sends register values through ChannelDoor. Positive power discharges
// and negative power charges. p_th, sume, batt_w and battery_control_value carry over between
// steps, and reseed_bits overrides some carried values once. The PV-PCS step reads eligible_count
// and battery_control_value from here and hands back saved_c.
const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;
}  // namespace

using ofs_format::Fmt;
using ofs_format::Num;

// Sets the previous value along with the current one, because the next threshold choice compares
// values_.old, not battery_control_value, with the margins.
void OutputFluctuationSuppressionControl::SetBatteryControlValue(double value) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  state_.battery_control_value = value;
  values_.old = value;
}

// Runs a step when battery_tick reaches its period, or earlier when the output has strayed from
// p_th and the last command has had bat_send_after_ticks to act.
void OutputFluctuationSuppressionControl::BatteryStepTrigger(double powerVal) {
  bool due = counters_.battery_tick >= calc_.time_calculate_battery_ticks;
  // after_send restarts at 0 with a send; while it is negative the early start is off.
  if (counters_.after_send >= 0 && counters_.after_send >= calc_.bat_send_after_ticks) {
    // The allowed gap is a share of the PCS capacity: 500000 W with a threshold of 0.01 gives 5000
    // W.
    const double diff = calc_.pcs_capacity_w * tuning_.pvpcs_rated_output_threshold;
    const double gap = std::fabs(state_.p_th - powerVal);
    if (gap > diff) {
      VELK_LOG_V(kTag, Fmt("condition met (after_send_count_:%d >= max:%d), (p_th_:%f - "
                           "power_val_:%f) -> (abs:%f > diff:%f)",
                           counters_.after_send, calc_.bat_send_after_ticks, state_.p_th, powerVal,
                           gap, diff));
      due = true;
    }
  }
  if (!due) return;
  // The shift happens only when a step runs, so x_t1 is the sample of the previous step and not
  // merely the previous reading.
  state_.x_t1 = state_.x_t;
  state_.x_t = powerVal;
  ProcControlChargeDischarge();
  // Cleared after the step, not before, because the step adds battery_tick to low_power_ticks.
  counters_.battery_tick = 0;
}

void OutputFluctuationSuppressionControl::ProcControlChargeDischarge() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "Control charge discharge proc start. old:" + Fmt("%f", values_.old));
  std::string trail;
  auto end = [&] { VELK_LOG_V(kTag, "Control charge discharge proc:" + trail); };
  if (state_.stop_state || state_.inactive) {
    end();
    return;
  }
  trail += "[01]";
  // The reply threads may change the SOC values while the step runs: it works on copies.
  const std::map<std::string, double> soc = values_.soc;
  const std::vector<std::pair<double, std::string>> order = values_.soc_order;
  state_.p_th_old = state_.p_th;
  // Bit 1 restarts the threshold from the measured output, so that the step does not chase a p_th
  // left from before. Like the other bits it is cleared once used.
  if (state_.reseed_bits & 1) {
    VELK_LOG_V(kTag, Fmt("%s power_val_:%f -> p_th_old_:%f", "ProcControlChargeDischarge",
                         state_.x_t, state_.p_th_old));
    state_.p_th_old = state_.x_t;
    state_.reseed_bits &= ~1;
  }

  const double rated = static_cast<double>(calc_.battery_rated_output_w);
  const double pcs = calc_.pcs_capacity_w;
  // Between renewals the threshold stands still, but the power law below still runs against the
  // new sample.
  if (counters_.threshold_tick < calc_.time_threshold_renew_ticks) {
    trail += "[->02]";
    state_.p_th = state_.p_th_old;
  } else {
    counters_.threshold_tick = 0;
    trail += "[->BATT_CHK]";
    const double level = tuning_.lev_cd_cont;
    const double socT = values_.soc_t;
    const double x = state_.x_t;
    const double old = values_.old;
    // -sign * level moves the threshold against the present battery command, which eases the
    // batteries back towards 0; with an old value of 0 the threshold holds.
    const double sign = old > 0.0 ? 1.0 : (old < 0.0 ? -1.0 : 0.0);
    const double ratedKw = rated / 1000.0;
    // The margins become percent of one battery's rated output, the unit of values_.old: 0.5 kW on
    // a 10 kW battery is 5.
    const double invMarge = ratedKw != 0.0 ? sys_.inv_marge_ / ratedKw * 100.0 : 0.0;
    const double invMargeNight = ratedKw != 0.0 ? sys_.inv_marge_night_ / ratedKw * 100.0 : 0.0;
    const double powerMinTarget = sys_.power_min_target_value_ * 1000.0;
    const double pvpcsPower = sys_.pvpcs_power_value_ * 1000.0;
    const double gridMin = sys_.grid_min_power_value_ * 1000.0;
    const double pPv = values_.p_pv;
    // The first matching branch wins, so the order is the priority. A positive lev_cd raises the
    // threshold and asks for more discharge, a negative one lowers it. The comma expressions write
    // the trail before the test that follows them, so the trail shows how far the chain was
    // followed.
    if (values_.all_stop) {
      state_.lev_cd = level;
    } else if (trail += "[->03]", old > invMarge) {
      state_.lev_cd = -level;
    } else if (trail += "[->04]", old < -invMarge) {
      state_.lev_cd = level;
    } else if (trail += "[->05]", socT > sys_.ofs_max_rate_) {
      state_.lev_cd = level;
    } else if (trail += "[->06]", x < powerMinTarget && (trail += "[->07]", pPv > pvpcsPower)) {
      trail += "[->08]";
      if (x < calc_.rev_co) {
        state_.low_power_ticks += counters_.battery_tick;
        trail += "[->09]";
        // bat_stop_time_ is in seconds and a tick is 100 ms: 60 gives 600 ticks, and the stop
        // comes once the sum exceeds that.
        if (state_.low_power_ticks > sys_.bat_stop_time_ * 1000 / 100) {
          // The plant stays below its lower bound with PV generating: stop it.
          StopPvPcsBattery();
          end();
          return;
        }
      } else {
        state_.low_power_ticks = 0;
      }
      state_.lev_cd = level;
    } else if (trail += "[->10]",
               socT < sys_.ofs_threshold_min_rate_ && (trail += "[->11]", pPv < pvpcsPower)) {
      state_.lev_cd = -sign * level;
    } else if (trail += "[->12]", socT < sys_.ofs_min_rate_) {
      state_.lev_cd = -level;
    } else if (trail += "[->13]",
               socT > sys_.ofs_threshold_maxrate_ && (trail += "[->14]", pPv > pvpcsPower)) {
      state_.lev_cd = -sign * level;
    } else if (trail += "[->15]", pPv >= pvpcsPower) {
      trail += "[->19]";
      state_.lev_cd = -level;
    } else if (trail += "[->16]", values_.p_grid > gridMin) {
      trail += "[->17]";
      // Raises the threshold at a tenth of the allowed rate while the battery command is at or
      // below the night margin, and holds it above that.
      state_.lev_cd = state_.battery_control_value <= invMargeNight ? 0.1 : 0.0;
    } else if (trail += "[->18]", x < pvpcsPower) {
      state_.lev_cd = -sign * level;
    } else {
      trail += "[->19]";
      state_.lev_cd = -level;
    }
    trail += "[->20]";
    const double renew = calc_.time_threshold_renew_ticks;
    // cof_spec_ is percent of the PCS capacity per minute, and renew * 10 / 100 turns ticks into
    // seconds. With 600000 W, 1 percent, 20 ticks and lev_cd 1 the threshold rises by 600000 / 100
    // / 60 * 2 = 200 W.
    state_.p_th = state_.p_th_old +
                  state_.lev_cd * (pcs * sys_.cof_spec_ / 100.0 / 60.0 * (renew * 10.0 / 100.0));
    VELK_LOG_V(kTag, Fmt("CHG 20 p_th(t):%f = p_th_old_:%f + lev_cd_:%f * (total_pcs_capacity_:%f "
                         "* cof_spec_:%f / 60 * (time_threshold_renew:%f * 10)), min:%s, max:%s",
                         state_.p_th, state_.p_th_old, state_.lev_cd, pcs, sys_.cof_spec_, renew,
                         Num(calc_.rev_co).c_str(), Num(calc_.total_pcs_battery_capacity).c_str()));
    // Keeps the threshold between rev_co and the total capacity, so that repeated raises or cuts
    // cannot carry it out of reach.
    if (state_.p_th < calc_.rev_co) {
      state_.p_th = calc_.rev_co;
    } else if (state_.p_th > calc_.total_pcs_battery_capacity) {
      state_.p_th = calc_.total_pcs_battery_capacity;
    }
  }

  trail += "[->21]";
  // A positive error means the output is below the threshold, which pushes batt_w towards
  // discharge.
  state_.e = state_.p_th - state_.x_t;
  state_.sume += state_.e;
  state_.e1 = state_.p_th_old - state_.x_t1;
  state_.batt_w_old = state_.batt_w;
  // Bit 2 replaces the last computed power with the measured battery power as the base of the sum.
  if (state_.reseed_bits & 2) {
    VELK_LOG_V(kTag, Fmt("%s p_batt_:%f -> batt_w_old_:%f", "ProcControlChargeDischarge",
                         values_.p_batt, state_.batt_w_old));
    state_.batt_w_old = values_.p_batt;
    state_.reseed_bits &= ~2;
  }
  // Bit 4 drops the previous error, which belongs to samples from before the restart.
  if (state_.reseed_bits & 4) {
    VELK_LOG_V(kTag, Fmt("%s e1:0 -> e1:%f", "ProcControlChargeDischarge", state_.e1));
    state_.e1 = 0.0;
    state_.reseed_bits &= ~4;
  }
  state_.batt_w = state_.batt_w_old + tuning_.kp * state_.e + tuning_.ki * state_.sume +
                  tuning_.kd * (state_.e - state_.e1);
  VELK_LOG_V(kTag,
             Fmt("CHG 21 batt_w:%s = old:%f +  kp:%f * e:%f + ki:%f * sume:%f + kd:%f * (e:%f - "
                 "e1:%f)",
                 Num(state_.batt_w).c_str(), state_.batt_w_old, tuning_.kp, state_.e, tuning_.ki,
                 state_.sume, tuning_.kd, state_.e, state_.e1));
  // saved_c is the power that the PV-PCS step expects to lose through a rate cut. It is added to
  // the discharge once and cleared, or the next step would count it again.
  if (state_.saved_c > 0.0) {
    state_.batt_w += state_.saved_c;
    VELK_LOG_V(kTag, Fmt("CHG 21 update batt_w:%f += C:%f", state_.batt_w, state_.saved_c));
    state_.saved_c = 0.0;
  }

  const double n = static_cast<double>(battery_ids_.size());
  const double lower = calc_.battery_threshold_w * n;
  const double upper =
      static_cast<double>(calc_.total_battery_rated_w) - calc_.battery_adjustment_w * n;
  double chargeAdjust = 0.0;
  double dischargeAdjust = 0.0;
  const double magnitude = std::fabs(state_.batt_w);
  // The adjustment applies just inside this band. With 3 batteries, a threshold of 500 W, an
  // adjustment of 200 W and 30000 W in total, the band runs from 1500 to 29400 W.
  if (lower <= magnitude && magnitude <= upper) {
    if (state_.batt_w < 0.0) {
      chargeAdjust = -calc_.battery_adjustment_w;
    } else {
      dischargeAdjust = calc_.battery_adjustment_w;
    }
    VELK_LOG_V(kTag, Fmt("CHG 21 battery threshold min:%f <= bat:%f <= max:%f, adjust charge:%f, "
                         "discharge:%f",
                         lower, state_.batt_w, upper, chargeAdjust, dischargeAdjust));
  }

  trail += "[->22]";
  state_.eligible.clear();
  state_.eligible_count = 0;
  double minSum = 0.0;
  double maxSum = 0.0;
  for (const auto& id : battery_ids_) {
    trail += "[->23][->24]";
    auto socIt = soc.find(id);
    const double batterySoc = socIt != soc.end() ? socIt->second : 0.0;
    auto info = batteries_.find(id);
    const bool drive =
        info != batteries_.end() && info->second->drive_state == OfsBatteryInfo::kDrive;
    bool ok = false;
    // Discharge needs a SOC above the battery's minimum, charge one below its maximum. A battery
    // that is not in the drive state, or has no limit for that direction, is left out.
    if (state_.batt_w >= 0.0) {
      trail += "[->25]";
      auto limit = values_.soc_min.find(id);
      ok = drive && limit != values_.soc_min.end() && batterySoc > limit->second;
    } else {
      trail += "[->26]";
      auto limit = values_.soc_max.find(id);
      ok = drive && limit != values_.soc_max.end() && batterySoc < limit->second;
    }
    if (ok) {
      ++state_.eligible_count;
      state_.eligible.push_back(id);
      auto power = values_.power_limits.find(id);
      if (power != values_.power_limits.end()) {
        minSum += power->second.first;
        maxSum += power->second.second;
      }
    } else {
      // The zero stays in bat_w, so a battery left out is still sent 0 when the step reaches its
      // send.
      state_.bat_w[id] = 0.0;
    }
  }
  trail += "[->27][->28]";
  // The total must fit the summed limits of the eligible batteries; with none eligible both sums
  // are 0 and so is batt_w.
  state_.batt_w = std::min(std::max(state_.batt_w, minSum), maxSum);
  // The split below divides by the count, so it cannot run with 0.
  if (state_.eligible_count == 0) {
    end();
    return;
  }

  const double count = static_cast<double>(state_.eligible_count);
  // Works in units of 0.1 kW. For 2300 W over 3 batteries u is 23, q is 7 and r is 2. floor also
  // holds for charging: -700 W over 2 gives q -4 and r 1, so r is not negative.
  const double u = state_.batt_w * 10.0 / 1000.0;
  const double q = std::floor(u / count);
  double r = u - count * q;
  trail += "[->29]";
  if (tuning_.control_calculation_switching == 1) {
    r = std::floor(r);
    VELK_LOG_V(kTag, Fmt("CHG 29 q:%s, mod(floor):%s", Num(q).c_str(), Num(r).c_str()));
    // Rounds towards the need: a remainder of 2.6 becomes 3 if the output is at or below the
    // threshold, else 2.
    if (state_.p_th >= state_.x_t) r += 1.0;
  } else {
    r = std::round(r);
    VELK_LOG_V(kTag, Fmt("CHG 29 q:%s, mod(round):%s", Num(q).c_str(), Num(r).c_str()));
  }

  const std::set<std::string> eligibleSet(state_.eligible.begin(), state_.eligible.end());
  int k = 0;
  std::string chargeBattery;
  std::string dischargeBattery;
  for (const auto& entry : order) {
    trail += "[->30]";
    if (eligibleSet.count(entry.second) == 0) continue;
    trail += "[->31]";
    const std::string& id = entry.second;
    // The last r batteries in the order get one unit more: 2300 W over 3 becomes 700, 800 and 800
    // W, and -700 W over 2 becomes -400 and -300 W. The larger charge thus falls on the front of
    // the order, the larger discharge on its end.
    state_.bat_w[id] = (k > count - r - 1.0 ? (q + 1.0) : q) / 10.0 * 1000.0;
    if (chargeBattery.empty()) chargeBattery = id;
    dischargeBattery = id;
    trail += "[->32]";
    ++k;
    // The adjustment waits for the last eligible battery, since dischargeBattery is not final
    // before that.
    if (k == state_.eligible_count) {
      if (chargeAdjust != 0.0 && state_.bat_w.count(chargeBattery) != 0) {
        VELK_LOG_V(kTag, Fmt("charge bat_w[%s]:%f += adjust:%f", chargeBattery.c_str(),
                             state_.bat_w[chargeBattery], chargeAdjust));
        state_.bat_w[chargeBattery] += chargeAdjust;
      }
      if (dischargeAdjust != 0.0 && state_.bat_w.count(dischargeBattery) != 0) {
        VELK_LOG_V(kTag, Fmt("discharge bat_w[%s]:%f += adjust:%f", dischargeBattery.c_str(),
                             state_.bat_w[dischargeBattery], dischargeAdjust));
        state_.bat_w[dischargeBattery] += dischargeAdjust;
      }
      break;
    }
  }

  trail += "[->33]";
  values_.old = state_.battery_control_value;
  // Mean power per eligible battery in percent of its rated output, to one decimal: 2300 W over 3
  // at 10000 W rated gives 7.7. The single adjustment above is not in it.
  state_.battery_control_value =
      rated != 0.0 ? std::round(state_.batt_w / count / rated * 100.0 * 10.0) / 10.0 : 0.0;
  trail += "[->34]";
  VELK_LOG_D(kTag, "battery ctrl val:" + Num(state_.battery_control_value));

  for (const auto& entry : state_.bat_w) {
    const std::string& id = entry.first;
    const double kw = std::round(entry.second / 1000.0 * 10.0) / 10.0;
    auto scaleIt = values_.scale.find(id);
    const int32_t scale = scaleIt != values_.scale.end() ? scaleIt->second : 0;
    double value = std::round(UnitUtility::ScaleDown(-scale, kw));
    auto registers = values_.register_limits.find(id);
    if (registers != values_.register_limits.end()) {
      // The limits are in register units, so they apply after scaling. values_.batt_w below keeps
      // the watts from before this limit.
      value = std::max(value, static_cast<double>(registers->second.first));
      value = std::min(value, static_cast<double>(registers->second.second));
    }
    state_.device_values[id] = value;
    values_.batt_w[id] = entry.second;
  }
  RenewPendingBattText();
  state_.battery_retry_count = 1;
  ChannelDoor::Get().SetBatteryLimitOn(state_.device_values);
  // Starts the wait that BatteryStepTrigger checks before it allows an early step.
  counters_.after_send = 0;
  end();
}

}  // namespace velk
