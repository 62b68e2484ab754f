#include "core/TimeUtil.h"

#include <sys/stat.h>
#include <time.h>

#include "core/Clock.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"

namespace velk {

const char TimeUtil::kTimedatectlPath[] = "/usr/bin/timedatectl";
const char TimeUtil::kZoneInfoDir[] = "/usr/share/zoneinfo";

namespace {

bool IsKnownZone(const std::string& zone) {
  if (zone.empty() || zone[0] == '-' || zone[0] == '/' || zone.find("..") != std::string::npos) {
    return false;
  }
  struct stat st {};
  const std::string path = RootPath::Apply(std::string(TimeUtil::kZoneInfoDir) + "/" + zone);
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool TimeUtil::SetTimezone(const std::string& zone) {
  if (!IsKnownZone(zone)) return false;
  // "--" ends the options: the zone can never be taken for one.
  ProcessResult r = ProcessRunner::Execute({kTimedatectlPath, "set-timezone", "--", zone});
  return r.Succeeded();
}

bool TimeUtil::AddMonths(int& year, int& month, int delta) {
  const int64_t micros = Clock::NowWallMicros();
  time_t secs = static_cast<time_t>(micros / 1000000);
  if (micros < 0 && micros % 1000000 != 0) --secs;
  struct tm tm {};
  gmtime_r(&secs, &tm);
  const int64_t t = static_cast<int64_t>(tm.tm_year + 1900) * 12 + tm.tm_mon + delta;
  // Floor division, so negative totals still give a month in 1..12.
  int64_t y = t / 12;
  if (t % 12 < 0) --y;
  year = static_cast<int>(y);
  month = static_cast<int>(t - 12 * y + 1);
  return true;
}

int64_t TimeUtil::GetUptimeSeconds() {
  // The monotonic time of the clock seam: the system clock's never jumps with the wall time,
  // and a test's manual clock moves it by hand.
  return Clock::NowMonotonicMicros() / 1000000;
}

uint64_t TimeUtil::GetUptimeMilliseconds() {
  // The same monotonic time as GetUptimeSeconds, so a manual clock moves both.
  return static_cast<uint64_t>(Clock::NowMonotonicMicros() / 1000);
}

}  // namespace velk
