// The value sink of the RS485 device controllers into battery mode, frequency reserve and
// self-consumption control. The controls take what they need from here as they are completed;
// for now each notes what it was given.

#include <string>
#include <vector>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/LoggerLog.h"

namespace velk {

void FrequencyContainmentReserveControl::SetReceivedValue(
    const std::shared_ptr<TimeStamp>& /*time*/, const std::string& physicalId,
    const std::string& branchNo, double /*value*/, const std::string& valueId, int32_t /*scale*/,
    int32_t /*deviceId*/, const std::string& /*unit*/, const std::string& /*name*/) {
  VELK_LOG_V("FCRCtl", "SetReceivedValue [" + physicalId + "][" + branchNo + "][" + valueId + "]");
}

void BatteryModeControl::SetReceivedValue(const std::shared_ptr<TimeStamp>& /*time*/,
                                          const std::string& physicalId,
                                          const std::string& branchNo, double /*value*/,
                                          const std::string& valueId, int32_t /*scale*/,
                                          int32_t /*deviceId*/, const std::string& /*unit*/,
                                          const std::string& /*name*/) {
  VELK_LOG_V("BMCtl", "SetReceivedValue [" + physicalId + "][" + branchNo + "][" + valueId + "]");
}

void BatteryModeControl::SetDeviceData(const std::string& deviceType, const std::string& physicalId,
                                       const std::vector<std::string>& statusCodes) {
  VELK_LOG_V("BMCtl", "SetDeviceData [" + deviceType + "][" + physicalId +
                          "] codes:" + std::to_string(statusCodes.size()));
}

void SelfConsumptionControl::Control(const std::shared_ptr<TimeStamp>& /*time*/,
                                     const std::string& physicalId, const std::string& branchNo,
                                     double /*value*/, const std::string& valueId,
                                     int32_t /*scale*/, int32_t /*deviceId*/,
                                     const std::string& /*unit*/) {
  VELK_LOG_V(kLogTag, "Control [" + physicalId + "][" + branchNo + "][" + valueId + "]");
}

}  // namespace velk
