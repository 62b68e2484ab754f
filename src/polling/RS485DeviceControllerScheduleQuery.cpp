// The device query the schedule read-out asks of a device controller beside the on-demand ones.

#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "polling/RS485DeviceController.h"

namespace velk {

bool RS485DeviceController::IsOperationQueryEnabled(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  const auto info = definition != nullptr ? definition->GetOperationInfo(operationId) : nullptr;
  return info && info->GetQuery() != nullptr && info->GetQuery()->GetAddressSkip() != 0;
}

}  // namespace velk
