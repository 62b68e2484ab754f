/*
 * Handles 32-bit and 64-bit integers, from register bytes to delivered numbers and from text back
 * to bytes. The 32-bit classes read through ReadRaw32, the place where the word-swapped variants
 * put their two halves in order, so later steps work on the logical value. The 64-bit classes call
 * ReadUnsigned directly and parse text with ParseL or ParseUL instead of ParseW. A failed read
 * ends each operation early, with false, 0 or nothing delivered.
 */
#include "devicedef/VariableInt32.h"

#include "devicedef/DeviceOperationInterface.h"

namespace velk {

namespace {

// Exchanges the two 16-bit halves and leaves the bytes inside each half alone: 0x12345678 becomes
// 0x56781234. Applying it twice restores the value.
uint32_t SwapWords(uint32_t value) { return (value << 16) | (value >> 16); }

// Bit 1 is the least significant. The range check must precede the shift, because shifting a
// 64-bit value by a negative count or by 64 or more is undefined. For value 4, n = 3 gives true.
bool TestBitN(uint64_t value, int64_t n, int64_t bits) {
  if (n < 1 || n > bits) return false;
  return ((value >> (n - 1)) & 1U) != 0;
}

}  // namespace

// ---- int32 ----

bool VariableInt32::ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                              int32_t* error) const {
  uint64_t raw = 0;
  // The output is written only on success, so callers must not use it after false.
  if (!ReadUnsigned(data, length, base, &raw, error)) return false;
  *value = static_cast<uint32_t>(raw);
  return true;
}

void VariableInt32::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                            int32_t length, int32_t base) {
  uint32_t raw = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr)) return;
  int64_t mask = 0;
  // The mask works on the value as ReadRaw32 returns it, with the words already in order. Without
  // a usable mask all 32 bits are kept.
  if (GetMaskW(&mask)) raw &= static_cast<uint32_t>(mask);
  // Reinterpreting as int32_t before widening gives 0xFFFFFFFF the value -1; a direct conversion
  // would deliver 4294967295.
  Deliver(controller, static_cast<double>(static_cast<int32_t>(raw)));
}

bool VariableInt32::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                const std::string& text) {
  uint32_t raw = 0;
  int64_t number = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr) || !varnum::ParseW(text, &number)) {
    return false;
  }
  // Both sides are compared as 32-bit patterns, so bits of the parsed number above the low 32 play
  // no part.
  return static_cast<int32_t>(number) == static_cast<int32_t>(raw);
}

bool VariableInt32::TestBit(const uint8_t* data, int32_t length, int32_t base,
                            const std::string& text) {
  uint32_t raw = 0;
  int64_t n = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr) || !varnum::ParseW(text, &n)) return false;
  return TestBitN(raw, n, 32);
}

int32_t VariableInt32::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                  int32_t offset) {
  int64_t number = 0;
  // Both checks come before the write, so a failure returns 0 with the buffer untouched by this
  // method.
  if (!HasRoom(buffer, room, offset, 4) || !varnum::ParseW(text, &number)) return 0;
  // WireOrder settles the order of the two words first; WriteBigEndian then writes the four bytes
  // from the most significant down.
  return WriteBigEndian(WireOrder(static_cast<uint32_t>(number)), 4, buffer, room, offset);
}

int64_t VariableInt32::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint32_t raw = 0;
  if (!ReadRaw32(data, length, base, &raw, error)) return 0;
  // The cast sign-extends into the 64-bit result: 0xFFFFFFFE becomes -2.
  return static_cast<int32_t>(raw);
}

void VariableInt32::EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                                  VariableList& errorList, VariableList& normalList,
                                  const VariablePtr& self) {
  uint32_t raw = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr)) return;
  // The index is narrowed to 32 bits so that a negative one can match: -1 equals a raw value of
  // 0xFFFFFFFF.
  EvaluateIndexOrCodes(data, length, base, errorList, normalList, self, false,
                       [raw](int64_t index) { return static_cast<uint32_t>(index) == raw; });
}

Variableinformation* VariableInt32::Clone() const {
  return new VariableInt32(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

bool VariableInt32S::ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                               int32_t* error) const {
  uint32_t raw = 0;
  // The qualified call runs the plain read rather than this method again. Registers holding 0x0001
  // then 0x0000 read as 0x00010000 and are swapped to 1.
  if (!VariableInt32::ReadRaw32(data, length, base, &raw, error)) return false;
  *value = SwapWords(raw);
  return true;
}

Variableinformation* VariableInt32S::Clone() const {
  return new VariableInt32S(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

// ---- uint32 ----

bool VariableUInt32::ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                               int32_t* error) const {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, error)) return false;
  *value = static_cast<uint32_t>(raw);
  return true;
}

void VariableUInt32::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                             int32_t length, int32_t base) {
  uint32_t raw = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr)) return;
  int64_t mask = 0;
  if (GetMaskW(&mask)) raw &= static_cast<uint32_t>(mask);
  // Widened from the unsigned type, so 0xFFFFFFFF is delivered as 4294967295. A double holds each
  // 32-bit value exactly.
  Deliver(controller, static_cast<double>(raw));
}

bool VariableUInt32::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                 const std::string& text) {
  uint32_t raw = 0;
  int64_t number = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr) || !varnum::ParseW(text, &number)) {
    return false;
  }
  // The parsed number is converted to the unsigned pattern, which lets the text "-1" match
  // 0xFFFFFFFF.
  return static_cast<uint32_t>(number) == raw;
}

