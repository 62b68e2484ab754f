#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "polling/RS485DeviceResults.h"

namespace velk {

// The promise a one-shot channel job fulfils for its requester; the first delivery wins and
// later ones (re-polls, the second pass) are ignored.
template <typename T>
class RS485ChannelResult {
 public:
  RS485ChannelResult() : future_(promise_.get_future().share()) {}
  virtual ~RS485ChannelResult() = default;
  RS485ChannelResult(const RS485ChannelResult&) = delete;
  RS485ChannelResult& operator=(const RS485ChannelResult&) = delete;

  void SetResult(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (delivered_) return;
    delivered_ = true;
    promise_.set_value(value);
  }
  bool IsDelivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  // Shared, so the requester may wait on it again and keep it past the state.
  std::shared_future<T> GetFuture() const { return future_; }

 private:
  mutable std::mutex mutex_;
  std::promise<T> promise_;
  std::shared_future<T> future_;
  bool delivered_ = false;
};

using RS485ChannelSerialResult = RS485ChannelResult<std::shared_ptr<RS485DeviceSerialResult>>;
using RS485ChannelScanResult = RS485ChannelResult<std::shared_ptr<RS485DeviceScanInfo>>;
using RS485ChannelConnectionResult =
    RS485ChannelResult<std::shared_ptr<std::vector<std::shared_ptr<RS485DeviceConnectionResult>>>>;

}  // namespace velk
