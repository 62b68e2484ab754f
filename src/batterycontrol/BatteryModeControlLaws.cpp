// The control laws of the battery modes: what each tick does with the PV-PCS and, once per
// battery control interval, with the batteries.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/LoggerLog.h"
#include "devicedef/ChannelDoor.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

namespace {

using ofs_format::Fmt;

const char kTag[] = "BMCtl";
// Key of the one map entry sent when a single PV rate applies in CHG, GCH and DIS; OUT sends one
// entry per key of pv_pcs_keys_ instead.
const char kAllPcsKey[] = "0000";
// Sentinel a PV law returns for "nothing to decide on this tick". It lies outside the 0 to 100
// range the laws step and clamp to, so ControlRates can tell it from a real rate of 0.
constexpr double kNoRate = -1.0;

double Clamp(double value, double low, double high) { return std::min(high, std::max(low, value)); }

}  // namespace

// The laws take their SOC bounds and power from here without a null check: until the schedule has
// supplied a row, the defaults of TimeSettingRow apply (power 50, max 75, min 25).
const BatteryModeControl::TimeSettingRow& BatteryModeControl::Row() const {
  return current_row_ != nullptr ? *current_row_ : default_row_;
}

// Counts every registered battery, also those a law leaves out because of their SOC: three
// batteries of 50 give 150. It is 0 without batteries, so a caller that divides by it must test
// for that.
double BatteryModeControl::Capacity() const {
  return static_cast<double>(std::atomic_load(&batteries_)->size()) *
         settings_.battery_rated_output;
}

// Works in a fixed order: first the driven control of FCR, OFS or SCA, then the PV law and its
// send, then the battery law once its interval has passed. The PV step comes before the battery
// step because it can set off the stop state that the battery laws look at.
void BatteryModeControl::ControlRates(Poco::Timer& timer) {
  const int mode = current_mode_;
  // The controls this tick drives with its own analog value. Their sends report back through
  // UpdateBatteryControlRate on this thread while the control lock is held; it takes no lock.
  if (mode == kBatteryModeFcr) {
    FrequencyContainmentReserveControl::GetInstance()->OnTimer100msWithAnalog(timer, raw_analog_);
  } else if (mode == kBatteryModeOfs) {
    OutputFluctuationSuppressionControl::GetInstance()->OnTimer100msWithAnalog(raw_analog_);
  } else if (mode == kBatteryModeSca) {
    if (const auto analog = DrivenAnalogControl()) {
      // The skip count is floored at 0, so the control is not handed a negative number of missed
      // periods. The literal is 0L because std::max needs both arguments to be of the same type,
      // and skipped() returns long.
      analog->ControlTickWithAnalog(raw_analog_, std::max(0L, timer.skipped()));
    } else {
      LoggerLog::E(kTag, "ControlRates analog_control_ is null");
    }
  }

  // Taken before the PV law runs, because CountOvertime inside it may call CreateStopStateFile.
  // Comparing the two values afterwards shows whether the stop began on this very tick.
  const bool stoppedBefore = stop_state_;
  double pv = kNoRate;
  switch (mode) {
    case kBatteryModeChg:
      pv = ControlPvPcsForCharge("ControlPvPcsForCharge");
      break;
    case kBatteryModeGch:
      pv = ControlPvPcsForCharge("ControlPvPcsForGridCharge");
      break;
    case kBatteryModeDis:
      pv = ControlPvPcsForDischarge();
      break;
    case kBatteryModeOut:
      pv = ControlPvPcsForPowerOutage();
      break;
    default:
      break;
  }
  // Power overtime has just stopped control: the batteries get their zero on this same tick.
  if (!stoppedBefore && stop_state_ &&
      (mode == kBatteryModeChg || mode == kBatteryModeDis || mode == kBatteryModeGch)) {
    // Puts the counter at the edge of the interval, so the increment below exceeds it: with 50
    // ticks it becomes 51 > 50 and the battery law runs now instead of up to an interval later.
    battery_tick_count_ = settings_.interval_ticks;
  }

  ChannelDoor& door = ChannelDoor::Get();
  if (pv != kNoRate) {
    // An unchanged rate is not sent again on each 100 ms tick; a mode change, a different rate or
    // a fresh measurement lets it through.
    if (mode_changed_ || pv != last_pv_rate_ || new_purchased_power_ || new_soc_in_out_) {
      RateMap rates;
      if (mode == kBatteryModeOut) {
        for (const std::string& key : pv_pcs_keys_) rates[key] = pv;
      } else {
        rates[kAllPcsKey] = pv;
      }
      door.SetPcsLimitOn(rates);
      OCHistoryDatabase::GetInstance()->SetRate(static_cast<int32_t>(std::lround(pv)));
    }
    // The next step of the PV laws starts from this value. The flags are cleared here, and not
    // when a law returns kNoRate, so a measurement that no law has used yet stays pending, while
    // one that was used moves the rate by a single step.
    last_pv_rate_ = pv;
    new_purchased_power_ = false;
    new_soc_in_out_ = false;
  }

  RateMap commands;
  // The comparison is strict: with 50 ticks the law runs on the 51st tick after the last reset.
  // The counter is also reset in modes without a battery law, whose command map stays empty and
  // sends nothing.
  if (++battery_tick_count_ > settings_.interval_ticks) {
    switch (mode) {
      case kBatteryModeFix:
        commands = ControlBatteryForFixed();
        break;
      case kBatteryModeSca:
        commands = ControlBatteryForSelfConsumption();
        break;
      case kBatteryModeChg:
        commands = ControlBatteryForCharge(false);
        break;
      case kBatteryModeGch:
        commands = ControlBatteryForCharge(true);
        break;
      case kBatteryModeDis:
        commands = ControlBatteryForDischarge();
        break;
      default:
        break;
    }
    battery_tick_count_ = 0;
  }
  if (!commands.empty()) {
    door.SetBatteryLimitOnBat(commands);
    battery_tick_count_ = 0;
  }
}

