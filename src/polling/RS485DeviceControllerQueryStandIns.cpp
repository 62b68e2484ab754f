// Stand-ins for the device queries of the maintenance commands: until the on-demand requests land,
// the request bytes come straight from the definition and no device is a control target.
#include "core/ByteDataHolder.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationInfo.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceController.h"

namespace velk {

std::shared_ptr<ByteDataHolder> RS485DeviceController::GetModeQueryData(const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) return nullptr;
  std::shared_ptr<OperationInfo> operation = definition->GetOperationInfoByMode(mode);
  return operation ? operation->BuildRequest(*this) : nullptr;
}

std::shared_ptr<ByteDataHolder> RS485DeviceController::GetOperationQueryData(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) return nullptr;
  std::shared_ptr<OperationInfo> operation = definition->GetOperationInfo(operationId);
  return operation ? operation->BuildRequest(*this) : nullptr;
}

std::shared_ptr<const std::vector<int32_t>> RS485DeviceController::GetOperationSequence(
    const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  return definition != nullptr ? definition->GetSequenceOperationIds(mode) : nullptr;
}

bool RS485DeviceController::IsOControlPcsTarget(std::string& /*mode*/) { return false; }
bool RS485DeviceController::IsReStartControlPcsTarget(std::string& /*mode*/) { return false; }
bool RS485DeviceController::IsStopControlPcsTarget(std::string& /*mode*/) { return false; }

std::string RS485DeviceController::GetDeviceName() {
  return logging_info_ ? logging_info_->GetDeviceName() : std::string();
}

void RS485DeviceController::SetOutputControlRate(int /*rate*/) {}

}  // namespace velk
