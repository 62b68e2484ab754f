#pragma once

#include <memory>
#include <vector>

#include "core/Request.h"

namespace velk {

class EchonetAccessRequestCallback;
class EchonetDeviceController;

// One pass over the ECHONET devices on the channel's worker: each device controller reads its
// device once, then the callback hears of the end.
class EchonetAccessRequest : public Request {
 public:
  using DeviceControllerList = std::vector<std::shared_ptr<EchonetDeviceController>>;

  // The callback is not owned and outlives the channel's worker.
  explicit EchonetAccessRequest(EchonetAccessRequestCallback* callback);

  // The list as it was when the request was made: a later append makes a new list.
  void SetDeviceControllers(std::shared_ptr<const DeviceControllerList> controllers);
  void Execute() override;

 protected:
  ~EchonetAccessRequest() override = default;

 private:
  EchonetAccessRequestCallback* callback_;
  std::shared_ptr<const DeviceControllerList> device_controllers_;
};

}  // namespace velk
