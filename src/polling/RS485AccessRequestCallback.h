#pragma once

#include <cstdint>

namespace velk {

// Told the outcome of one exchange with the communication daemon, on the channel's worker
// thread. The reply block is valid only during OnResponse; keep a copy of what is needed.
class RS485AccessRequestCallback {
 public:
  virtual ~RS485AccessRequestCallback() = default;
  // result 0: reply holds the 13739-byte reply block; -1 socket, -2 connect, -3 write,
  // -4 read failed (reply null).
  virtual void OnResponse(int /*result*/, const uint8_t* /*reply*/) {}
  // The exchange with this request number (0: an unnumbered one) is about to start.
  virtual void OnRequestStarted(int /*requestNumber*/) {}
};

}  // namespace velk
