/*
 * Converts an object code between the low 24 bits of an integer and three bytes, high byte first,
 * so 0x0EF001 becomes 0E F0 01.
 */
#include "echonet/MidEoj.h"

#include "echonet/MidDefs.h"

namespace velk {

int MidPutEoj(uint32_t eoj, uint8_t* bytes) {
  if (bytes == nullptr) return kMidErrArgument;
  bytes[0] = static_cast<uint8_t>(eoj >> 16);
  bytes[1] = static_cast<uint8_t>(eoj >> 8);
  bytes[2] = static_cast<uint8_t>(eoj);
  return kMidOk;
}

uint32_t MidGetEoj(const uint8_t* bytes) {
  if (bytes == nullptr) return 0;
  return (static_cast<uint32_t>(bytes[0]) << 16) | (static_cast<uint32_t>(bytes[1]) << 8) |
         bytes[2];
}

}  // namespace velk
