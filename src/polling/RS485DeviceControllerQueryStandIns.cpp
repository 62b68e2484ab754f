// Stand-ins for the device queries of RS485DeviceController that the device schedule read-out
// uses, until the controller's own versions of the on-demand requests replace this file.

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Structures.h"
#include "devicedef/Variableinformation.h"
#include "devicedef/Variables.h"
#include "polling/RS485DeviceController.h"

namespace velk {

bool RS485DeviceController::IsSupportedSequence(const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  return definition != nullptr && definition->HasOperationSequence(mode);
}

std::shared_ptr<const std::vector<int32_t>> RS485DeviceController::GetOperationSequence(
    const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  return definition != nullptr ? definition->GetSequenceOperationIds(mode) : nullptr;
}

std::string RS485DeviceController::GetOperationName(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) return std::string();
  const auto info = definition->GetOperationInfo(operationId);
  return info ? info->GetMode() : std::string();
}

std::shared_ptr<ByteDataHolder> RS485DeviceController::GetOperationQueryData(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  const auto info = definition != nullptr ? definition->GetOperationInfo(operationId) : nullptr;
  if (!info) {
    LoggerLog::W(kLogTag, "set_operation_info op_id:" + std::to_string(operationId) + " null");
    return nullptr;
  }
  auto bytes = info->BuildRequest(*this);
  if (!bytes || bytes->size_ == 0) {
    LoggerLog::W(kLogTag, "Could not op_id:" + std::to_string(operationId) + " create query dat.");
    return nullptr;
  }
  return bytes;
}

int RS485DeviceController::GetVariableIntValue(const std::string& name) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) {
    LoggerLog::E(kLogTag, "device_operation null. " + name);
    return 0;
  }
  Variables* variables = definition->GetVariables();
  if (variables == nullptr) {
    LoggerLog::E(kLogTag, "variables null. " + name);
    return 0;
  }
  const auto variable = variables->FindVariable(name);
  if (!variable) {
    LoggerLog::E(kLogTag, "variable info null. " + name);
    return 0;
  }
  const std::string text = variable->GetNumber();
  int32_t error = 0;
  const int32_t value = StringUtil::ToIntBase(text, &error, 10);
  if (error != 0) {
    LoggerLog::E(kLogTag, "conv err. num:" + text);
    return 0;
  }
  return value;
}

int64_t RS485DeviceController::DecodeUnixTime(const uint8_t* data, int length, int address) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr || definition->GetStructures() == nullptr) return 0;
  return definition->GetStructures()->DecodeUnixTime(*this, data, length, address);
}

}  // namespace velk