// Gives the scheduled value the sale is compared with. Callers must look at present first: when it
// is false the returned number may be -1 or not finite and is fit for logging only.
double BatteryModeControl::Indication(bool* present) {
  OutputControlManager* oc = OutputControlManager::GetInstance();
  *present = false;
  if (!oc->IsReverseFlowMode()) return -1.0;
  // A value of exactly -1.0 counts as no indication, just like NaN or infinity.
  const double indication = oc->GetScheduleValue(true);
  *present = std::isfinite(indication) && indication != -1.0;
  return indication;
}

// Detects a sale that stays above the indication by more than five_percent_. It has to be called
// on every tick, since it counts ticks and not measurements; one tick within the margin starts the
// count again.
bool BatteryModeControl::CountOvertime(const char* name, const char* saleName, double sale,
                                       double indication) {
  if (sale - indication > five_percent_) {
    ++overtime_count_;
    VELK_LOG_V(kTag, Fmt("%s %s:%f, ind:%f, 5%%:%f ab_cnt:%d", name, saleName, sale, indication,
                         five_percent_, overtime_count_));
  } else {
    overtime_count_ = 0;
  }
  // With 3000 ticks the limit trips on the 3001st tick in a row, about five minutes at 100 ms. The
  // count then returns to 0, so true is reported once and a further report needs another full run.
  if (overtime_count_ <= settings_.overtime_ticks) return false;
  VELK_LOG_V(kTag,
             Fmt("%s (%s:%f - ind:%f) > capa5:%f, timeover %d > %d rate:%f", name, saleName, sale,
                 indication, five_percent_, overtime_count_, settings_.overtime_ticks, 0.0));
  overtime_count_ = 0;
  CreateStopStateFile();
  return true;
}

