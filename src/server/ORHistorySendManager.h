#pragma once

#include <atomic>

#include "core/Request.h"
#include "core/Singleton.h"

namespace velk {

// Uploads the OVGR/UPR/RPR relay-event history to the server, one request at a time on the
// program-wide request channel.
class ORHistorySendManager {
  VELK_SINGLETON_DECLARE(ORHistorySendManager)

 public:
  // Rows per UpdateOvgrUprRprHistory.
  static constexpr std::size_t kBatchSize = 100;
  // How long an upload waits for the server's answer to one batch.
  static constexpr long kReplyWaitMs = 5000;

  // One upload: sends the unsent events in batches and marks what the server accepted.
  class ORHistorySendRequest : public Request {
   public:
    explicit ORHistorySendRequest(ORHistorySendManager* manager) : manager_(manager) {}
    void Execute() override;

   private:
    ORHistorySendManager* manager_;
  };

  virtual ~ORHistorySendManager();

  // Queues an upload when the logger is linked to the server (communication state 4);
  // otherwise does nothing. `all` is not used.
  void SendHistory(bool all);

  // The upload loop: passes run while the previous one sent and marked a batch.
  void SendDataProc();
  // One pass; true when every batch was accepted and marked.
  bool SendOvgrRprHistory();

  // Asks a running upload to end after abandoning the wait for its batch, and drops the uploads
  // still queued (the daemon's stop). Does not wait: the request channel's stop joins the
  // worker.
  void Stop();
  // Takes uploads again after Stop (tests only).
  void ResetForTest();

 private:
  ORHistorySendManager();

  std::atomic<bool> stop_{false};
};

}  // namespace velk
