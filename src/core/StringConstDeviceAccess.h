#pragma once

#include <string>

// Names of the parameters that address a device in device requests and commands: RS485
// devices by channel, address and model; ECHONET Lite devices by class, maker and serial.

namespace velk {

// RS485 devices.
extern const std::string kDeviceAccessChannelNumber;
extern const std::string kDeviceAccess485Address;
extern const std::string kDeviceAccessModbusAddress;
extern const std::string kDeviceAccessManufacture;
extern const std::string kDeviceAccessModelName;
extern const std::string kDeviceAccessModelVersion;

// ECHONET Lite devices.
extern const std::string kDeviceAccessClassCode;
extern const std::string kDeviceAccessMakerCode;
extern const std::string kDeviceAccessSerial;
extern const std::string kDeviceAccessEpc;

// The data to write.
extern const std::string kDeviceAccessWriteData;

}  // namespace velk