// Steers PV so that the sold power follows the indication, by one step of dec or inc per new
// measurement. With sale 30, indication 20, last rate 50 and dec 3 the result is 47; when both are
// equal the old rate is returned.
double BatteryModeControl::ControlPvPcsForCharge(const char* name) {
  bool present = false;
  const double indication = Indication(&present);
  // Without an indication there is nothing to hold the sale to, so PV runs at full rate and the
  // overtime count is left as it is.
  if (!present) return 100.0;
  // Purchased power is negative while power is sold, so the sign is turned to make a sale
  // positive.
  const double sale = -purchased_power_;
  // Must stay ahead of the check for a new measurement: the overtime count has to advance on ticks
  // that bring no new value too.
  if (CountOvertime(name, "sale", sale, indication)) return 0.0;
  // Without this the rate would move by a step every 100 ms on the same old measurement and
  // overshoot before the effect of the last step is seen.
  if (!new_purchased_power_) return kNoRate;
  const double last = last_pv_rate_;
  const double d = sale - indication;
  double rate = last;
  if (d > 0) {
    rate = std::max(0.0, last - settings_.dec);
    VELK_LOG_V(kTag, Fmt("%s sale:%f > ind:%f max(0, old:%f - dec:%f) pv:%f", name, sale,
                         indication, last, settings_.dec, rate));
  } else if (d < 0) {
    rate = std::min(100.0, last + settings_.inc);
    VELK_LOG_V(kTag, Fmt("%s sale:%f < ind:%f min(100, old:%f + inc:%f) pv:%f", name, sale,
                         indication, last, settings_.inc, rate));
  } else {
    VELK_LOG_V(kTag, Fmt("%s sale:%f = ind:%f old pv:%f", name, sale, indication, last));
  }
  return rate;
}

// Gives the batteries precedence over PV: PV is held at 0 while a battery can still discharge, and
// comes back once none can. With an indication the rate then comes from the output control's
// reverse flow calculation, otherwise it climbs by inc up to 100.
double BatteryModeControl::ControlPvPcsForDischarge() {
  const char* name = "ControlPvPcsForDischarge";
  const TimeSettingRow& row = Row();
  bool canDischarge = false;
  std::string batteries;
  for (const auto& entry : socs_) {
    // One battery above the row's min is enough to keep PV at 0. A SOC equal to min counts as
    // empty, as in ControlBatteryForDischarge, so both laws agree on the boundary. With no SOC
    // received yet, nothing can discharge and PV may run.
    if (entry.second <= row.min) continue;
    canDischarge = true;
    batteries += Fmt("meas:%f > min:%f, ", entry.second, row.min);
  }
  bool present = false;
  const double indication = Indication(&present);
  const double last = last_pv_rate_;
  if (present) {
    if (CountOvertime(name, "purchased", -purchased_power_, indication)) return 0.0;
    if (!new_purchased_power_) return kNoRate;
    if (canDischarge) {
      VELK_LOG_V(kTag, Fmt("%s pv:%f, bat:%s", name, 0.0, batteries.c_str()));
      return 0.0;
    }
    // The last rate is cut to a whole number for this call, so 47.9 goes in as 47.
    const double rate =
        OutputControlManager::GetInstance()->CalcOutputControlReverseCurrentFlowRate(
            static_cast<int>(last), indication, purchased_power_);
    VELK_LOG_V(kTag, Fmt("%s meas:%f <= min:%f SurplusWithReverse pv:%f", name, average_soc_,
                         row.min, rate));
    return rate;
  }
  if (!new_purchased_power_) return kNoRate;
  if (canDischarge) {
    VELK_LOG_V(kTag, Fmt("%s pv:%f, bat:%s", name, 0.0, batteries.c_str()));
    return 0.0;
  }
  const double rate = std::min(100.0, last + settings_.inc);
  VELK_LOG_V(kTag, Fmt("%s min(100, old:%f + inc:%f) pv:%f", name, last, settings_.inc, rate));
  return rate;
}

