#pragma once

#include <memory>
#include <string>

#include "core/BackgroundJob.h"
#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

// Sends the stored summary rows of one measured value (or of all) over a period again, on a
// thread of its own, when the server asks for them: day by day, in ReceiveMeasurementData
// chunks of at most 10000 records, stopping at the first refusal. Sent flags are left as they
// are. One resend at a time.
class SummaryDataResendingManager {
  VELK_SINGLETON_DECLARE(SummaryDataResendingManager)

 public:
  // Records per ReceiveMeasurementData.
  static constexpr std::size_t kChunkSize = 10000;

  virtual ~SummaryDataResendingManager();

  // 1 when a resend of [from, to] of the common id `key` (empty: every value) was started, 0
  // when one is already running (it keeps its own period and key) or the daemon is stopping.
  int Start(const std::shared_ptr<TimeStamp>& from, const std::shared_ptr<TimeStamp>& to,
            const std::string& key);
  // Asks a running resend to end (it abandons the wait for the chunk in flight), joins its
  // thread and refuses further starts (the daemon's stop).
  void Stop();
  bool IsRunning();
  // Takes starts again after Stop (tests only).
  void ResetForTest();

  // The first and last UTC day ("%Y%m%d") that have a measurement-log day file (or a
  // continuation of one) in `directory`, from one listing; false when there is none.
  static bool FindDayFileRange(const std::string& directory, std::string* first, std::string* last);

 private:
  SummaryDataResendingManager();

  // The resend body; runs on the resend thread.
  void Run(const std::shared_ptr<TimeStamp>& from, const std::shared_ptr<TimeStamp>& to,
           const std::string& key);
  // Sends one day's records in chunks; false when a chunk was not accepted or the wait ended.
  bool SendDay(const std::shared_ptr<TimeStamp>& from, const std::shared_ptr<TimeStamp>& to,
               const std::string& key);

  // The resend thread, one resend at a time.
  BackgroundJob job_{"srv-resend-sum"};
};

}  // namespace velk
