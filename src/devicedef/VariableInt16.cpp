/*
 * Reads, compares, tests and writes 16-bit values held in two bytes, most significant byte first.
 * The signed and unsigned classes share the helpers at the top and differ mainly in how they widen
 * the raw bits. Measure goes through ReadMasked16, while comparison, bit test, decoding and error
 * evaluation go through Read16 and so see the bits without the "bitmask" property. Text is parsed
 * to a wider number first and then cut to 16 bits.
 */
#include "devicedef/VariableInt16.h"

#include "devicedef/DeviceOperationInterface.h"

namespace velk {

namespace {

// Narrows the 64-bit result of ReadUnsigned to its low 16 bits. On failure raw stays as it was, so
// callers must test the result; error is handed straight to ReadUnsigned, and several callers pass
// null.
bool Read16(const Variableinformation& v, const uint8_t* data, int32_t length, int32_t base,
            uint16_t* raw, int32_t* error) {
  uint64_t value = 0;
  if (!v.ReadUnsigned(data, length, base, &value, error)) return false;
  *raw = static_cast<uint16_t>(value);
  return true;
}

// The register's two bytes ANDed with "bitmask" ("0x.." hex or decimal) when it is a number.
bool ReadMasked16(const Variableinformation& v, const uint8_t* data, int32_t length, int32_t base,
                  uint16_t* raw) {
  auto bytes = v.ExtractBytes(data, length, base);
  if (bytes == nullptr) return false;
  // An absent or unparsable mask leaves the bytes unchanged instead of failing the read.
  const std::string maskText = v.GetProperty("bitmask");
  int64_t mask = 0;
  if (!maskText.empty() && varnum::ParseMask16(maskText, &mask)) {
    ByteDataHolder maskBytes(2);
    // The mask is laid out in the register's byte order, high byte first, so that the AND pairs
    // matching bytes. Mask 0x0FF0 becomes 0x0F, 0xF0, and a register of 0x1234 yields 0x0230.
    maskBytes.data_[0] = static_cast<uint8_t>((mask >> 8) & 0xFF);
    maskBytes.data_[1] = static_cast<uint8_t>(mask & 0xFF);
    Variableinformation::AndBytes(bytes.get(), &maskBytes);
  }
  *raw = static_cast<uint16_t>((bytes->data_[0] << 8) | bytes->data_[1]);
  return true;
}

// The text is a bit number counted from 1 at the least significant bit. With raw 0x8000, "16" is
// true and "1" is false; "0" and "17" are out of range and give false, as do a failed read and
// unparsable text.
bool TestBit16(const Variableinformation& v, const uint8_t* data, int32_t length, int32_t base,
               const std::string& text) {
  uint16_t raw = 0;
  int64_t n = 0;
  if (!Read16(v, data, length, base, &raw, nullptr) || !varnum::ParseW(text, &n)) return false;
  if (n < 1 || n > 16) return false;
  return ((raw >> (n - 1)) & 1U) != 0;
}

// Room and text are both checked before anything is written, and either failure returns 0. Only
// the low 16 bits of the number are kept, so "-2" is written as FF FE.
int32_t EncodeText16(const std::string& text, uint8_t* buffer, int32_t room, int32_t offset) {
  int64_t number = 0;
  if (!Variableinformation::HasRoom(buffer, room, offset, 2) || !varnum::ParseW(text, &number)) {
    return 0;
  }
  return Variableinformation::WriteBigEndian(static_cast<uint16_t>(number), 2, buffer, room,
                                             offset);
}

}  // namespace

void VariableInt16::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                            int32_t length, int32_t base) {
  uint16_t raw = 0;
  if (!ReadMasked16(*this, data, length, base, &raw)) return;
  // The cast to int16_t must come before the widening to double: 0xFFFE is delivered as -2, not
  // 65534. The mask has been applied by then, so with mask 0x00FF the same register gives 254.
  Deliver(controller, static_cast<double>(static_cast<int16_t>(raw)));
}