// Keeps the batteries from overfilling in an outage, with a hysteresis. PV falls as the SOC nears
// the row's max and is 0 from there on; after reaching 0 it stays off until the SOC has dropped
// below pv_restart_soc.
double BatteryModeControl::ControlPvPcsForPowerOutage() {
  const char* name = "ControlPvPcsForPowerOutage";
  // The law steps by SOC measurement, not by tick; a mode change also runs it once so that the
  // mode starts with a rate. The same two flags make ControlRates send whatever rate is returned
  // here.
  if (!mode_changed_ && !new_soc_in_out_) return kNoRate;
  const TimeSettingRow& row = Row();
  const double soc = average_soc_;
  const double stop = settings_.pv_stop_soc;
  const double restart = settings_.pv_restart_soc;
  const double dec = settings_.dec;
  const double last = last_pv_rate_;
  if (row.max <= soc) {
    VELK_LOG_V(kTag, Fmt("%s max:%f <= meas:%f pv:%f", name, row.max, soc, 0.0));
    return 0.0;
  }
  if (last != 0) {
    if (soc >= stop) {
      // A line from 100 % at the stop SOC to 0 % at the row max: the step dec cancels out of
      // it, and a step of 0 leaves no line, only 0 %. Here row max > soc >= stop.
      const double span = (row.max - stop) * dec / 100.0;
      // With row max 75 and stop 70, a SOC of 72 gives 100 - 100 * 2 / 5 = 60. The result depends
      // on the SOC alone and not on the last rate, so it may jump in one go.
      const double rate =
          dec == 0 ? 0.0 : std::max(0.0, 100.0 - 100.0 * (soc - stop) / (row.max - stop));
      VELK_LOG_V(kTag, Fmt("%s max(0, 100-(dec:%f *(meas:%f - stop:%f) / dw_rate:%f) pv:%f", name,
                           dec, soc, stop, span, rate));
      return rate;
    }
    const double rate = std::min(100.0, last + settings_.inc);
    VELK_LOG_V(kTag, Fmt("%s min(100, old:%f + inc:%f) pv:%f", name, last, settings_.inc, rate));
    return rate;
  }
  // PV was off. A first step from 0, such as 0 + 3 = 3, makes the last rate nonzero, and the
  // branch above takes over from the next measurement on.
  if (restart > soc) {
    const double rate = std::min(100.0, last + settings_.inc);
    VELK_LOG_V(kTag,
               Fmt("%s old=0 min(100, old:%f + inc:%f) pv:%f", name, last, settings_.inc, rate));
    return rate;
  }
  // Between the restart SOC and the row's max PV stays off; otherwise it would switch on and off
  // around a single threshold.
  return 0.0;
}

// ---- Battery laws ----

double BatteryModeControl::CommandOf(const BatteryInfo& battery, double rate) {
  // The sign of the rate picks the limit: negative rates charge and scale min, the others scale
  // max. With min -500 and max 500, a rate of -40 gives -500 * -40 / -100 = -200 and a rate of 40
  // gives 200. Results are rounded to whole device units.
  return rate < 0 ? std::round(battery.min * rate / -100.0)
                  : std::round(battery.max * rate / 100.0);
}

// Sends the same percentage to every registered battery, each converted with its own limits. An
// entry without battery data gets 0.
BatteryModeControl::RateMap BatteryModeControl::SetBatteryControlRate(const char* name,
                                                                      double rate) {
  const double clamped = Clamp(rate, -100.0, 100.0);
  RateMap commands;
  for (const auto& [key, battery] : *std::atomic_load(&batteries_)) {
    commands[key] = battery ? CommandOf(*battery, clamped) : 0.0;
  }
  VELK_LOG_V(kTag, Fmt("%s rate:%f", name, clamped));
  return commands;
}

