#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/Request.h"

namespace velk {

class OutputControlAccessRequestCallback;

// One exchange with the output-control daemon: connects to OutputControlSocketPath, writes one
// request record, reads the reply until the daemon closes (or 512 bytes are in) and tells the
// callback exactly once.
class OutputControlAccessRequest : public Request {
 public:
  static constexpr int kResultOk = 0;
  static constexpr int kResultSocketError = -1;
  static constexpr int kResultConnectError = -2;
  static constexpr int kResultWriteError = -3;
  static constexpr int kResultReadError = -4;
  static constexpr int kTimeoutSeconds = 30;

  // The callback is not owned; see SetCallbackOwner.
  explicit OutputControlAccessRequest(OutputControlAccessRequestCallback* callback);

  // The bytes are not owned: they must stay unchanged until the callback was told.
  void SetRequestData(const uint8_t* data, int length);
  // Keeps the callback's owner alive as long as this request.
  void SetCallbackOwner(std::shared_ptr<void> owner) { callback_owner_ = std::move(owner); }

  void Execute() override;

  // The root-prefixed socket path of the daemon.
  static std::string GetSocketPath();

 protected:
  // A request dropped unexecuted still tells its callback, so no caller waits forever.
  ~OutputControlAccessRequest() override;

 private:
  void Report(int result, const uint8_t* data);

  OutputControlAccessRequestCallback* callback_;
  std::shared_ptr<void> callback_owner_;
  const uint8_t* data_ = nullptr;
  int length_ = 0;
  bool reported_ = false;
};

}  // namespace velk
