// Stand-ins for the start, stop and rate hand-over calls logging makes into the battery and
// self-consumption controls: until the controls' timers land they do nothing.
#include <map>
#include <string>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"

namespace velk {

void SelfConsumptionControl::StartCycle() {}
void SelfConsumptionControl::StopLogging() {}

void BatteryModeControl::StartLogging() {}
void BatteryModeControl::StopLogging() {}
void BatteryModeControl::UpdatePvPcsControlRate(double /*rate*/) {}
void BatteryModeControl::UpdatePvPcsControlRateAverage(
    const std::map<std::string, double>& /*rates*/) {}
void BatteryModeControl::UpdateBatteryControlRate(const std::map<std::string, double>& /*rates*/) {}

void FrequencyContainmentReserveControl::StartLogging() {}
void FrequencyContainmentReserveControl::StopLogging() {}

}  // namespace velk
