#pragma once

#include <cstdint>

namespace velk {

// Told the outcome of one exchange with the output-control daemon, on the request channel's
// worker. The received bytes are valid only during OnResponse.
class OutputControlAccessRequestCallback {
 public:
  virtual ~OutputControlAccessRequestCallback() = default;
  // result 0: `data` holds the zero-filled 512-byte receive buffer; -1 socket, -2 connect,
  // -3 write, -4 read failed (data null).
  virtual void OnResponse(int /*result*/, const uint8_t* /*data*/) {}
};

}  // namespace velk
