#pragma once

#include <atomic>
#include <cstdint>

#include "core/Singleton.h"

namespace velk {

// Uploads the output-control history to the server. So far it only takes the requests: the
// upload itself is not built yet, so the rows stay unsent and are sent once it is.
class OCHistorySendManager {
  VELK_SINGLETON_DECLARE(OCHistorySendManager)

 public:
  virtual ~OCHistorySendManager();

  // Asks for an upload of the unsent rows; returns at once.
  void SendOutputControlHistoryToCloud(int kind = 0);
  // Uploads asked for since the start.
  int64_t GetRequestCount() const { return request_count_.load(); }

 private:
  OCHistorySendManager();

  std::atomic<int64_t> request_count_{0};
};

}  // namespace velk
