#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "server/SendRequestResult.h"

namespace velk {

// How a wait for the server's answer ended.
enum class SendWaitOutcome { kReady, kTimedOut, kStopped };

// Waits for the outcome of one message to the server in short slices, so that the daemon's stop
// ends the wait at once instead of after the reply. `limitMs` < 0 waits without bound. An
// abandoned message stays queued on the server link and is sent in its turn; its answer goes
// nowhere, so its rows stay unsent.
inline SendWaitOutcome WaitForSendResult(std::future<std::shared_ptr<SendRequestResult>>& future,
                                         long limitMs, const std::atomic<bool>& stop) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (stop.load()) return SendWaitOutcome::kStopped;
    auto slice = kSlice;
    if (limitMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                   ? SendWaitOutcome::kReady
                   : SendWaitOutcome::kTimedOut;
      }
      if (left < slice) slice = left;
    }
    if (future.wait_for(slice) == std::future_status::ready) return SendWaitOutcome::kReady;
  }
}

}  // namespace velk
