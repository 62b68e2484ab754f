// NOD counting of fluctuation suppression: changes of the combined output faster than the allowed
// rate, judged over a moving window of samples (or between two samples), counted per hour, day
// and 30-day period; and the combined power history that the hourly upload sends.
#include <cmath>
#include <cstdlib>

#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "core/TimeUtil.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/NodCountDatabase.h"

namespace velk {

namespace {

// Collects samples of the combined output and decides when it has moved too fast.
// UpdateCombinedPowerDb feeds both the pending history and nod_window; ProcNodCountCalculation
// takes the extremes of the window, slides it on and lets JudgeNod raise and store the counts,
// which can stop the plant. Where both locks are held, control_mutex_ is taken before
// combined_power_mutex_. The second one is not recursive, so it must be released before a call to
// a helper that takes it.
const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;

long long Ll(int64_t value) { return static_cast<long long>(value); }

// Takes no lock itself: the caller must hold combined_power_mutex_ while the map is read.
std::string WindowText(const std::map<int64_t, double>& window) {
  std::string text;
  for (const auto& entry : window) {
    text += ofs_format::Fmt("[%lld,%f] ", Ll(entry.first), entry.second);
  }
  return text;
}

}  // namespace

using ofs_format::Fmt;
using ofs_format::Num;

// Compares minutes of the local day, with the start included and the end not: for 08:30 to 17:00
// the range is 510 to 1019, so 17:00 is already outside.
bool OutputFluctuationSuppressionControl::IsControlTime(const TimeStamp& time) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  const int minute =
      std::atoi(time.FormatLocal("%H").c_str()) * 60 + std::atoi(time.FormatLocal("%M").c_str());
  const int start = sys_.start_hour_ * 60 + sys_.start_minute_;
  const int end = sys_.end_hour_ * 60 + sys_.end_minute_;
  if (minute < start || minute >= end) {
    VELK_LOG_V(kTag, "out of control time.");
    state_.in_control_time = false;
  } else {
    VELK_LOG_V(kTag, "within control time.");
    // Entering the control time empties the window, so that samples from before the break are not
    // compared with new ones. The old flag must be tested before it is set. InitPCoHistory takes
    // combined_power_mutex_, so callers must not hold it here.
    if (!state_.in_control_time) InitPCoHistory("IsControlTime");
    state_.in_control_time = true;
  }
  return state_.in_control_time;
}

void OutputFluctuationSuppressionControl::UpdateCombinedPowerDb(const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  const auto now = TimeStamp::Now();
  if (!IsControlTime(*now)) return;
  {
    std::lock_guard<std::mutex> combined(combined_power_mutex_);
    // The history gets the value before the filters below, which concern just the window.
    pending_combined_power_.emplace_back(now, value);
  }
  if (!tuning_.count_type_nod_window) return;
  const char* name = "UpdateCombinedPowerDb";
  VELK_LOG_V(kTag, Fmt("%s is_low_solar_pco:%d, value:%s", name, tuning_.low_solar_pco ? 1 : 0,
                       value.c_str()));
  if (tuning_.low_solar_pco) {
    VELK_LOG_V(kTag, Fmt("%s flux_of_solar:%f < rad_th:%f", name, values_.flux_of_solar,
                         tuning_.rad_threshold));
    // In weak sun the sample stays out of the window, though it is already in the history.
    if (values_.flux_of_solar < tuning_.rad_threshold) {
      VELK_LOG_D(kTag, Fmt("%s low_solar skip save.", name));
      return;
    }
  }
  if (value.empty()) return;
  char* stop = nullptr;
  const double watts = std::strtod(value.c_str(), &stop);
  // Only a whole finite number joins the window; the history keeps the text as it came.
  if (stop == value.c_str() || *stop != '\0' || !std::isfinite(watts)) return;
  const int64_t uptime = TimeUtil::GetUptimeSeconds();
  {
    std::lock_guard<std::mutex> combined(combined_power_mutex_);
    // Keyed by uptime in seconds: a second sample within the same second replaces the first.
    state_.nod_window[uptime] = watts;
  }
  VELK_LOG_D(kTag, Fmt("%s save value:%lld:%f", name, Ll(uptime), watts));
}

void OutputFluctuationSuppressionControl::UpdateCombinedPowerDbIfDue() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  // meter_count stands still while the meter is silent, so the failures are added to keep the
  // rhythm: with 10 readings, 2 failures and a divisor of 4 the sum 12 is due. The max keeps the
  // divisor from being 0.
  if (state_.meter_failure_count != 0 &&
      (state_.meter_failure_count + state_.meter_count) % std::max(calc_.nod_divisor, 1) == 0) {
    UpdateCombinedPowerDb("");
  }
}

void OutputFluctuationSuppressionControl::CountCoMeterFailure() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  ++state_.meter_failure_count;
}

