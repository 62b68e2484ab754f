#pragma once

// Property data between wire form (big-endian) and host form (16- and 32-bit numbers in host
// order, every other part as on the wire).

#include <cstdint>

namespace velk {

enum : int {
  kMidHostToWire = 1,
  kMidWireToHost = 2,
};

// The bytes one value of `type` with `count` elements occupies in either form (the conversion
// reads and writes as many); 0 for a type outside the table or a count that gives no bytes.
int MidValueSize(uint8_t type, int count);
// Whether a PDC below the descriptor's size is allowed (0x91, 0xF6, 0xF8 to 0xFB).
bool MidIsVariableType(uint8_t type);
// Whether the element count of a received value is its PDC (0x01, 0x11, 0x91, 0xF6, 0xF8 to
// 0xFB) rather than the descriptor's count.
bool MidCountIsPdc(uint8_t type);

// Converts one value; the number of bytes written, 0 for an unknown type or direction, a
// missing pointer, or a value that does not fit a 255-byte buffer.
int MidConvertByteOrder(uint8_t type, int count, int direction, const uint8_t* source,
                        uint8_t* destination);
// Converts one received value into host form; the length of the host value (the count for the
// variable types 0xF6 and 0xF8 to 0xFB), or -1.
int MidUnpackValue(uint8_t* destination, const uint8_t* source, uint8_t type, int count);

}  // namespace velk
