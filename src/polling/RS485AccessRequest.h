#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/Request.h"

namespace velk {

class RS485AccessRequestCallback;

// One exchange with the communication daemon, run on a channel's worker: opens a UNIX stream
// connection to the daemon's socket, writes the request block, reads the 13739-byte reply block
// and tells the callback. No state survives the exchange.
class RS485AccessRequest : public Request {
 public:
  static constexpr int kResultOk = 0;
  static constexpr int kResultSocketError = -1;
  static constexpr int kResultConnectError = -2;
  static constexpr int kResultWriteError = -3;
  static constexpr int kResultReadError = -4;
  static constexpr int kTimeoutSeconds = 10;

  // The callback is not owned and must outlive the exchange.
  explicit RS485AccessRequest(RS485AccessRequestCallback* callback);

  // The block is not owned; it must outlive the exchange and stay unchanged during it.
  void SetData(const uint8_t* data, int length);
  // A successful exchange then calls nobody back; failures are still told.
  // May be called from another thread while the exchange runs.
  void SetNoReply(bool noReply = true) { no_reply_ = noReply; }
  void SetRequestNumber(int number) { request_number_ = number; }
  int GetRequestNumber() const { return request_number_; }
  // Operation id of each address's frame, for the request log.
  void SetOperationIdMap(std::map<int, int> ids) { operation_ids_ = std::move(ids); }
  // Keeps the callback's owner alive until the exchange is destroyed (result carriers).
  void SetCallbackOwner(std::shared_ptr<void> owner) { callback_owner_ = std::move(owner); }

  void Execute() override;
  // Logs every addressed frame entry of the block (D lines).
  void DumpRequest();

  // The root-prefixed socket path of the daemon.
  static std::string GetSocketPath();

 protected:
  ~RS485AccessRequest() override = default;

 private:
  void Respond(int result, const uint8_t* reply);

  RS485AccessRequestCallback* callback_;
  std::shared_ptr<void> callback_owner_;
  std::atomic<bool> no_reply_{false};
  const uint8_t* data_ = nullptr;
  int length_ = 0;
  int request_number_ = 0;
  std::map<int, int> operation_ids_;
};

}  // namespace velk