bool VariableUInt32::TestBit(const uint8_t* data, int32_t length, int32_t base,
                             const std::string& text) {
  uint32_t raw = 0;
  int64_t n = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr) || !varnum::ParseW(text, &n)) return false;
  return TestBitN(raw, n, 32);
}

int32_t VariableUInt32::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                   int32_t offset) {
  int64_t number = 0;
  if (!HasRoom(buffer, room, offset, 4) || !varnum::ParseW(text, &number)) return 0;
  return WriteBigEndian(WireOrder(static_cast<uint32_t>(number)), 4, buffer, room, offset);
}

int64_t VariableUInt32::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint32_t raw = 0;
  if (!ReadRaw32(data, length, base, &raw, error)) return 0;
  // Zero-extended into the signed 64-bit result, so values with the top bit set stay positive.
  return raw;
}

void VariableUInt32::EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                                   VariableList& errorList, VariableList& normalList,
                                   const VariablePtr& self) {
  uint32_t raw = 0;
  if (!ReadRaw32(data, length, base, &raw, nullptr)) return;
  // Passes true where VariableInt32 passes false; keep the two apart when changing either call.
  EvaluateIndexOrCodes(data, length, base, errorList, normalList, self, true,
                       [raw](int64_t index) { return static_cast<uint32_t>(index) == raw; });
}

Variableinformation* VariableUInt32::Clone() const {
  return new VariableUInt32(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

bool VariableUInt32S::ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                                int32_t* error) const {
  uint32_t raw = 0;
  // Same scheme as VariableInt32S: the plain read supplies the bits and error, and the swap
  // happens only after success.
  if (!VariableUInt32::ReadRaw32(data, length, base, &raw, error)) return false;
  *value = SwapWords(raw);
  return true;
}

Variableinformation* VariableUInt32S::Clone() const {
  return new VariableUInt32S(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

// ---- int64 / uint64 ----

void VariableInt64::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                            int32_t length, int32_t base) {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr)) return;
  const std::string maskText = GetProperty("bitmask");
  int64_t mask = 0;
  // Uses the 64-bit parser so that a mask can reach the upper half of the value. Empty or
  // unparsable text leaves raw as read.
  if (!maskText.empty() && varnum::ParseL(maskText, &mask)) raw &= static_cast<uint64_t>(mask);
  // A double has 53 bits of precision, so larger magnitudes are rounded: 9007199254740993 is
  // delivered as 9007199254740992. Decode keeps the exact integer.
  Deliver(controller, static_cast<double>(static_cast<int64_t>(raw)));
}

bool VariableInt64::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                const std::string& text) {
  uint64_t raw = 0;
  int64_t number = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr) || !varnum::ParseL(text, &number)) {
    return false;
  }
  // Comparing unsigned patterns gives the same answer as comparing signed values, since both sides
  // are full 64-bit numbers.
  return static_cast<uint64_t>(number) == raw;
}

bool VariableInt64::TestBit(const uint8_t* data, int32_t length, int32_t base,
                            const std::string& text) {
  uint64_t raw = 0;
  int64_t n = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr) || !varnum::ParseL(text, &n)) return false;
  return TestBitN(raw, n, 64);
}

int32_t VariableInt64::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                  int32_t offset) {
  int64_t number = 0;
  // Eight free bytes are required from offset on, and the text must parse; otherwise nothing is
  // written here and 0 is returned.
  if (!HasRoom(buffer, room, offset, 8) || !varnum::ParseL(text, &number)) return 0;
  return WriteBigEndian(static_cast<uint64_t>(number), 8, buffer, room, offset);
}

int64_t VariableInt64::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, error)) return 0;
  return static_cast<int64_t>(raw);
}

Variableinformation* VariableInt64::Clone() const {
  return new VariableInt64(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

void VariableUInt64::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                             int32_t length, int32_t base) {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr)) return;
  const std::string maskText = GetProperty("bitmask");
  uint64_t mask = 0;
  // ParseUL fills an unsigned mask, so one with the top bit set needs no detour through a negative
  // number.
  if (!maskText.empty() && varnum::ParseUL(maskText, &mask)) raw &= mask;
  Deliver(controller, static_cast<double>(raw));
}

bool VariableUInt64::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                 const std::string& text) {
  uint64_t raw = 0;
  uint64_t number = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr) || !varnum::ParseUL(text, &number)) {
    return false;
  }
  return number == raw;
}

bool VariableUInt64::TestBit(const uint8_t* data, int32_t length, int32_t base,
                             const std::string& text) {
  uint64_t raw = 0;
  uint64_t n = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr) || !varnum::ParseUL(text, &n)) {
    return false;
  }
  // The number is unsigned here, so n - 1 would wrap to a huge shift for 0. The order of the tests
  // prevents this: the shift is evaluated only for 1 to 64.
  return n >= 1 && n <= 64 && ((raw >> (n - 1)) & 1U) != 0;
}

int32_t VariableUInt64::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                   int32_t offset) {
  uint64_t number = 0;
  if (!HasRoom(buffer, room, offset, 8) || !varnum::ParseUL(text, &number)) return 0;
  return WriteBigEndian(number, 8, buffer, room, offset);
}

int64_t VariableUInt64::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, error)) return 0;
  // Values from 2^63 up come back negative, the largest one as -1. A caller that wants the
  // unsigned value has to cast the result back to uint64_t.
  return static_cast<int64_t>(raw);
}

Variableinformation* VariableUInt64::Clone() const {
  return new VariableUInt64(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

}  // namespace velk
