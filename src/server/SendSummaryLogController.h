#pragma once

#include <atomic>

namespace velk {

// Uploads the unsent summaries of the measurement log after each summary that asks for it,
// after a wait staggered by the logger's serial number. This build keeps the wait and the
// sending state; the upload itself comes with the summary upload.
class SendSummaryLogController {
 public:
  SendSummaryLogController();
  SendSummaryLogController(const SendSummaryLogController&) = delete;
  SendSummaryLogController& operator=(const SendSummaryLogController&) = delete;
  virtual ~SendSummaryLogController();

  void RequestSendSummary();
  bool IsSummarySending() const { return sending_.load(); }
  // A negative wait is stored as 0.
  void SetSummarySendWaitMs(long waitMs);
  long GetSummarySendWaitMs() const { return wait_ms_.load(); }

 private:
  std::atomic<bool> sending_{false};
  std::atomic<long> wait_ms_{0};
};

}  // namespace velk
