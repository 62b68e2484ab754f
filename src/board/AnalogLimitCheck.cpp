/*
 * Sorts each raw value into below, above or inside the limits, raises that side's count and zeroes
 * the other two, so one tick elsewhere breaks a run. Reset sets the limit that Check compares the
 * counts with.
 */
#include "board/AnalogLimitCheck.h"

namespace velk {

void AnalogLimitCheck::Reset(int limitTicks) {
  counts_ = Counts();
  counts_.limit_ticks = limitTicks;
}

AnalogLimitCheck::Result AnalogLimitCheck::Check(int32_t raw, int lower, int upper) {
  const int limit = counts_.limit_ticks;
  auto raise = [limit](int& count) {
    if (count <= limit) ++count;
  };
  Result r;
  r.adjusted = raw;
  int* raised = nullptr;
  if (raw < lower) {
    r.tag = "[UNDER]";
    counts_.over = 0;
    counts_.normal = 0;
    raised = &counts_.under;
  } else if (raw > upper && raw >= kSpanMin) {
    // Below the span the value counts as its lower end, even under an upper limit set that low.
    r.tag = "[OVER]";
    counts_.under = 0;
    counts_.normal = 0;
    raised = &counts_.over;
  } else {
    if (raw < kSpanMin) {
      r.tag = "[LOWER LIMIT]";
      r.adjusted = kSpanMin;
    } else if (raw > kSpanMax) {
      r.tag = "[UPPER LIMIT]";
      r.adjusted = kSpanMax;
    }
    counts_.over = 0;
    counts_.under = 0;
    raise(counts_.normal);
    r.recovery_due = counts_.normal >= limit;
    return r;
  }
  raise(*raised);
  r.out = true;
  // With a limit of 3, ticks one and two are counting, the third makes the error due, and later
  // ones give neither.
  r.error_due = *raised == limit;
  r.counting = *raised < limit;
  r.detail = counts_.over == limit ? "1" : "2";
  return r;
}

}  // namespace velk
