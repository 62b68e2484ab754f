#pragma once

#include <memory>

namespace velk {

class TimeStamp;

// What a summary asks of the controls and of logging above server/: the self-consumption rate
// an output-control history period without a sample takes, fluctuation suppression's hourly
// uploads, the self-consumption calendar request and, at the end, the devices' error-rate log.
// app/ installs the daemon's listener at start (PlantSummaryListener); until then a quiet default
// answers a rate of 100 and does nothing.
class SummaryListener {
 public:
  virtual ~SummaryListener() = default;

  // The self-consumption output rate (percent) a period's history takes when it has no sample.
  virtual float GetSelfConsumptionOutputRate() { return 100.0f; }
  // A fluctuation-suppression summary on the hour: the combined power history and the NOD
  // counts go to the server.
  virtual void StartOfsHourlyUploads() {}
  // A self-consumption summary at the first run or the first hour of a new day: the day's
  // calendar thresholds are asked of the server.
  virtual void RequestSelfConsumptionCalendar() {}
  // The summary at `time` is done: every device writes its error rate to ErrorRate.log.
  virtual void SummaryEnded(const std::shared_ptr<TimeStamp>& /*time*/) {}

  // The installed listener, or the quiet default. The pointer is not owned; null restores the
  // default.
  static SummaryListener& Get();
  static void Install(SummaryListener* listener);
};

}  // namespace velk
