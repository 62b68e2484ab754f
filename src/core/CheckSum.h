#pragma once

#include <cstdint>
#include <memory>

#include "core/ByteDataHolder.h"

namespace velk {

// The check codes that the device protocols append to their frames: the Modbus CRC, the
// RFC 1662 frame check sequence, XOR block checks and two-digit hexadecimal sums. The hex
// results come in a holder of 4 zeroed bytes with the two characters, a terminating zero and
// size_ set to 2.
class CheckSum {
 public:
  virtual ~CheckSum() = default;

  // CRC-16/MODBUS, low byte first; empty pointer when data is null.
  static std::shared_ptr<ByteDataHolder> Crc16Modbus(const uint8_t* data, uint32_t length);
  // CRC-16/X-25 (RFC 1662 FCS), low byte first; empty pointer when data is null.
  static std::shared_ptr<ByteDataHolder> Fcs16(const uint8_t* data, uint32_t length);
  // The same two codes as numbers, for frames built or checked in place (data must not be
  // null); a frame carries them low byte first (PutLowByteFirst).
  static uint16_t Crc16ModbusValue(const uint8_t* data, uint32_t length);
  static uint16_t Fcs16Value(const uint8_t* data, uint32_t length);
  static void PutLowByteFirst(uint16_t code, uint8_t* out);
  // XOR of all bytes; 0 for none (or null data).
  static uint8_t Bcc(const uint8_t* data, uint32_t length);
  // XOR of the bytes from the second on, each masked with 0x7F; 0 for fewer than two bytes.
  static uint8_t Bcc7FromSecond(const uint8_t* data, uint32_t length);
  // Sum of the bytes from index start to the end, modulo 256, as two hex digits.
  static std::shared_ptr<ByteDataHolder> SumHexFrom(const uint8_t* data, uint32_t length,
                                                    bool upper, uint32_t start);
  static std::shared_ptr<ByteDataHolder> SumHexFromSecond(const uint8_t* data, uint32_t length,
                                                          bool upper);
  static std::shared_ptr<ByteDataHolder> SumHex(const uint8_t* data, uint32_t length, bool upper);
  static std::shared_ptr<ByteDataHolder> SumHexAll(const uint8_t* data, uint32_t length,
                                                   bool upper);
  static std::shared_ptr<ByteDataHolder> Bcc7Hex(const uint8_t* data, uint32_t length, bool upper);
};

}  // namespace velk
