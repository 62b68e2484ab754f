#pragma once

#include "core/Request.h"
#include "core/Singleton.h"

namespace velk {

// Uploads the oldest unsent combined power samples of fluctuation suppression once an hour: Start
// queues the upload on the daemon's request channel, whose worker sends the rows and marks them
// sent when the server accepts them.
class OfsUpdateCombinedPowerHistoryManager {
  VELK_SINGLETON_DECLARE(OfsUpdateCombinedPowerHistoryManager)

 public:
  static constexpr const char* kLogTag = "OfsSndCombPowHis";

  // One upload on the request channel.
  class SendOfsUpdateCombinedPowerHistoryRequest : public Request {
   public:
    void Execute() override;

   protected:
    ~SendOfsUpdateCombinedPowerHistoryRequest() override = default;
  };

  virtual ~OfsUpdateCombinedPowerHistoryManager();

  // Queues one upload when the server link is enabled; returns at once.
  void Start();

 private:
  OfsUpdateCombinedPowerHistoryManager();
};

}  // namespace velk
