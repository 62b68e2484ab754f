#pragma once

#include "core/Singleton.h"

namespace velk {

// Uploads the output-control history to the server. This build only takes the request; the
// upload comes with the history uploads.
class OCHistorySendManager {
  VELK_SINGLETON_DECLARE(OCHistorySendManager)

 public:
  virtual ~OCHistorySendManager();
  void SendOutputControlHistoryToCloud();

 private:
  OCHistorySendManager();
};

}  // namespace velk
