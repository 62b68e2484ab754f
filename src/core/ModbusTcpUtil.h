#pragma once

#include <cstdint>
#include <vector>

namespace velk {

// Reads and adjusts fields of Modbus TCP frames (7-byte MBAP header, function code at byte 7).
class ModbusTcpUtil {
 public:
  virtual ~ModbusTcpUtil() = default;

  // The big-endian register values of a read response (byte count at byte 8, data from 9).
  // Only pairs that lie wholly inside the frame are read; empty for a null or short frame.
  static std::vector<int> GetRegisterValues(const uint8_t* frame, int length);
  // Start address of a request (bytes 8-9); 0 for a null frame or one shorter than 10 bytes.
  static int GetAddress(const uint8_t* frame, int length);
  // Register count of a request (bytes 10-11); 0 for a null frame or one shorter than 12 bytes.
  static int GetNumber(const uint8_t* frame, int length);
  // Adds offset to the start address in place, modulo 65536; false for a null or short frame.
  static bool AddAddressOffset(uint8_t* frame, int length, int offset);
};

}  // namespace velk