// A request counts as a failure until its answer comes, when OnCoMeterReceived sets the count back
// to 0.
void OutputFluctuationSuppressionControl::CountCoMeterRequest() { CountCoMeterFailure(); }

void OutputFluctuationSuppressionControl::FlushCombinedPowerHistory() {
  std::vector<std::pair<std::shared_ptr<TimeStamp>, std::string>> samples;
  {
    std::lock_guard<std::mutex> combined(combined_power_mutex_);
    // The swap empties the pending list under the lock, and the database is written after its
    // release, so that a slow write does not hold up new samples.
    samples.swap(pending_combined_power_);
  }
  auto* store = CombinedPowerHistoryDatabase::GetInstance();
  for (const auto& sample : samples) store->InsertHistory(*sample.first, sample.second);
}

void OutputFluctuationSuppressionControl::InitPCoHistory(const std::string& caller) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  if (!tuning_.count_type_nod_window) return;
  int64_t due = 0;
  {
    std::lock_guard<std::mutex> combined(combined_power_mutex_);
    state_.nod_window.clear();
    // The first judgement waits a full period, until the emptied window has had time to fill.
    state_.nod_due_time = TimeUtil::GetUptimeSeconds() + tuning_.judgement_period_nod;
    due = state_.nod_due_time;
  }
  VELK_LOG_V(kTag, Fmt("%s init next:%lld, %s", caller.c_str(), Ll(due), "data:"));
}

void OutputFluctuationSuppressionControl::DeleteOldPCo(int64_t limit) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  if (!tuning_.count_type_nod_window) return;
  std::lock_guard<std::mutex> combined(combined_power_mutex_);
  const std::string before = LoggerLog::IsEnabled(kLogLevelV) ? WindowText(state_.nod_window) : "";
  // Drops samples older than the limit; one exactly at the limit stays.
  state_.nod_window.erase(state_.nod_window.begin(), state_.nod_window.lower_bound(limit));
  VELK_LOG_V(kTag, Fmt("%s %lld, %s -> %s", "DeleteOldPCo", Ll(limit), ("old:" + before).c_str(),
                       ("new:" + WindowText(state_.nod_window)).c_str()));
}

// Finds the lowest and highest sample and the seconds between them. With fewer than two samples it
// returns false and leaves the outputs alone; a null output pointer is skipped.
bool OutputFluctuationSuppressionControl::GetMinMaxPCo(double* minimum, double* maximum,
                                                       int64_t* distance) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  if (!tuning_.count_type_nod_window) return false;
  std::lock_guard<std::mutex> combined(combined_power_mutex_);
  if (state_.nod_window.size() < 2) {
    LoggerLog::W(
        kTag, Fmt("%s failed. num:%d", "GetMinMaxPCo", static_cast<int>(state_.nod_window.size())));
    return false;
  }
  auto it = state_.nod_window.begin();
  double low = it->second;
  double high = it->second;
  int64_t tLow = it->first;
  int64_t tHigh = it->first;
  for (; it != state_.nod_window.end(); ++it) {
    // Strict comparison keeps the earliest of equal values, so a flat window gives a distance of
    // 0.
    if (it->second < low) {
      low = it->second;
      tLow = it->first;
    }
    if (it->second > high) {
      high = it->second;
      tHigh = it->first;
    }
  }
  // The highest sample may come before the lowest, so the distance is taken without its sign.
  const int64_t span = std::llabs(tHigh - tLow);
  VELK_LOG_V(kTag, [&] {
    std::string data;
    for (const auto& entry : state_.nod_window) data += Fmt("%f,", entry.second);
    return Fmt("%s min:[%lld:%f], max:[%lld:%f], diff:%lld, data[%s]", "GetMinMaxPCo", Ll(tLow),
               low, Ll(tHigh), high, Ll(span), data.c_str());
  }());
  if (minimum != nullptr) *minimum = low;
  if (maximum != nullptr) *maximum = high;
  if (distance != nullptr) *distance = span;
  return true;
}

