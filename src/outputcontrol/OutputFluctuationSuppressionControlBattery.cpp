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
const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;
}  // namespace

using ofs_format::Fmt;
using ofs_format::Num;

void OutputFluctuationSuppressionControl::SetBatteryControlValue(double value) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  battery_control_value_ = value;
  values_.old = value;
}

void OutputFluctuationSuppressionControl::BatteryStepTrigger(double powerVal) {
  bool due = counters_.battery_tick >= calc_.time_calculate_battery_ticks;
  if (counters_.after_send >= 0 && counters_.after_send >= calc_.bat_send_after_ticks) {
    const double diff = calc_.pcs_capacity_w * pvpcs_rated_output_threshold_;
    const double gap = std::fabs(p_th_ - powerVal);
    if (gap > diff) {
      VELK_LOG_V(kTag,
                 Fmt("condition met (after_send_count_:%d >= max:%d), (p_th_:%f - "
                     "power_val_:%f) -> (abs:%f > diff:%f)",
                     counters_.after_send, calc_.bat_send_after_ticks, p_th_, powerVal, gap, diff));
      due = true;
    }
  }
  if (!due) return;
  x_t1_ = x_t_;
  x_t_ = powerVal;
  ProcControlChargeDischarge();
  counters_.battery_tick = 0;
}