BatteryModeControl::RateMap BatteryModeControl::SetBatteryControlRate(const char* name,
                                                                      const RateMap& rates) {
  const std::shared_ptr<const BatteryMap> batteries = std::atomic_load(&batteries_);
  RateMap commands;
  // Every registered battery starts at 0, so one that the law gave no rate is told to stop instead
  // of keeping its previous command. Unknown keys are logged and left out of the commands.
  for (const auto& entry : *batteries) commands[entry.first] = 0.0;
  for (const auto& [key, rate] : rates) {
    const auto found = batteries->find(key);
    if (found == batteries->end()) {
      LoggerLog::E(kTag, Fmt("%s unknown battery id:%s", name, key.c_str()));
      continue;
    }
    if (!found->second) {
      LoggerLog::E(kTag, Fmt("%s null battery_info id:%s", name, key.c_str()));
      continue;
    }
    const double clamped = Clamp(rate, -100.0, 100.0);
    commands[key] = CommandOf(*found->second, clamped);
    VELK_LOG_V(kTag, Fmt("%s [%s]rate:%f", name, key.c_str(), clamped));
  }
  return commands;
}

// Spreads the row's power evenly over the batteries whose SOC lies within min and max, both bounds
// included; the others get 0.
BatteryModeControl::RateMap BatteryModeControl::ControlBatteryForFixed() {
  const char* name = "ControlBatteryForFixed";
  const TimeSettingRow& row = Row();
  const int out = settings_.battery_rated_output;
  RateMap rates;
  std::vector<std::string> active;
  for (const auto& [key, soc] : socs_) {
    if (soc < row.min) {
      rates[key] = 0.0;
      VELK_LOG_V(kTag,
                 Fmt("%s [%s] meas:%f < min:%f rate:%f", name, key.c_str(), soc, row.min, 0.0));
    } else if (soc > row.max) {
      rates[key] = 0.0;
      VELK_LOG_V(kTag,
                 Fmt("%s [%s] max:%f < meas:%f rate:%f", name, key.c_str(), row.max, soc, 0.0));
    } else {
      active.push_back(key);
    }
  }
  // The share grows as batteries drop out: 50 kW over two batteries of 50 is 50 % each, over one
  // it is 100 %. With no active battery or a rated output of 0 the rate is 0 instead of a division
  // by zero.
  const double x = static_cast<double>(active.size()) * out;
  const double rate = x == 0 ? 0.0 : Clamp(row.power / x * 100.0, -100.0, 100.0);
  for (const std::string& key : active) {
    rates[key] = rate;
    VELK_LOG_V(kTag, Fmt("%s [%s] rate:%f min(100, max(-100, pow_kw:%d/(size:%d*out:%d*100)))",
                         name, key.c_str(), rate, row.power, static_cast<int>(active.size()), out));
  }
  return SetBatteryControlRate(name, rates);
}