bool VariableInt16::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                const std::string& text) {
  uint16_t raw = 0;
  int64_t number = 0;
  if (!Read16(*this, data, length, base, &raw, nullptr) || !varnum::ParseW(text, &number)) {
    return false;
  }
  // Both sides are cut to 16 bits, so the texts "-1" and "65535" both equal a register of 0xFFFF.
  return static_cast<int16_t>(number) == static_cast<int16_t>(raw);
}

bool VariableInt16::TestBit(const uint8_t* data, int32_t length, int32_t base,
                            const std::string& text) {
  return TestBit16(*this, data, length, base, text);
}

int32_t VariableInt16::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                  int32_t offset) {
  return EncodeText16(text, buffer, room, offset);
}

// Values outside 16 bits wrap instead of being rejected: 70000 is written as 4464.
int32_t VariableInt16::EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) {
  return WriteBigEndian(static_cast<uint16_t>(value), 2, buffer, room, offset);
}

int32_t VariableInt16::EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) {
  return WriteBigEndian(static_cast<uint16_t>(value), 2, buffer, room, offset);
}

// A failed read also returns 0, so the return value alone cannot tell it from a real zero.
int64_t VariableInt16::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint16_t raw = 0;
  if (!Read16(*this, data, length, base, &raw, error)) return 0;
  return static_cast<int16_t>(raw);
}

void VariableInt16::EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                                  VariableList& errorList, VariableList& normalList,
                                  const VariablePtr& self) {
  uint16_t raw = 0;
  // When the read fails, neither list is handed on for evaluation.
  if (!Read16(*this, data, length, base, &raw, nullptr)) return;
  EvaluateIndexOrCodes(data, length, base, errorList, normalList, self, false,
                       [raw](int64_t index) { return static_cast<uint16_t>(index) == raw; });
}

// Passes on the six constructor values only; what was given through setters is not part of this
// call. The caller receives a bare pointer from new.
Variableinformation* VariableInt16::Clone() const {
  return new VariableInt16(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

void VariableUInt16::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                             int32_t length, int32_t base) {
  uint16_t raw = 0;
  if (!ReadMasked16(*this, data, length, base, &raw)) return;
  // No signed cast here, so 0xFFFE is delivered as 65534.
  Deliver(controller, static_cast<double>(raw));
}

bool VariableUInt16::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                 const std::string& text) {
  uint16_t raw = 0;
  int64_t number = 0;
  if (!Read16(*this, data, length, base, &raw, nullptr) || !varnum::ParseW(text, &number)) {
    return false;
  }
  // The parsed number wraps to 16 bits, so the text "-1" matches 0xFFFF here too.
  return static_cast<uint16_t>(number) == raw;
}

bool VariableUInt16::TestBit(const uint8_t* data, int32_t length, int32_t base,
                             const std::string& text) {
  return TestBit16(*this, data, length, base, text);
}

int32_t VariableUInt16::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                   int32_t offset) {
  return EncodeText16(text, buffer, room, offset);
}

int32_t VariableUInt16::EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) {
  return WriteBigEndian(static_cast<uint16_t>(value), 2, buffer, room, offset);
}

int32_t VariableUInt16::EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) {
  return WriteBigEndian(static_cast<uint16_t>(value), 2, buffer, room, offset);
}

int64_t VariableUInt16::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {
  uint16_t raw = 0;
  if (!Read16(*this, data, length, base, &raw, error)) return 0;
  return raw;
}

void VariableUInt16::EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                                   VariableList& errorList, VariableList& normalList,
                                   const VariablePtr& self) {
  uint16_t raw = 0;
  if (!Read16(*this, data, length, base, &raw, nullptr)) return;
  // The index is cut to 16 bits before the comparison, so an index of -1 matches 0xFFFF. The
  // lambda holds its own copy of raw.
  EvaluateIndexOrCodes(data, length, base, errorList, normalList, self, false,
                       [raw](int64_t index) { return static_cast<uint16_t>(index) == raw; });
}

Variableinformation* VariableUInt16::Clone() const {
  return new VariableUInt16(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

}  // namespace velk
