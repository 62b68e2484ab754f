#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/Request.h"
#include "core/TimeStamp.h"

namespace velk {

class PVXMLElement;

// Uploads the unsent summaries of the measurement log as ReceiveLog after each summary that asks
// for it, after a wait staggered by the logger's serial number; marks them sent when the server
// accepts them and resends them once, 10 s after a refusal. Rows still unsent are read again by
// later uploads, within a window reaching back two Japan-time days.
class SendSummaryLogController {
 public:
  // The upload job, run on the daemon's one-worker channel.
  class SendLogRequest : public Request {
   public:
    explicit SendLogRequest(SendSummaryLogController* controller) : controller_(controller) {}
    void Execute() override;

   private:
    SendSummaryLogController* controller_;
  };

  SendSummaryLogController();
  SendSummaryLogController(const SendSummaryLogController&) = delete;
  SendSummaryLogController& operator=(const SendSummaryLogController&) = delete;
  virtual ~SendSummaryLogController();

  // Asks for an upload: after the send wait a job is queued (the resend at once when one is due).
  void RequestSend();
  void RequestSendSummary() { RequestSend(); }
  bool IsSending() const { return data_sending_.load(); }
  bool IsSummarySending() const { return IsSending(); }
  bool IsRequestPending() const { return request_pending_.load(); }
  bool IsLastFailed() const { return last_failed_.load(); }
  // A negative wait is stored as 0.
  void SetSendWaitMs(long waitMs);
  void SetSummarySendWaitMs(long waitMs) { SetSendWaitMs(waitMs); }
  long GetSummarySendWaitMs() const { return wait_ms_.load(); }
  // Runs the upload or the resend (the job's body).
  void Execute();
  // Waits for the pending wait and retry timers to end (tests and shutdown).
  void StopTimers();
  // The daemon's stop: the timers end and no new one starts.
  void Stop();
  // Lets a stopped controller start timers again (tests).
  void ResetForTest();
  TimeStamp GetLastSentTime();
  TimeStamp GetWindowStart();
  // Sets the last-sent time and the window start (tests only).
  void SetLastSentTimeForTest(const TimeStamp& time);

 private:
  void SendSummaryLogProc();
  void ResendSummaryData();
  void MarkSent(const std::shared_ptr<TimeStamp>& from, const std::shared_ptr<TimeStamp>& to,
                const std::shared_ptr<TimeStamp>& start, const std::shared_ptr<TimeStamp>& end);
  void StartRetryTimer();
  void RetryTimerCallback(Poco::Timer& timer);
  void WaitTimerCallback(Poco::Timer& timer);
  void Enqueue();
  bool Accepted(const std::vector<std::shared_ptr<PVXMLElement>>& records);

  Poco::Mutex upload_mutex_;
  // Guards the timers, the times and the saved window.
  Poco::Mutex state_mutex_;
  TimeStamp last_sent_;
  TimeStamp window_start_;
  std::atomic<bool> request_pending_{false};
  std::atomic<bool> data_sending_{false};
  std::atomic<bool> last_failed_{false};
  std::atomic<long> wait_ms_{120000};
  int max_rows_ = 5000;
  bool valid_time_latch_ = false;
  std::vector<std::shared_ptr<PVXMLElement>> records_;
  std::shared_ptr<TimeStamp> saved_from_;
  std::shared_ptr<TimeStamp> saved_to_;
  std::shared_ptr<TimeStamp> saved_start_;
  std::shared_ptr<TimeStamp> saved_end_;
  std::unique_ptr<Poco::Timer> retry_timer_;
  std::unique_ptr<Poco::Timer> wait_timer_;
  // Set by Stop, under state_mutex_: no timer starts any more.
  bool stopped_ = false;
};

}  // namespace velk
