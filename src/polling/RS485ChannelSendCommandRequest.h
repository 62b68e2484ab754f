#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "polling/RS485AccessRequestCallback.h"

namespace velk {

class ByteDataHolder;
class RS485AccessRequest;

// The result carrier of a command to several addresses of a channel: one 441-byte holder per
// listed address, in the caller's order. The records are copied in that order up to the first
// address that did not answer; its holder and the later ones stay zero.
class RS485ChannelSendCommandRequest
    : public RS485AccessRequestCallback,
      public std::enable_shared_from_this<RS485ChannelSendCommandRequest> {
 public:
  using Result = std::vector<std::shared_ptr<ByteDataHolder>>;

  explicit RS485ChannelSendCommandRequest(std::vector<int> addresses);

  // See RS485SendCommandRequest::CreateAccessRequest.
  RS485AccessRequest* CreateAccessRequest();
  std::shared_future<Result> GetFuture() const { return future_; }

  void OnResponse(int result, const uint8_t* reply) override;
  // Fulfils the promise; later calls do nothing.
  void SetResult(Result result);

 private:
  std::vector<int> addresses_;
  std::promise<Result> promise_;
  std::shared_future<Result> future_;
  std::atomic<bool> done_{false};
};

}  // namespace velk
