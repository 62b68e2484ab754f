/*
 * Defines the kind names and one path as strings shared by the whole program, with external
 * linkage through the included header.
 */
#include "core/StringConstDeviceKind.h"

#include "core/EarlyInit.h"

namespace velk {

const std::string kDeviceKindIrrMeter VELK_EARLY_INIT = "Irr-Meter";
const std::string kDeviceKindGridMeter VELK_EARLY_INIT = "Grid-Meter";
const std::string kDeviceKindCoMeter VELK_EARLY_INIT = "CO-Meter";
const std::string kDeviceKindPvMeter VELK_EARLY_INIT = "PV-Meter";
const std::string kDeviceKindBattMeter VELK_EARLY_INIT = "Batt-Meter";
const std::string kDeviceKindPvPcs VELK_EARLY_INIT = "PV-PCS";
const std::string kDeviceKindBattery VELK_EARLY_INIT = "Battery";
// Not a kind but a slash-separated path of four elements, each with its lggrdev prefix.
const std::string kDeviceKindOfsTypePath VELK_EARLY_INIT =
    "lggrdev:Devices/lggrdev:Device/lggrdev:DeviceInfo/lggrdev:OutputFluctuationSuppressionType";

}  // namespace velk
