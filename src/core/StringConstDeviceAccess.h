#pragma once

#include <string>

// Names of the parameters that address a device in device requests and commands: RS485
// devices by channel, address and model; ECHONET Lite devices by class, maker and serial.

namespace velk {

// RS485 devices.
inline const std::string kDeviceAccessChannelNumber = "ChannelNumber";
inline const std::string kDeviceAccess485Address = "485Address";
inline const std::string kDeviceAccessModbusAddress = "ModbusAddress";
inline const std::string kDeviceAccessManufacture = "Manufacture";
inline const std::string kDeviceAccessModelName = "ModelName";
inline const std::string kDeviceAccessModelVersion = "ModelVersion";

// ECHONET Lite devices.
inline const std::string kDeviceAccessClassCode = "ClassCode";
inline const std::string kDeviceAccessMakerCode = "MakerCode";
inline const std::string kDeviceAccessSerial = "Serial";
inline const std::string kDeviceAccessEpc = "EPC";

// The data to write.
inline const std::string kDeviceAccessWriteData = "WriteData";

}  // namespace velk