// Finds one rate for all batteries; the first matching source wins: an active UPR, a scheduled
// instruction, an analog value out of range, then the purchase power against the two thresholds.
// Positive rates discharge, negative ones charge. When nothing applies, the last rate holds.
BatteryModeControl::RateMap BatteryModeControl::ControlBatteryForSelfConsumption() {
  const char* name = "ControlBatteryForSelfConsumption";
  const Settings& s = settings_;
  const double old = last_battery_rate_;
  const double cap = Capacity();
  const auto analog = SelfConsumptionControl::GetInstance()->GetAnalogControl();
  double instructed = 0.0;
  double rate = old;
  // UPR cuts off discharge only: a battery rate already below 0 goes on to the other branches and
  // may keep charging.
  if (analog != nullptr && analog->IsUprActive() && old >= 0) {
    rate = 0.0;
    VELK_LOG_V(kTag, Fmt("%s upr on, old:%f rate:%f", name, old, rate));
  } else if (ScheduledPowerAt(time_, &instructed)) {
    // An instruction sets the rate directly, without steps: 75 kW over three batteries of 50 is 50
    // %. SetBatteryControlRate limits it to -100 to 100.
    rate = cap == 0 ? 0.0 : instructed / cap * 100.0;
    VELK_LOG_V(kTag, Fmt("%s ind:%f / (%d * out:%d) * 100 rate:%f", name, instructed,
                         static_cast<int>(std::atomic_load(&batteries_)->size()),
                         s.battery_rated_output, rate));
  } else if (raw_analog_ < s.analog_lower_limit || raw_analog_ > s.analog_upper_limit) {
    // A reading outside the limits is not used as a power value; the batteries go to 0 at once.
    rate = 0.0;
    VELK_LOG_V(kTag, Fmt("%s analog (%d<%d)||(%d<%d) rate:%f", name, raw_analog_,
                         s.analog_lower_limit, s.analog_upper_limit, raw_analog_, rate));
  } else if (analog != nullptr) {
    // The purchase power of this tick's value, in kW as the thresholds.
    const double power = analog->AnalogToPower(raw_analog_) / 1000.0;
    const int discharge = s.discharge_threshold;
    const int charge = s.charge_threshold;
    if (!std::isfinite(power)) {
      // A power line without a slope gives no power: the rate holds.
    } else if (power > discharge) {
      rate = std::min(100.0, old + s.raise);
      VELK_LOG_V(kTag, Fmt("%s pow:%f > dis_th:%d min(100, old:%f + dis:%d) rate:%f", name, power,
                           discharge, old, s.raise, rate));
    } else if (power > charge) {
      // Between the thresholds the rate goes back towards 0.
      if (old > 0) {
        // Stops at 0 rather than crossing it: an old rate of 2 lowered by 3 gives 0, not -1, so
        // this band does not turn a discharge into a charge. The branch for negative rates mirrors
        // this.
        rate = std::max(0.0, old - s.lowering);
        VELK_LOG_V(kTag, Fmt("%s pow:%f > chg_th:%d max(0, old:%f - chg:%d) rate:%f", name, power,
                             charge, old, s.lowering, rate));
      } else if (old < 0) {
        rate = std::min(0.0, old + s.raise);
        VELK_LOG_V(kTag, Fmt("%s pow:%f > chg_th:%d min(0, old:%f + dis:%d) rate:%f", name, power,
                             charge, old, s.raise, rate));
      } else {
        rate = 0.0;
      }
    } else if (power < charge) {
      // Below the charge threshold the rate steps down through 0 into charging, to -100 at the
      // lowest. A power exactly on the threshold matches no branch and leaves the rate alone.
      rate = std::max(-100.0, old - s.lowering);
      VELK_LOG_V(kTag, Fmt("%s chg_th:%d > pow:%f min(0, old:%f - chg:%d) rate:%f", name, charge,
                           power, old, s.lowering, rate));
    }
  }
  return SetBatteryControlRate(name, rate);
}

