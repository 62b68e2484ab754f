/*
 * Maps the protocol and check-code texts of a definition to enum values, with a fallback for a
 * text that matches none.
 */
#include "devicedef/FrameFormat.h"

#include "core/StringUtil.h"

namespace velk {

FrameFormat::Protocol FrameFormat::ProtocolOf(const std::string& rs485Mode) {
  // Protocol names must match in exact case: "modbusrtu" gives kUnknown.
  if (rs485Mode == "ModbusRTU") return Protocol::kModbusRtu;
  if (rs485Mode == "ModbusTCP") return Protocol::kModbusTcp;
  if (rs485Mode == "ASCII") return Protocol::kAscii;
  return Protocol::kUnknown;
}

FrameFormat::ModbusCheck FrameFormat::ModbusCheckOf(const std::string& errorCheck) {
  if (errorCheck == "None") return ModbusCheck::kNone;
  if (StringUtil::ICompare(errorCheck, "fcs") == 0) return ModbusCheck::kFcs;
  if (StringUtil::ICompare(errorCheck, "fcc") == 0) return ModbusCheck::kFcc;
  return ModbusCheck::kCrc;
}

}  // namespace velk
