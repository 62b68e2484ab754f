// The ECHONET Lite channel slot of LoggingManager: the door of the ECHONET commands and of the
// channel's own discovery reads.

#include "polling/EchonetChannelController.h"
#include "polling/LoggingManager.h"

namespace velk {

std::shared_ptr<EchonetChannelController> LoggingManager::GetEchonetChannelController() const {
  std::lock_guard<std::mutex> lock(echonet_mutex_);
  return echonet_channel_;
}

void LoggingManager::SetEchonetChannelController(
    std::shared_ptr<EchonetChannelController> controller) {
  const EchonetChannelController* incoming = controller.get();
  std::shared_ptr<EchonetChannelController> old;
  {
    std::lock_guard<std::mutex> lock(echonet_mutex_);
    old = std::move(echonet_channel_);
    echonet_channel_ = std::move(controller);
  }
  // Stopped and released outside the lock: the stop waits for its discovery, which reads
  // through the slot; once it returned, no thread of its own holds it, so it is not destroyed on
  // one of them.
  if (old && old.get() != incoming) old->Stop();
  old.reset();
}

void LoggingManager::StopEchonetChannel() {
  const std::shared_ptr<EchonetChannelController> controller = GetEchonetChannelController();
  if (!controller) return;
  controller->Stop();
  std::shared_ptr<EchonetChannelController> released;
  {
    std::lock_guard<std::mutex> lock(echonet_mutex_);
    if (echonet_channel_ == controller) released = std::move(echonet_channel_);
  }
}

int LoggingManager::ExecuteEchonetRequest(const KeyTable& keys) {
  const auto controller = GetEchonetChannelController();
  return controller ? controller->WriteToDevice(keys) : 0;
}

std::string LoggingManager::GetEchonetValueText(const KeyTable& keys) {
  const auto controller = GetEchonetChannelController();
  return controller ? controller->ReadFromDevice(keys) : std::string();
}

std::vector<EchonetDeviceCommunicationState> LoggingManager::GetEchonetDeviceCommunicationStates()
    const {
  const auto controller = GetEchonetChannelController();
  return controller ? controller->GetDeviceStates()
                    : std::vector<EchonetDeviceCommunicationState>();
}

}  // namespace velk
