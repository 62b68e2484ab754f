/*
 * Decides which state the devices of a channel start in for each kind of job, and when a one-shot
 * job delivers its result and ends. The AfterCycle() hooks collect results from the channel's
 * devices and pass them to the job's result object. The serial and connection jobs let
 * IsContinue() pass once, while the scan is steered by phase_, which AfterCycle() moves on and
 * IsContinue() reads.
 */
#include "polling/RS485ChannelState.h"

#include <string>
#include <vector>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceState.h"
#include "polling/VelkoLoggerStateManager.h"

namespace velk {

namespace {
const char kLoggingTag[] = "RS485ChStLogging";
}  // namespace

RS485DeviceState* RS485ChannelStateLogging::GetInitialDeviceState() {
  // A first start comes before the backward flow check, so a stored flow state cannot keep the
  // devices from initializing.
  if (DaemonServices::Get().IsFirstStart()) return RS485DeviceStateInitialize::GetInstance();
  const int32_t backward = VelkoLoggerStateManager::GetInstance()->GetBackwardFlowState();
  // Waiting needs both a stored state other than 0 and no backward flow reported now. In the other
  // cases the devices go straight to logging.
  if (!LoggingManager::GetInstance()->IsBackwardFlow() && backward != 0) {
    VELK_LOG_V(kLoggingTag,
               "state RS485DeviceStateWaitingForRecovery backward:" + std::to_string(backward));
    return RS485DeviceStateWaitingForRecovery::GetInstance();
  }
  VELK_LOG_V(kLoggingTag, "state RS485DeviceStateLogging");
  return RS485DeviceStateLogging::GetInstance();
}

RS485DeviceState* RS485ChannelStateSettingCommand::GetInitialDeviceState() {
  return RS485DeviceStateGetSerial::GetInstance();
}

RS485DeviceState* RS485ChannelStateGetSerial::GetInitialDeviceState() {
  return RS485DeviceStateGetSerial::GetInstance();
}

RS485DeviceState* RS485ChannelStateScan::GetInitialDeviceState() {
  return RS485DeviceStateScan::GetInstance();
}

RS485DeviceState* RS485ChannelStateConnectionCheck::GetInitialDeviceState() {
  return RS485DeviceStateConnectionCheck::GetInstance();
}

void RS485ChannelStateGetSerial::AfterCycle(RS485ChannelController* controller) {
  if (controller == nullptr || controller->GetDevices().empty()) return;
  const auto& first = controller->GetDevices().front();
  result_->SetResult(first ? first->GetSerialResult() : nullptr);
}

bool RS485ChannelStateGetSerial::IsContinue(RS485ChannelController* /*controller*/) {
  // asked_ is never cleared, so a state object serves one job only.
  if (asked_) return false;
  asked_ = true;
  return true;
}

void RS485ChannelStateConnectionCheck::AfterCycle(RS485ChannelController* controller) {
  // With no results the requester gets an empty list, not null.
  auto list = std::make_shared<std::vector<std::shared_ptr<RS485DeviceConnectionResult>>>();
  if (controller != nullptr) {
    for (const auto& device : controller->GetDevices()) {
      if (!device) continue;
      if (auto result = device->GetConnectionResult()) list->push_back(result);
    }
  }
  result_->SetResult(list);
}

bool RS485ChannelStateConnectionCheck::IsContinue(RS485ChannelController* /*controller*/) {
  if (asked_) return false;
  asked_ = true;
  return true;
}

void RS485ChannelStateScan::AfterCycle(RS485ChannelController* controller) {
  if (controller != nullptr) {
    for (const auto& device : controller->GetDevices()) {
      if (!device) continue;
      std::shared_ptr<RS485DeviceScanInfo> scan = device->GetScanResult();
      if (!scan) continue;
      // With a serial operation phase_ runs 1, 2, 0 and the delivery waits for the second pass,
      // which adds the serial number. Without one it goes from 1 to 0 and the scan is delivered at
      // once.
      if (phase_ == 1) {
        if (device->HasSerialOperation()) {
          phase_ = 2;
          return;
        }
        phase_ = 0;
      } else if (phase_ == 2) {
        phase_ = 0;
        if (auto serial = device->GetSerialResult())
          scan->SetSerialNumber(serial->GetSerialNumber());
      }
      result_->SetResult(scan);
      return;
    }
  }
  // No device had a scan result: the job ends and still delivers an info object, so the requester
  // does not wait on.
  phase_ = 0;
  result_->SetResult(std::make_shared<RS485DeviceScanInfo>(nullptr, 1));
}

bool RS485ChannelStateScan::IsContinue(RS485ChannelController* /*controller*/) {
  return phase_ != 0;
}

}  // namespace velk
