#pragma once

#include <cstdint>

namespace velk {

// The limit check every analog control makes of the board's analog input on its tick: where the
// raw value lies against the control's configured limits and the working span 800..4000, and
// the counts of consecutive ticks above, below and inside the limits that decide when the analog
// error ("anlg1", detail "1" above, "2" below) is due and when its recovery. Each count is raised
// only while it has not passed the limit ticks, so it saturates at limit ticks + 1 and an error
// is due once per excursion. The caller reports and logs in its own words.
class AnalogLimitCheck {
 public:
  // The ends of the working span: a value inside the limits but outside the span counts as the
  // nearer end.
  static constexpr int32_t kSpanMin = 800;
  static constexpr int32_t kSpanMax = 4000;

  struct Counts {
    int over = 0;
    int under = 0;
    int normal = 0;
    int limit_ticks = 0;
  };

  // What one tick's value gives.
  struct Result {
    // The raw value, or the nearer end of the span when the value is inside the limits.
    int32_t adjusted = 0;
    // "[UNDER]", "[LOWER LIMIT]", "[OVER]", "[UPPER LIMIT]", or "" inside the span.
    const char* tag = "";
    // Below the lower or above the upper limit.
    bool out = false;
    // Out, and the raised count has just reached the limit ticks: the error is due.
    bool error_due = false;
    // Out, and the raised count is still below the limit ticks.
    bool counting = false;
    // Inside the limits for at least the limit ticks: an open error may be recovered.
    bool recovery_due = false;
    // The detail of a due error: "1" above the upper limit, else "2".
    const char* detail = "";
  };

  // Zeroes the counts; `limitTicks` is the analog limit over time in ticks.
  void Reset(int limitTicks);
  Result Check(int32_t raw, int lower, int upper);
  const Counts& counts() const { return counts_; }

 private:
  Counts counts_;
};

}  // namespace velk
