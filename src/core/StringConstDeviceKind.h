#pragma once

#include <string>

// Device kinds that the controls look for, and where a device definition states its role in
// output fluctuation suppression.

namespace velk {

inline const std::string kDeviceKindIrrMeter = "Irr-Meter";
inline const std::string kDeviceKindGridMeter = "Grid-Meter";
inline const std::string kDeviceKindCoMeter = "CO-Meter";
inline const std::string kDeviceKindPvMeter = "PV-Meter";
inline const std::string kDeviceKindBattMeter = "Batt-Meter";
inline const std::string kDeviceKindPvPcs = "PV-PCS";
inline const std::string kDeviceKindBattery = "Battery";
inline const std::string kDeviceKindOfsTypePath =
    "lggrdev:Devices/lggrdev:Device/lggrdev:DeviceInfo/lggrdev:OutputFluctuationSuppressionType";

}  // namespace velk
