#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <memory>
#include <vector>

#include "core/Singleton.h"

namespace velk {

class SummaryChannel;

// Owns the wall-clock aligned summary timer: at every boundary of the summary interval
// (multiples of the interval past each full hour) it runs the summary of the period that ended.
class SummaryManager {
  VELK_SINGLETON_DECLARE(SummaryManager)

 public:
  virtual ~SummaryManager();

  // Puts backed-up day files back, then starts summarising every `intervalMinutes`, aligned to
  // the wall clock. A call while running keeps the running timer.
  void StartSummary(int intervalMinutes);
  // Stops the summary timer (a summary in progress finishes first). `outage` is true from the
  // power-off work.
  void StopSummary(bool outage);
  bool IsRunning();
  // Registers a channel's summaries; null is ignored.
  void AddChannel(const std::shared_ptr<SummaryChannel>& channel);
  std::vector<std::shared_ptr<SummaryChannel>> GetChannels();
  int GetSummaryInterval();

  // Milliseconds from the current time (velk::Clock) to the next boundary of `minutes`;
  // a full interval at an exact boundary.
  static long GetNextSummaryDelayMs(int minutes);

 private:
  SummaryManager();
  void SummaryTimerCallback(Poco::Timer& timer);

  // Held by the timer callback for a whole summary.
  Poco::Mutex summary_mutex_;
  // Guards the timer member and the interval.
  Poco::Mutex state_mutex_;
  std::unique_ptr<Poco::Timer> summary_timer_;
  int interval_minutes_ = 5;
  // Guarded by state_mutex_.
  std::vector<std::shared_ptr<SummaryChannel>> channels_;
};

}  // namespace velk
