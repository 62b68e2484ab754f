#pragma once

#include <string>

// Device kinds that the controls look for, and where a device definition states its role in
// output fluctuation suppression.

namespace velk {

extern const std::string kDeviceKindIrrMeter;
extern const std::string kDeviceKindGridMeter;
extern const std::string kDeviceKindCoMeter;
extern const std::string kDeviceKindPvMeter;
extern const std::string kDeviceKindBattMeter;
extern const std::string kDeviceKindPvPcs;
extern const std::string kDeviceKindBattery;
extern const std::string kDeviceKindOfsTypePath;

}  // namespace velk
