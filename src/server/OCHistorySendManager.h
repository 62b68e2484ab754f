#pragma once

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <memory>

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

  // The upload thread's body.
  class OCSendHistoryThread : public Poco::Runnable {
   public:
    explicit OCSendHistoryThread(OCHistorySendManager* manager) : manager_(manager) {}
    void run() override;

   private:
    OCHistorySendManager* manager_;
  };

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
  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Thread> thread_;
  std::unique_ptr<OCSendHistoryThread> runnable_;
  // An upload runs (its thread may still be unjoined after it ended).
  bool running_ = false;
  bool closed_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace velk
