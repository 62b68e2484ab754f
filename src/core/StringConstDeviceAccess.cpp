/*
 * Defines the shared names once for the whole program. A const object at namespace scope has
 * internal linkage by default, and it is the extern declarations in the included header that make
 * these visible elsewhere, so that include has to stay.
 */
#include "core/StringConstDeviceAccess.h"

#include "core/EarlyInit.h"

namespace velk {

const std::string kDeviceAccessChannelNumber VELK_EARLY_INIT = "ChannelNumber";
const std::string kDeviceAccess485Address VELK_EARLY_INIT = "485Address";
const std::string kDeviceAccessModbusAddress VELK_EARLY_INIT = "ModbusAddress";
const std::string kDeviceAccessManufacture VELK_EARLY_INIT = "Manufacture";
const std::string kDeviceAccessModelName VELK_EARLY_INIT = "ModelName";
const std::string kDeviceAccessModelVersion VELK_EARLY_INIT = "ModelVersion";
const std::string kDeviceAccessClassCode VELK_EARLY_INIT = "ClassCode";
const std::string kDeviceAccessMakerCode VELK_EARLY_INIT = "MakerCode";
const std::string kDeviceAccessSerial VELK_EARLY_INIT = "Serial";
const std::string kDeviceAccessEpc VELK_EARLY_INIT = "EPC";
const std::string kDeviceAccessWriteData VELK_EARLY_INIT = "WriteData";

}  // namespace velk