void OutputFluctuationSuppressionControl::JudgeNod(double minimum, double maximum, int64_t distance,
                                                   std::string* trail) {
  const double pvpcsPower = sys_.pvpcs_power_value_ * 1000.0;
  // With the batteries stopped and little PV power, the change is not counted.
  if (values_.all_stop && values_.p_pv < pvpcsPower) {
    VELK_LOG_V(kTag, "batt all stop. And p_pv:" + Num(values_.p_pv) + " < " + Num(pvpcsPower) +
                         ":pv-pcs min.");
    return;
  }
  *trail += "[01]";
  if (values_.flux_of_solar < tuning_.rad_threshold) return;
  *trail += "[02]";
  const double pcs = calc_.pcs_capacity_w;
  const double cof = sys_.cof_spec_;
  double v = 0.0;
  if (tuning_.count_type_nod_window) {
    if (pcs > 0.0 && distance != 0) {
      // Change in percent of the capacity per minute: 10000 W within 30 s on 500000 W is 2
      // percent, or 4 per minute. The time is that between the two extremes, not the length of the
      // window. A distance of 0 would divide by zero, so v stays 0.
      v = (maximum - minimum) / pcs * 60.0 / static_cast<double>(distance) * 100.0;
    }
    VELK_LOG_V(kTag, "Nod No2 -" + Num(cof) + " < " + Num(v) + "((max:" + Num(maximum) +
                         "-min:" + Num(minimum) + ")/" + Num(pcs) +
                         "*60/diff:" + std::to_string(distance) + "*100) < " + Num(cof));
  } else {
    const int seconds = calc_.time_calculate_nod;
    if (pcs > 0.0 && seconds > 0) {
      // This difference keeps its sign, which is why the test below looks at both -cof and cof.
      v = (values_.p_co - values_.p_co_old) / pcs * 60.0 / seconds * 100.0;
    }
    VELK_LOG_V(kTag, "Nod No2 -" + Num(cof) + " < " + Num(v) + "((" + Num(values_.p_co) + "-" +
                         Num(values_.p_co_old) + ")/" + Num(pcs) + "*60/" +
                         std::to_string(seconds) + "*100) < " + Num(cof));
  }
  // A change exactly at the limit counts; written this way, a NaN does not.
  if (!(v <= -cof || v >= cof)) return;
  *trail += "[->03]";
  ++state_.nod_hour_count;
  ++state_.nod_day_count;
  ++state_.nod_period_count;
  NodCountDatabase::GetInstance()->SetNodCount(state_.nod_day_count, state_.nod_period_count);
  LoggerLog::I(kTag, "nod cnt up:" + std::to_string(state_.nod_day_count));
  *trail += "[->04]";
  // The counts are stored before this stop, so the change that led to it is on record.
  if (state_.nod_period_count >= sys_.nod_max_) StopPvPcsBattery();
}

void OutputFluctuationSuppressionControl::ProcNodCountCalculation() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "Nod calc proc start.");
  // Gives ProcControlPvPcs a new allowance of commands, even when the judgement below is skipped.
  state_.pvpcs_command_count = 0;
  std::string trail;
  const char* name = "ProcNodCountCalculation";
  if (tuning_.count_type_nod_window) {
    if (state_.stop_state || state_.inactive || !state_.in_control_time) {
      VELK_LOG_V(kTag, Fmt("%s culc nod skip stop:%d, pause:%d, ctl_time:%d", name,
                           state_.stop_state ? 1 : 0, state_.inactive ? 1 : 0,
                           state_.in_control_time ? 1 : 0));
    } else {
      const int64_t cur = TimeUtil::GetUptimeSeconds();
      int64_t due = 0;
      {
        std::lock_guard<std::mutex> combined(combined_power_mutex_);
        due = state_.nod_due_time;
      }
      const int64_t diff = cur - due;
      VELK_LOG_V(kTag, Fmt("%s cur:%lld >= next:%lld diff:%lld", name, Ll(cur), Ll(due), Ll(diff)));
      if (diff < 0) {
        VELK_LOG_V(kTag, Fmt("%s time not reached:%lld", name, Ll(diff)));
      } else {
        double minimum = 0.0;
        double maximum = 0.0;
        int64_t distance = 0;
        // Must come before DeleteOldPCo, which removes samples that still belong to the window
        // being judged.
        const bool ok = GetMinMaxPCo(&minimum, &maximum, &distance);
        {
          std::lock_guard<std::mutex> combined(combined_power_mutex_);
          // Moves on from the old due time and not from now, so a late call does not shift the
          // schedule.
          state_.nod_due_time += tuning_.shift_time_nod;
          due = state_.nod_due_time;
        }
        VELK_LOG_V(kTag, Fmt("%s update next:%lld", name, Ll(due)));
        // Keeps what the next window needs: with a period of 60, a shift of 10 and a due time of
        // 100, the next due time is 110 and samples before 50 go.
        DeleteOldPCo(due - tuning_.judgement_period_nod);
        if (ok) {
          JudgeNod(minimum, maximum, distance, &trail);
        } else {
          LoggerLog::W(kTag, Fmt("%s shortage of data.", name));
        }
      }
    }
  } else if (state_.meter_failure_count >= 2) {
    VELK_LOG_V(kTag, "previous co meter equipment communication failure.");
  } else if (IsControlTime(*TimeStamp::Now()) && !state_.inactive) {
    JudgeNod(0.0, 0.0, 0, &trail);
  }
  // Renewed even when nothing was judged, so the next difference covers one step.
  values_.p_co_old = values_.p_co;
  VELK_LOG_V(kTag, "update p_co_old:" + Num(values_.p_co_old));
  VELK_LOG_V(kTag, "Nod calc proc:" + trail);
}

}  // namespace velk
