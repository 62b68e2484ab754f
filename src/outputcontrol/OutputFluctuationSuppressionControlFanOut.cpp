// The value sink of the RS485 device controllers into fluctuation suppression.

#include <string>

#include "core/LoggerLog.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"

namespace velk {

void OutputFluctuationSuppressionControl::SetDeviceData(
    const std::shared_ptr<TimeStamp>& /*time*/, const std::string& physicalId,
    const std::string& branchNo, double value, const std::string& valueId, int32_t scale,
    int32_t /*deviceId*/, const std::string& /*unit*/, const std::string& name) {
  VELK_LOG_V("OFSCtl", "SetDeviceData [" + physicalId + "][" + branchNo + "][" + valueId + "]");
  SetDeviceData(physicalId, valueId, value, scale, name);
}

}  // namespace velk
