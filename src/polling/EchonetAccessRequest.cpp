/*
 * Runs one access pass over a shared, read-only list of device controllers, one after another on
 * the caller's thread, and then notifies the callback.
 */
#include "polling/EchonetAccessRequest.h"

#include <exception>
#include <string>

#include "core/LoggerLog.h"
#include "polling/EchonetAccessRequestCallback.h"
#include "polling/EchonetDeviceController.h"

namespace velk {

namespace {
const char kTag[] = "ENAccReq";
}  // namespace

EchonetAccessRequest::EchonetAccessRequest(EchonetAccessRequestCallback* callback)
    : callback_(callback) {}

void EchonetAccessRequest::SetDeviceControllers(
    std::shared_ptr<const DeviceControllerList> controllers) {
  device_controllers_ = std::move(controllers);
}

void EchonetAccessRequest::Execute() {
  if (device_controllers_) {
    for (const auto& controller : *device_controllers_) {
      if (!controller) continue;
      try {
        controller->Exec();
      } catch (const std::exception& e) {
        // Caught inside the loop, so one failing controller does not cost the others their turn.
        LoggerLog::E(kTag, std::string("Exec err[") + e.what() + "]");
      }
    }
  }
  // Also reached when no list has been set.
  if (callback_ != nullptr) callback_->OnAccessFinished();
}

}  // namespace velk
