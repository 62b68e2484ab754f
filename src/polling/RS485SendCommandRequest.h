#pragma once

#include <atomic>
#include <future>
#include <memory>

#include "polling/RS485AccessRequestCallback.h"

namespace velk {

class ByteDataHolder;
class RS485AccessRequest;

// The result carrier of a raw command to one address: the future gives a copy of the address's
// 441-byte reply record when the device answered, else an empty pointer.
class RS485SendCommandRequest : public RS485AccessRequestCallback,
                                public std::enable_shared_from_this<RS485SendCommandRequest> {
 public:
  explicit RS485SendCommandRequest(int address);

  // A new exchange with this carrier as its callback (the caller enqueues it). When the carrier
  // is held by a shared pointer the exchange keeps it alive, so a caller that stops waiting
  // cannot leave the exchange with a dangling callback.
  RS485AccessRequest* CreateAccessRequest();
  std::shared_future<std::shared_ptr<ByteDataHolder>> GetFuture() const { return future_; }

  void OnResponse(int result, const uint8_t* reply) override;
  // Fulfils the promise; later calls do nothing.
  void SetResult(std::shared_ptr<ByteDataHolder> result);

 private:
  int address_;
  std::promise<std::shared_ptr<ByteDataHolder>> promise_;
  std::shared_future<std::shared_ptr<ByteDataHolder>> future_;
  std::atomic<bool> done_{false};
};

}  // namespace velk
