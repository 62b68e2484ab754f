/*
 * Tests property values in place and reports whether they are in range, out of range, or carry an
 * overflow or underflow code. A type byte is first turned into a width and a sign, the number is
 * widened to 64 bits, and one comparison then serves all the types. Because an out-of-range number
 * can be overwritten with a code, the range tests need a writable buffer. Numbers are in host byte
 * order, but the year of a date is big-endian.
 */
#include "echonet/MidValueCheck.h"

#include <cstring>

#include "echonet/MidDefs.h"

namespace velk {

namespace {

struct NumberType {
  int width;
  bool is_signed;
};

// Returns false for types that are not a single plain number, such as kMidTypeBytes, and leaves
// the output untouched.
bool NumberTypeOf(uint8_t type, NumberType* out) {
  switch (type) {
    case kMidTypeS16:
      *out = {2, true};
      return true;
    case kMidTypeS32:
      *out = {4, true};
      return true;
    case kMidTypeU8:
      *out = {1, false};
      return true;
    case kMidTypeU16:
      *out = {2, false};
      return true;
    case kMidTypeU32:
      *out = {4, false};
      return true;
    default:
      return false;
  }
}

// The copy through memcpy allows values at any alignment. Widening to 64 bits keeps both
// 4294967295 and -2147483648 exact, so signed and unsigned numbers compare the same way.
int64_t Read(const uint8_t* value, const NumberType& type) {
  switch (type.width) {
    case 1:
      return value[0];
    case 2: {
      uint16_t raw;
      std::memcpy(&raw, value, 2);
      return type.is_signed ? static_cast<int64_t>(static_cast<int16_t>(raw)) : raw;
    }
    default: {
      uint32_t raw;
      std::memcpy(&raw, value, 4);
      return type.is_signed ? static_cast<int64_t>(static_cast<int32_t>(raw)) : raw;
    }
  }
}

void Write(uint8_t* value, const NumberType& type, int64_t number) {
  // Narrowing keeps the low bits, which is the right pattern for negative codes too: -32768
  // becomes 0xFFFF8000 and then 0x8000 as a 16-bit half.
  const uint32_t raw = static_cast<uint32_t>(number);
  if (type.width == 1) {
    value[0] = static_cast<uint8_t>(raw);
  } else if (type.width == 2) {
    const uint16_t half = static_cast<uint16_t>(raw);
    std::memcpy(value, &half, 2);
  } else {
    std::memcpy(value, &raw, 4);
  }
}

}  // namespace

int MidCheckRange(uint8_t* value, uint8_t type, int64_t minimum, int64_t maximum, int flags) {
  NumberType number{};
  if (value == nullptr || !NumberTypeOf(type, &number)) return kMidErrArgument;
  const int bits = 8 * number.width;
  // The shift is done in 64 bits because an unsigned 4-byte type shifts by 32. For U16 the codes
  // come to 65535 and 65534, for S16 to 32767 and -32768.
  const int64_t overflow =
      number.is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
  const int64_t underflow = number.is_signed ? -(int64_t{1} << (bits - 1)) : overflow - 1;
  const bool allowOverflow = (flags & kMidAllowOverflow) != 0;
  const bool allowUnderflow = (flags & kMidAllowUnderflow) != 0;
  const int64_t actual = Read(value, number);
  if (allowOverflow && actual == overflow) return kMidOverflow;
  // This must come before the range test. An unsigned underflow code such as 0xFFFE lies above a
  // maximum of 0xFFFD and would otherwise be rewritten as overflow.
  if (allowUnderflow && actual == underflow) return kMidUnderflow;
  if (actual > maximum) {
    if (!allowOverflow) return kMidErrArgument;
    Write(value, number, overflow);
    return kMidOverflow;
  }
  if (actual < minimum) {
    if (!allowUnderflow) return kMidErrArgument;
    Write(value, number, underflow);
    return kMidUnderflow;
  }
  return kMidOk;
}

int MidCheckRangeCoded(uint8_t* value, uint8_t type, int64_t minimum, int64_t maximum) {
  return MidCheckRange(value, type, minimum, maximum, kMidAllowOverflow | kMidAllowUnderflow);
}

int MidCheckDateTime(const uint8_t* value) {
  if (value == nullptr) return kMidErrArgument;
  const bool valid = MidYearOf(value) <= 9999 && value[2] >= 1 && value[2] <= 12 && value[3] >= 1 &&
                     value[3] <= 31 && value[4] <= 23 && value[5] < 60 && value[6] < 60;
  return MidVerdict(valid);
}

int MidCheckEach(uint8_t* value, uint8_t type, int count, int64_t minimum, int64_t maximum,
                 int flags) {
  NumberType number{};
  if (!NumberTypeOf(type, &number)) return kMidErrArgument;
  for (int i = 0; i < count; ++i) {
    // The index is multiplied by the type width, so the numbers must be packed without gaps.
    const int status = MidCheckRange(value + i * number.width, type, minimum, maximum, flags);
    if (status != kMidOk) return status;
  }
  return kMidOk;
}

bool MidIsDate(const uint8_t* value, int minYear, int maxYear) {
  // Null is not tested here; the caller must pass four readable bytes.
  const int year = MidYearOf(value);
  return year >= minYear && year <= maxYear && value[2] >= 1 && value[2] <= 12 && value[3] >= 1 &&
         value[3] <= 31;
}

// The high byte comes first whatever the host order: 0x07, 0xE8 gives 2024.
int MidYearOf(const uint8_t* value) { return (value[0] << 8) | value[1]; }

uint32_t MidHostU32(const uint8_t* value) {
  uint32_t number;
  std::memcpy(&number, value, 4);
  return number;
}

uint16_t MidHostU16(const uint8_t* value) {
  uint16_t number;
  std::memcpy(&number, value, 2);
  return number;
}

}  // namespace velk