void OutputFluctuationSuppressionControl::ProcControlChargeDischarge() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "Control charge discharge proc start. old:" + Fmt("%f", values_.old));
  std::string trail;
  auto end = [&] { VELK_LOG_V(kTag, "Control charge discharge proc:" + trail); };
  if (stop_state_ || inactive_) {
    end();
    return;
  }
  trail += "[01]";
  // The reply threads may change the SOC values while the step runs: it works on copies.
  const std::map<std::string, double> soc = values_.soc;
  const std::vector<std::pair<double, std::string>> order = values_.soc_order;
  p_th_old_ = p_th_;
  if (reseed_bits_ & 1) {
    VELK_LOG_V(kTag, Fmt("%s power_val_:%f -> p_th_old_:%f", "ProcControlChargeDischarge", x_t_,
                         p_th_old_));
    p_th_old_ = x_t_;
    reseed_bits_ &= ~1;
  }

  const double rated = static_cast<double>(calc_.battery_rated_output_w);
  const double pcs = calc_.pcs_capacity_w;
  if (counters_.threshold_tick < calc_.time_threshold_renew_ticks) {
    trail += "[->02]";
    p_th_ = p_th_old_;
  } else {
    counters_.threshold_tick = 0;
    trail += "[->BATT_CHK]";
    const double level = lev_cd_cont_;
    const double socT = values_.soc_t;
    const double x = x_t_;
    const double old = values_.old;
    const double sign = old > 0.0 ? 1.0 : (old < 0.0 ? -1.0 : 0.0);
    const double ratedKw = rated / 1000.0;
    const double invMarge = ratedKw != 0.0 ? sys_.inv_marge_ / ratedKw * 100.0 : 0.0;
    const double invMargeNight = ratedKw != 0.0 ? sys_.inv_marge_night_ / ratedKw * 100.0 : 0.0;
    const double powerMinTarget = sys_.power_min_target_value_ * 1000.0;
    const double pvpcsPower = sys_.pvpcs_power_value_ * 1000.0;
    const double gridMin = sys_.grid_min_power_value_ * 1000.0;
    const double pPv = values_.p_pv;
    if (values_.all_stop) {
      lev_cd_ = level;
    } else if (trail += "[->03]", old > invMarge) {
      lev_cd_ = -level;
    } else if (trail += "[->04]", old < -invMarge) {
      lev_cd_ = level;
    } else if (trail += "[->05]", socT > sys_.ofs_max_rate_) {
      lev_cd_ = level;
    } else if (trail += "[->06]", x < powerMinTarget && (trail += "[->07]", pPv > pvpcsPower)) {
      trail += "[->08]";
      if (x < calc_.rev_co) {
        low_power_ticks_ += counters_.battery_tick;
        trail += "[->09]";
        if (low_power_ticks_ > sys_.bat_stop_time_ * 1000 / 100) {
          // The plant stays below its lower bound with PV generating: stop it.
          StopPvPcsBattery();
          end();
          return;
        }
      } else {
        low_power_ticks_ = 0;
      }
      lev_cd_ = level;
    } else if (trail += "[->10]",
               socT < sys_.ofs_threshold_min_rate_ && (trail += "[->11]", pPv < pvpcsPower)) {
      lev_cd_ = -sign * level;
    } else if (trail += "[->12]", socT < sys_.ofs_min_rate_) {
      lev_cd_ = -level;
    } else if (trail += "[->13]",
               socT > sys_.ofs_threshold_maxrate_ && (trail += "[->14]", pPv > pvpcsPower)) {
      lev_cd_ = -sign * level;
    } else if (trail += "[->15]", pPv >= pvpcsPower) {
      trail += "[->19]";
      lev_cd_ = -level;
    } else if (trail += "[->16]", values_.p_grid > gridMin) {
      trail += "[->17]";
      lev_cd_ = battery_control_value_ <= invMargeNight ? 0.1 : 0.0;
    } else if (trail += "[->18]", x < pvpcsPower) {
      lev_cd_ = -sign * level;
    } else {
      trail += "[->19]";
      lev_cd_ = -level;
    }
    trail += "[->20]";
    const double renew = calc_.time_threshold_renew_ticks;
    p_th_ = p_th_old_ + lev_cd_ * (pcs * sys_.cof_spec_ / 100.0 / 60.0 * (renew * 10.0 / 100.0));
    VELK_LOG_V(kTag, Fmt("CHG 20 p_th(t):%f = p_th_old_:%f + lev_cd_:%f * (total_pcs_capacity_:%f "
                         "* cof_spec_:%f / 60 * (time_threshold_renew:%f * 10)), min:%s, max:%s",
                         p_th_, p_th_old_, lev_cd_, pcs, sys_.cof_spec_, renew,
                         Num(calc_.rev_co).c_str(), Num(calc_.total_pcs_battery_capacity).c_str()));
    if (p_th_ < calc_.rev_co) {
      p_th_ = calc_.rev_co;
    } else if (p_th_ > calc_.total_pcs_battery_capacity) {
      p_th_ = calc_.total_pcs_battery_capacity;
    }
  }

  trail += "[->21]";
  e_ = p_th_ - x_t_;
  sume_ += e_;
  e1_ = p_th_old_ - x_t1_;
  batt_w_old_ = batt_w_;
  if (reseed_bits_ & 2) {
    VELK_LOG_V(kTag, Fmt("%s p_batt_:%f -> batt_w_old_:%f", "ProcControlChargeDischarge",
                         values_.p_batt, batt_w_old_));
    batt_w_old_ = values_.p_batt;
    reseed_bits_ &= ~2;
  }
  if (reseed_bits_ & 4) {
    VELK_LOG_V(kTag, Fmt("%s e1:0 -> e1:%f", "ProcControlChargeDischarge", e1_));
    e1_ = 0.0;
    reseed_bits_ &= ~4;
  }
  batt_w_ = batt_w_old_ + kp_ * e_ + ki_ * sume_ + kd_ * (e_ - e1_);
  VELK_LOG_V(kTag,
             Fmt("CHG 21 batt_w:%s = old:%f +  kp:%f * e:%f + ki:%f * sume:%f + kd:%f * (e:%f - "
                 "e1:%f)",
                 Num(batt_w_).c_str(), batt_w_old_, kp_, e_, ki_, sume_, kd_, e_, e1_));
  if (saved_c_ > 0.0) {
    batt_w_ += saved_c_;
    VELK_LOG_V(kTag, Fmt("CHG 21 update batt_w:%f += C:%f", batt_w_, saved_c_));
    saved_c_ = 0.0;
  }

  const double n = static_cast<double>(battery_ids_.size());
  const double lower = calc_.battery_threshold_w * n;
  const double upper =
      static_cast<double>(calc_.total_battery_rated_w) - calc_.battery_adjustment_w * n;
  double chargeAdjust = 0.0;
  double dischargeAdjust = 0.0;
  const double magnitude = std::fabs(batt_w_);
  if (lower <= magnitude && magnitude <= upper) {
    if (batt_w_ < 0.0) {
      chargeAdjust = -calc_.battery_adjustment_w;
    } else {
      dischargeAdjust = calc_.battery_adjustment_w;
    }
    VELK_LOG_V(kTag, Fmt("CHG 21 battery threshold min:%f <= bat:%f <= max:%f, adjust charge:%f, "
                         "discharge:%f",
                         lower, batt_w_, upper, chargeAdjust, dischargeAdjust));
  }

  trail += "[->22]";
  eligible_.clear();
  eligible_count_ = 0;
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
    if (batt_w_ >= 0.0) {
      trail += "[->25]";
      auto limit = values_.soc_min.find(id);
      ok = drive && limit != values_.soc_min.end() && batterySoc > limit->second;
    } else {
      trail += "[->26]";
      auto limit = values_.soc_max.find(id);
      ok = drive && limit != values_.soc_max.end() && batterySoc < limit->second;
    }
    if (ok) {
      ++eligible_count_;
      eligible_.push_back(id);
      auto power = values_.power_limits.find(id);
      if (power != values_.power_limits.end()) {
        minSum += power->second.first;
        maxSum += power->second.second;
      }
    } else {
      bat_w_[id] = 0.0;
    }
  }
  trail += "[->27][->28]";
  batt_w_ = std::min(std::max(batt_w_, minSum), maxSum);
  if (eligible_count_ == 0) {
    end();
    return;
  }

  const double count = static_cast<double>(eligible_count_);
  const double u = batt_w_ * 10.0 / 1000.0;
  const double q = std::floor(u / count);
  double r = u - count * q;
  trail += "[->29]";
  if (control_calculation_switching_ == 1) {
    r = std::floor(r);
    VELK_LOG_V(kTag, Fmt("CHG 29 q:%s, mod(floor):%s", Num(q).c_str(), Num(r).c_str()));
    if (p_th_ >= x_t_) r += 1.0;
  } else {
    r = std::round(r);
    VELK_LOG_V(kTag, Fmt("CHG 29 q:%s, mod(round):%s", Num(q).c_str(), Num(r).c_str()));
  }

  const std::set<std::string> eligibleSet(eligible_.begin(), eligible_.end());
  int k = 0;
  std::string chargeBattery;
  std::string dischargeBattery;
  for (const auto& entry : order) {
    trail += "[->30]";
    if (eligibleSet.count(entry.second) == 0) continue;
    trail += "[->31]";
    const std::string& id = entry.second;
    bat_w_[id] = (k > count - r - 1.0 ? (q + 1.0) : q) / 10.0 * 1000.0;
    if (chargeBattery.empty()) chargeBattery = id;
    dischargeBattery = id;
    trail += "[->32]";
    ++k;
    if (k == eligible_count_) {
      if (chargeAdjust != 0.0 && bat_w_.count(chargeBattery) != 0) {
        VELK_LOG_V(kTag, Fmt("charge bat_w[%s]:%f += adjust:%f", chargeBattery.c_str(),
                             bat_w_[chargeBattery], chargeAdjust));
        bat_w_[chargeBattery] += chargeAdjust;
      }
      if (dischargeAdjust != 0.0 && bat_w_.count(dischargeBattery) != 0) {
        VELK_LOG_V(kTag, Fmt("discharge bat_w[%s]:%f += adjust:%f", dischargeBattery.c_str(),
                             bat_w_[dischargeBattery], dischargeAdjust));
        bat_w_[dischargeBattery] += dischargeAdjust;
      }
      break;
    }
  }

  trail += "[->33]";
  values_.old = battery_control_value_;
  battery_control_value_ =
      rated != 0.0 ? std::round(batt_w_ / count / rated * 100.0 * 10.0) / 10.0 : 0.0;
  trail += "[->34]";
  VELK_LOG_D(kTag, "battery ctrl val:" + Num(battery_control_value_));

  for (const auto& entry : bat_w_) {
    const std::string& id = entry.first;
    const double kw = std::round(entry.second / 1000.0 * 10.0) / 10.0;
    auto scaleIt = values_.scale.find(id);
    const int32_t scale = scaleIt != values_.scale.end() ? scaleIt->second : 0;
    double value = std::round(UnitUtility::ScaleDown(-scale, kw));
    auto registers = values_.register_limits.find(id);
    if (registers != values_.register_limits.end()) {
      value = std::max(value, static_cast<double>(registers->second.first));
      value = std::min(value, static_cast<double>(registers->second.second));
    }
    device_values_[id] = value;
    values_.batt_w[id] = entry.second;
  }
  RenewPendingBattText();
  battery_retry_count_ = 1;
  ChannelDoor::Get().SetBatteryLimitOn(device_values_);
  counters_.after_send = 0;
  end();
}

}  // namespace velk
