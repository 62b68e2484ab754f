#pragma once

// The value tests of the class check handlers. Values are in host form.

#include <cstdint>
#include <initializer_list>

namespace velk {

// Flags of a range test: which codes a value may carry or be replaced by.
enum : int {
  kMidAllowOverflow = 1,
  kMidAllowUnderflow = 2,
};

// Range test of one number of type 0x02, 0x04, 0x11, 0x12 or 0x14 (else 4). The overflow code
// is the largest value of a signed type and all ones of an unsigned one; the underflow code the
// smallest signed value and all ones minus one. A value equal to an allowed code gives 30 or
// 31; a value out of range is replaced by the allowed code (30, 31) or refused (4).
int MidCheckRange(uint8_t* value, uint8_t type, int64_t minimum, int64_t maximum, int flags);
// The same with both codes allowed.
int MidCheckRangeCoded(uint8_t* value, uint8_t type, int64_t minimum, int64_t maximum);
// A 7-byte date-time: year (big-endian) at most 9999, month 1 to 12, day 1 to 31, hour at most
// 23, minute and second below 60.
int MidCheckDateTime(const uint8_t* value);

// The range test of `count` numbers one after the other, stopping at the first result that is
// not 0 (the numbers after it are not tested).
int MidCheckEach(uint8_t* value, uint8_t type, int count, int64_t minimum, int64_t maximum,
                 int flags);
// A 4-byte date: year (2 bytes, big-endian) from `minYear` to `maxYear`, month 1 to 12, day 1
// to 31.
bool MidIsDate(const uint8_t* value, int minYear, int maxYear);
int MidYearOf(const uint8_t* value);
uint32_t MidHostU32(const uint8_t* value);
uint16_t MidHostU16(const uint8_t* value);
// 0 when `accepted`, else 4.
inline int MidVerdict(bool accepted) { return accepted ? 0 : 4; }
inline bool MidIsOneOf(uint8_t value, std::initializer_list<uint8_t> allowed) {
  for (const uint8_t candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

}  // namespace velk
