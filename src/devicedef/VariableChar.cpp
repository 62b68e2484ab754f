/*
 * Reads, compares and encodes unsigned values of one and three bytes. VariableChar also measures
 * and tests bits, and its register access goes through Read, while Decode addresses single bytes.
 * Encoders write at the given offset through WriteBigEndian, after cutting the number to the
 * type's width.
 */
#include "devicedef/VariableChar.h"

#include "devicedef/DeviceOperationInterface.h"

namespace velk {

// The target is written only on success.
bool VariableChar::Read(const uint8_t* data, int32_t length, int32_t base, uint8_t* value) const {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr)) return false;
  *value = static_cast<uint8_t>(raw);
  return true;
}

void VariableChar::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                           int32_t length, int32_t base) {
  uint8_t value = 0;
  if (!Read(data, length, base, &value)) return;
  int64_t mask = 0;
  // A mask, if defined, is applied before delivery: 0xA5 with mask 0x0F delivers 5. Mask bits
  // above the low eight have no effect.
  if (GetMask(MaskRule::kE, &mask)) {
    value = static_cast<uint8_t>(value & static_cast<uint16_t>(mask));
  }
  Deliver(controller, static_cast<double>(value));
}

bool VariableChar::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                               const std::string& text) {
  uint8_t value = 0;
  int64_t number = 0;
  if (!Read(data, length, base, &value) || !varnum::ParseE(text, &number)) return false;
  // The byte is 0 to 255 in this comparison, so the number 255 matches 0xFF but -1 does not.
  return static_cast<int16_t>(number) == static_cast<int16_t>(value);
}

bool VariableChar::TestBit(const uint8_t* data, int32_t length, int32_t base,
                           const std::string& text) {
  uint8_t value = 0;
  int64_t n = 0;
  if (!Read(data, length, base, &value) || !varnum::ParseE(text, &n)) return false;
  // Bits are numbered from 1, the least significant, to 8; this check also keeps the shift below
  // within 0 to 7.
  if (n < 1 || n > 8) return false;
  return ((value >> (n - 1)) & 1U) != 0;
}

// Returns 0 when the buffer has no room or the text is no number. Only the low byte is written, so
// 300 is sent as 44.
int32_t VariableChar::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                 int32_t offset) {
  int64_t number = 0;
  if (!HasRoom(buffer, room, offset, 1) || !varnum::ParseE(text, &number)) return 0;
  return WriteBigEndian(static_cast<uint8_t>(number), 1, buffer, room, offset);
}

// Keeps the low byte as EncodeText does; room and offset are passed on to WriteBigEndian.
int32_t VariableChar::EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) {
  return WriteBigEndian(static_cast<uint8_t>(value), 1, buffer, room, offset);
}

int32_t VariableChar::EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) {
  return WriteBigEndian(static_cast<uint8_t>(value), 1, buffer, room, offset);
}

// With address 12 and base 10 this reads byte 2 of the data, where Read would treat 12 as a
// register.
int64_t VariableChar::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  const int32_t offset = GetByteOffset(base, 1);
  // A failed read also returns 0, so the error code is what tells it from a zero byte.
  if (!CheckRead(data, length, offset, 1, error)) return 0;
  return data[offset];
}

Variableinformation* VariableChar::Clone() const {
  return new VariableChar(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

bool VariableUInt24::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                 const std::string& text) {
  uint64_t value = 0;
  int64_t number = 0;
  if (!ReadUnsigned(data, length, base, &value, nullptr) || !varnum::ParseW(text, &number)) {
    return false;
  }
  // Both sides are compared as 24 bits, so -1 matches 0xFFFFFF.
  return (static_cast<uint64_t>(number) & 0xFFFFFFU) == value;
}

int32_t VariableUInt24::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                   int32_t offset) {
  int64_t number = 0;
  if (!HasRoom(buffer, room, offset, 3) || !varnum::ParseW(text, &number)) return 0;
  // The number 66051, 0x010203, is written as the bytes 01 02 03; higher bits are dropped.
  return WriteBigEndian(static_cast<uint64_t>(number) & 0xFFFFFFU, 3, buffer, room, offset);
}

// The result lies between 0 and 16777215 and is never negative; 0 also stands for a failed read,
// which the error code shows.
int64_t VariableUInt24::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint64_t value = 0;
  if (!ReadUnsigned(data, length, base, &value, error)) return 0;
  return static_cast<int64_t>(value);
}

// The caller owns the returned copy.
Variableinformation* VariableUInt24::Clone() const {
  return new VariableUInt24(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

}  // namespace velk
