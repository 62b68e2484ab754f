#pragma once

#include <atomic>
#include <future>
#include <memory>

#include "outputcontrol/OutputControlAccessRequestCallback.h"

namespace velk {

class ByteDataHolder;
class OutputControlAccessRequest;

// Turns the outcome of one exchange with the output-control daemon into a value for a waiting
// caller: a copy of the reply record (its size chosen by the reply's type), or an empty pointer
// when nothing usable came back.
class OutputControlSendCommandRequest
    : public OutputControlAccessRequestCallback,
      public std::enable_shared_from_this<OutputControlSendCommandRequest> {
 public:
  // `requestType` is the type of the request sent: a reply of another type is no reply.
  explicit OutputControlSendCommandRequest(int requestType);

  // A new exchange with this object as its callback; the exchange keeps it alive.
  OutputControlAccessRequest* CreateAccessRequest();
  std::shared_future<std::shared_ptr<ByteDataHolder>> GetFuture() const { return future_; }

  void OnResponse(int result, const uint8_t* data) override;

 private:
  // Fulfils the promise once; later calls do nothing.
  void SetResult(std::shared_ptr<ByteDataHolder> result);

  int request_type_;
  std::promise<std::shared_ptr<ByteDataHolder>> promise_;
  std::shared_future<std::shared_ptr<ByteDataHolder>> future_;
  std::atomic<bool> done_{false};
};

}  // namespace velk
