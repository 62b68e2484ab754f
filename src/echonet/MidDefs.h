#pragma once

// The shared vocabulary of the ECHONET Lite stack: status codes, buffer sizes, service codes,
// access bits and property data types. The stack is plain C style: structures, free functions
// and integer status codes, no exceptions and no heap.

#include <cstdint>

namespace velk {

// Status codes returned by every function of the stack.
enum : int {
  kMidOk = 0,
  kMidErrArgument = 4,       // missing pointer, zero count, rejected value, unsupported item
  kMidErrNoNodeProfile = 5,  // no node profile object is registered
  kMidErrSize = 11,          // frame length, PDC or output room
  kMidErrFrame = 16,         // not an ECHONET Lite frame, or a service that is not served
  kMidErrConvert = 20,       // the byte-order conversion produced no data
  kMidOverflow = 30,         // above the range (maybe replaced by the overflow code)
  kMidUnderflow = 31,        // below the range (maybe replaced by the underflow code)
  kMidErrObject = 51,        // no such object, or no such class in the class table
  kMidErrProperty = 52,      // no such property, or its access rule forbids the access
  kMidErrNotStored = 100,    // a local property value was not stored
};

// A frame being built or received occupies this buffer; one property's data (EDT) the other.
constexpr int kMidFrameSize = 2048;
constexpr int kMidEdtSize = 255;
// Header bytes before the first property entry (EHD1, EHD2, TID, SEOJ, DEOJ, ESV, OPC).
constexpr int kMidHeaderSize = 12;

constexpr uint8_t kMidEhd1 = 0x10;
constexpr uint8_t kMidEhd2 = 0x81;
constexpr uint16_t kMidPort = 3610;
constexpr const char* kMidMulticastGroup = "224.0.23.0";

// Service codes (ESV).
enum : uint8_t {
  kEsvSetISna = 0x50,
  kEsvSetCSna = 0x51,
  kEsvGetSna = 0x52,
  kEsvInfSna = 0x53,
  kEsvSetGetSna = 0x5E,
  kEsvSetI = 0x60,
  kEsvSetC = 0x61,
  kEsvGet = 0x62,
  kEsvInfReq = 0x63,
  kEsvSetGet = 0x6E,
  kEsvSetRes = 0x71,
  kEsvGetRes = 0x72,
  kEsvInf = 0x73,
  kEsvInfC = 0x74,
  kEsvInfCRes = 0x7A,
  kEsvSetGetRes = 0x7E,
};

// Access bits of a property descriptor.
enum : uint32_t {
  kMidAccessGet = 1,
  kMidAccessSet = 2,
  kMidAccessAnno = 4,
};

// Property data types (wire form big-endian; host form with 16- and 32-bit numbers in host
// order, everything else as on the wire).
enum : uint8_t {
  kMidTypeS8 = 0x01,
  kMidTypeS16 = 0x02,
  kMidTypeS32 = 0x04,
  kMidTypeU8 = 0x11,
  kMidTypeU16 = 0x12,
  kMidTypeU32 = 0x14,
  kMidTypeBytes = 0x91,          // byte string of variable length
  kMidTypeUnitValue = 0xF1,      // records of {unit byte, unsigned 32-bit}
  kMidTypeHistory = 0xF2,        // unsigned 16-bit day, 48 unsigned 32-bit
  kMidTypeU32S16S16 = 0xF3,      // unsigned 32-bit, 2 signed 16-bit
  kMidTypeDateTimeValue = 0xF4,  // 7-byte date-time, unsigned 32-bit
  kMidTypeDayHistory = 0xF5,     // date-time, 24 + 1 unsigned 32-bit, unsigned 16-bit
  kMidTypeTimeHistory = 0xF6,    // date-time, up to 24 unsigned 32-bit
  kMidTypeDateTime = 0xF7,       // 7-byte date-time or day specification
  kMidTypeSeriesU32 = 0xF8,      // 2 bytes, 60 unsigned 32-bit
  kMidTypeSeriesU16 = 0xF9,      // 2 bytes, 120 unsigned 16-bit
  kMidTypeSeriesS32 = 0xFA,      // 2 bytes, 60 signed 32-bit
  kMidTypeSeriesU32b = 0xFB,     // 2 bytes, 60 unsigned 32-bit
  kMidTypeHourly = 0xFC,         // 3 bytes, 24 signed 16-bit
  kMidTypeByteS16 = 0xFD,        // 1 byte, signed 16-bit
  kMidTypeByteU16 = 0xFE,        // 1 byte, unsigned 16-bit
};

// Classes with tables and handlers of their own (class group × 0x10000 + class × 0x100).
constexpr uint32_t kMidClassSuper = 0x000000;
constexpr uint32_t kMidClassNodeProfile = 0x0EF000;
constexpr uint32_t kMidClassController = 0x05FF00;
constexpr uint32_t kMidClassStorageBattery = 0x027D00;
constexpr uint32_t kMidClassSolarPower = 0x027900;
constexpr uint32_t kMidClassSmartMeter = 0x028800;
// The node profile's general instance.
constexpr uint32_t kMidEojNodeProfile = 0x0EF001;

// The class part (group and class, instance byte 0) of an EOJ.
inline uint32_t MidClassOf(uint32_t eoj) { return eoj & 0xFFFF00; }

}  // namespace velk
