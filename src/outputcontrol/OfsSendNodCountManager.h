#pragma once

#include "core/Request.h"
#include "core/Singleton.h"

namespace velk {

// Uploads the unsent NOD counts of finished days once an hour: Start queues the upload on the
// daemon's request channel, whose worker sends the rows and marks them sent in every period file
// when the server accepts them.
class OfsSendNodCountManager {
  VELK_SINGLETON_DECLARE(OfsSendNodCountManager)

 public:
  static constexpr const char* kLogTag = "OfsSndNodCnt";

  // One upload on the request channel.
  class SendOfsSendNodCountRequest : public Request {
   public:
    void Execute() override;

   protected:
    ~SendOfsSendNodCountRequest() override = default;
  };

  virtual ~OfsSendNodCountManager();

  // Queues one upload when the server link is enabled; returns at once.
  void Start();

 private:
  OfsSendNodCountManager();
};

}  // namespace velk
