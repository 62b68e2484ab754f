#pragma once

namespace velk {

// What an ECHONET access request tells its channel controller when it has read every device.
class EchonetAccessRequestCallback {
 public:
  virtual ~EchonetAccessRequestCallback() = default;
  virtual void OnAccessFinished() {}
};

}  // namespace velk
