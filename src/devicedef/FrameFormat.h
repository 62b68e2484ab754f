#pragma once

#include <cstdint>
#include <string>

namespace velk {

// How a definition's requests are framed, worked out from its texts ("RS485Mode", "ErrorCheck",
// "ExpressionNo") when they are set, so that no frame compares those texts again.
struct FrameFormat {
  enum class Protocol : uint8_t { kModbusRtu, kModbusTcp, kAscii, kUnknown };
  // The check code of a Modbus RTU request: "None" (exactly so) sends none, "fcs" and "fcc" in
  // any case their codes, every other text the CRC.
  enum class ModbusCheck : uint8_t { kCrc, kNone, kFcs, kFcc };

  Protocol protocol = Protocol::kUnknown;
  ModbusCheck modbus_check = ModbusCheck::kCrc;
  // ExpressionNo "Hex": the function of a query is written in hexadecimal.
  bool hex_function = false;

  static Protocol ProtocolOf(const std::string& rs485Mode);
  static ModbusCheck ModbusCheckOf(const std::string& errorCheck);
  // Modbus RTU and TCP devices repeat a write in their reply.
  bool IsModbus() const {
    return protocol == Protocol::kModbusRtu || protocol == Protocol::kModbusTcp;
  }
};

}  // namespace velk