// Charges from PV power, or in grid mode with the full capacity while the average SOC is below the
// row's min. Registered batteries without a SOC, or above the row's max, stay at 0.
BatteryModeControl::RateMap BatteryModeControl::ControlBatteryForCharge(bool fromGrid) {
  const char* name = fromGrid ? "ControlBatteryForGridCharge" : "ControlBatteryForCharge";
  const std::shared_ptr<const BatteryMap> batteries = std::atomic_load(&batteries_);
  const TimeSettingRow& row = Row();
  const int out = settings_.battery_rated_output;
  RateMap rates;
  for (const auto& entry : *batteries) rates[entry.first] = 0.0;
  if (stop_state_) {
    if (fromGrid) {
      VELK_LOG_V(kTag, Fmt("%s timeover rate:%f", name, 0.0));
    } else {
      VELK_LOG_V(kTag, std::string(name) + " timeover rate:0.0");
    }
    return SetBatteryControlRate(name, rates);
  }
  std::vector<std::string> active;
  for (const auto& [key, soc] : socs_) {
    // A SOC may exist for a key that is not registered; skipping it keeps the at() lookup below
    // from throwing.
    if (batteries->count(key) == 0) continue;
    if (soc > row.max) {
      VELK_LOG_V(kTag, Fmt("%s [%s] max:%f[kW] < meas:%f[kW] rate:%f", name, key.c_str(), row.max,
                           soc, 0.0));
    } else {
      active.push_back(key);
    }
  }
  if (!active.empty()) {
    const double cap = Capacity();
    const double limit = fromGrid && average_soc_ < row.min ? cap : std::min(pv_generation_, cap);
    const double divisor = static_cast<double>(active.size()) * out;
    // The whole limit is divided over the active batteries alone. With PV 60 and two active
    // batteries of 50 the target is -60 %; with one active it is -120 %, which the next step
    // limits to -100.
    const double target = divisor == 0 ? 0.0 : -limit / divisor * 100.0;
    for (const std::string& key : active) {
      const auto& battery = batteries->at(key);
      const double old = battery ? battery->rate.load() : 0.0;
      // The larger value is the weaker charge, so charging builds up by steps but eases off at
      // once: target -60 and old -30 give -33 with a step of 3, while target -20 and old -60 give
      // -20.
      const double rate = std::max(-100.0, std::max(target, old - settings_.lowering));
      rates[key] = rate;
      VELK_LOG_V(kTag, Fmt("%s [%s] meas:%f[kW] <= max:%f[kW] max(limit:%f/(num:%d*rate:%d)*100 "
                           ", old:%f - chg:%d) rate:%f",
                           name, key.c_str(), socs_.at(key), row.max, limit,
                           static_cast<int>(active.size()), out, old, settings_.lowering, rate));
    }
  }
  return SetBatteryControlRate(name, rates);
}

// Steers discharge so that the sale follows the indication. It does not wait for a new power
// measurement as the PV law does; the battery interval sets its pace.
BatteryModeControl::RateMap BatteryModeControl::ControlBatteryForDischarge() {
  const char* name = "ControlBatteryForDischarge";
  const std::shared_ptr<const BatteryMap> batteries = std::atomic_load(&batteries_);
  const TimeSettingRow& row = Row();
  RateMap rates;
  // Starting from the last sent rates lets a battery without a SOC value keep its rate; from an
  // empty map SetBatteryControlRate would set it to 0.
  for (const auto& [key, battery] : *batteries) rates[key] = battery ? battery->rate.load() : 0.0;
  if (stop_state_) {
    for (auto& entry : rates) entry.second = 0.0;
    VELK_LOG_V(kTag, std::string(name) + " timeover rate:0.0");
    return SetBatteryControlRate(name, rates);
  }
  bool present = false;
  const double indication = Indication(&present);
  const double sale = -purchased_power_;
  for (const auto& [key, soc] : socs_) {
    const auto found = batteries->find(key);
    if (found == batteries->end()) continue;
    const double old = found->second ? found->second->rate.load() : 0.0;
    double rate = old;
    if (row.min >= soc) {
      rate = 0.0;
      VELK_LOG_V(kTag, Fmt("%s meas:%f <= min:%f rate:%f", name, soc, row.min, rate));
    } else if (!present) {
      // With no indication to respect, the battery goes straight to full discharge without a ramp.
      rate = 100.0;
      VELK_LOG_V(kTag, Fmt("%s no indication:%f", name, indication));
    } else if (sale - indication > 0) {
      // Selling too much lowers the discharge, with 0 as the floor, so this law does not start
      // charging: sale 40, indication 30 and old 50 give 47 with a step of 3.
      rate = std::max(0.0, old - settings_.lowering);
      VELK_LOG_V(kTag, Fmt("%s sale:%f > ind:%f max(0, old:%f - chg:%d) rate:%f", name, sale,
                           indication, old, settings_.lowering, rate));
    } else if (sale - indication < 0) {
      rate = std::min(100.0, old + settings_.raise);
      VELK_LOG_V(kTag, Fmt("%s sale:%f < ind:%f min(100, old:%f + dis:%d) rate:%f", name, sale,
                           indication, old, settings_.raise, rate));
    }
    rates[key] = rate;
  }
  return SetBatteryControlRate(name, rates);
}

}  // namespace velk
