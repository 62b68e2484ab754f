#pragma once

#include <atomic>
#include <cstdint>

#include "core/BackgroundJob.h"
#include "core/Singleton.h"

namespace velk {

// Uploads the output-control history to the server on a thread of its own, one upload at a
// time: the newest unsent rows of the current month go as UpdateOutputControlHistory in
// batches of 1000, each accepted batch is marked sent, and the upload reads again until nothing
// is left or something fails.
class OCHistorySendManager {
  VELK_SINGLETON_DECLARE(OCHistorySendManager)

 public:
  // Rows per UpdateOutputControlHistory.
  static constexpr std::size_t kBatchSize = 1000;
  // How long an upload waits for the server's answer to one batch.
  static constexpr long kReplyWaitMs = 5000;

  virtual ~OCHistorySendManager();

  // Starts an upload when the logger is linked to the server, a control function is active and
  // no upload runs; returns at once. `kind` only tells who asked.
  void SendOutputControlHistoryToCloud(int kind = 0);
  // Uploads asked for since the start.
  int64_t GetRequestCount() const { return request_count_.load(); }

  // The upload loop: passes run while the previous one sent and marked every batch.
  void SendDataProc();
  // One pass; true when every batch was accepted and marked.
  bool SendOutputControlHistory();

  // Asks a running upload to end (it abandons the wait for its batch, which stays unsent),
  // joins its thread and refuses further uploads (the daemon's stop).
  void Stop();
  bool IsRunning();
  // Takes uploads again after Stop (tests only).
  void ResetForTest();

 private:
  OCHistorySendManager();

  std::atomic<int64_t> request_count_{0};
  // The upload thread, one upload at a time.
  BackgroundJob job_{"srv-ochistory"};
};

}  // namespace velk
