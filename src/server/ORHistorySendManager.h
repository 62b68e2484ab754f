#pragma once

#include "core/Request.h"
#include "core/Singleton.h"

namespace velk {

// Uploads the OVGR/UPR/RPR relay-event history to the server, one request at a time on the
// program-wide request channel.
class ORHistorySendManager {
  VELK_SINGLETON_DECLARE(ORHistorySendManager)

 public:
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
  // otherwise does nothing.
  void SendHistory(bool all);

  // The upload loop: passes run while the previous one sent and marked a batch.
  void SendDataProc();
  // One pass; true when every batch was accepted and marked.
  bool SendOvgrRprHistory();

 private:
  ORHistorySendManager();
};

}  // namespace velk
