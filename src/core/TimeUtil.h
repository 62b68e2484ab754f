#pragma once

#include <cstdint>
#include <string>

namespace velk {

// Time-zone change, month arithmetic and the boot-time clock.
class TimeUtil {
 public:
  // Sets the system time zone through the time-zone tool; true when it exits with 0. A zone
  // that starts with "-", contains "..", or is not in the zoneinfo database is refused.
  static bool SetTimezone(const std::string& zone);
  // The calendar month `delta` months from the current UTC month; always true.
  static bool AddMonths(int& year, int& month, int delta);
  static int64_t GetUptimeSeconds();
  static uint64_t GetUptimeMilliseconds();

  static const char kTimedatectlPath[];
  static const char kZoneInfoDir[];
};

}  // namespace velk
