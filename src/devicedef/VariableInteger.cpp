/*
 * Implements the integer variables once, as a template over byte count, signedness and word order.
 * Bytes pass through ReadRaw, which narrows them to the class's raw type and orders the words;
 * text passes through ParseNumber, which picks the parser for the width. The operations combine
 * these two and choose their signed or 64-bit branches at compile time. The list at the end
 * generates the code for the concrete classes, whose headers declare it extern.
 */
#include "devicedef/VariableInteger.h"

#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/VariableInt16.h"
#include "devicedef/VariableInt32.h"

namespace velk {

// One function serves reading and writing because the swap is its own inverse. The shifts by 16
// exchange halves only for a 32-bit Raw, so LowWordFirst belongs with four-byte classes.
template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
auto VariableInteger<Derived, Bytes, Signed, LowWordFirst>::WireOrder(Raw value) -> Raw {
  if constexpr (LowWordFirst) {
    return static_cast<Raw>((value << 16) | (value >> 16));
  } else {
    return value;
  }
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
bool VariableInteger<Derived, Bytes, Signed, LowWordFirst>::ReadRaw(const uint8_t* data,
                                                                    int32_t length, int32_t base,
                                                                    Raw* raw,
                                                                    int32_t* error) const {
  // ReadUnsigned reports in 64 bits whatever the class's width. Raw is assigned only after
  // success.
  uint64_t value = 0;
  if (!ReadUnsigned(data, length, base, &value, error)) return false;
  *raw = WireOrder(static_cast<Raw>(value));
  return true;
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
bool VariableInteger<Derived, Bytes, Signed, LowWordFirst>::ParseNumber(const std::string& text,
                                                                        Number* number) {
  // The choice must be made at compile time because the parsers take different pointer types:
  // Number is unsigned for ParseUL and signed for the others. Widths below eight bytes share
  // ParseW, unsigned classes included.
  if constexpr (Bytes < 8) {
    return varnum::ParseW(text, number);
  } else if constexpr (Signed) {
    return varnum::ParseL(text, number);
  } else {
    return varnum::ParseUL(text, number);
  }
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
void VariableInteger<Derived, Bytes, Signed, LowWordFirst>::Measure(
    DeviceOperationInterface& controller, const uint8_t* data, int32_t length, int32_t base) {
  Raw raw = 0;
  if (!ReadRaw(data, length, base, &raw, nullptr)) return;
  // The mask is read by the rule of the width (ParseNumber's for 64 bits).
  constexpr MaskRule rule = Bytes == 2   ? MaskRule::kMask16
                            : Bytes == 4 ? MaskRule::kW
                            : Signed     ? MaskRule::kL
                                         : MaskRule::kUL;
  int64_t mask = 0;
  // The mask is narrowed to the raw width and applied before the sign is interpreted. For int16,
  // 0xFFFE with mask 0x00FF delivers 254; unmasked it delivers -2.
  if (GetMask(rule, &mask)) raw &= static_cast<Raw>(mask);
  if constexpr (Signed) {
    Deliver(controller, static_cast<double>(static_cast<Value>(raw)));
  } else {
    Deliver(controller, static_cast<double>(raw));
  }
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
bool VariableInteger<Derived, Bytes, Signed, LowWordFirst>::EqualsValue(const uint8_t* data,
                                                                        int32_t length,
                                                                        int32_t base,
                                                                        const std::string& text) {
  Raw raw = 0;
  Number number = 0;
  if (!ReadRaw(data, length, base, &raw, nullptr) || !ParseNumber(text, &number)) return false;
  // Narrowing the number to the raw type lets a negative text match its bit pattern: for two
  // bytes, "-1" equals 0xFFFF.
  return static_cast<Raw>(number) == raw;
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
bool VariableInteger<Derived, Bytes, Signed, LowWordFirst>::TestBit(const uint8_t* data,
                                                                    int32_t length, int32_t base,
                                                                    const std::string& text) {
  Raw raw = 0;
  Number n = 0;
  if (!ReadRaw(data, length, base, &raw, nullptr) || !ParseNumber(text, &n)) return false;
  // Bits count from 1 up to the width, 16, 32 or 64. Checking first keeps n - 1 a valid shift,
  // also for the unsigned Number, where 0 would wrap.
  if (n < 1 || n > static_cast<Number>(Bytes * 8)) return false;
  return ((raw >> (n - 1)) & 1U) != 0;
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
int32_t VariableInteger<Derived, Bytes, Signed, LowWordFirst>::EncodeText(const std::string& text,
                                                                          uint8_t* buffer,
                                                                          int32_t room,
                                                                          int32_t offset) {
  Number number = 0;
  if (!HasRoom(buffer, room, offset, Bytes) || !ParseNumber(text, &number)) return 0;
  // With the low word first, the text "1" becomes 0x00010000 and is written as 00 01 00 00;
  // ReadRaw swaps it back to 1.
  return WriteBigEndian(WireOrder(static_cast<Raw>(number)), Bytes, buffer, room, offset);
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
int64_t VariableInteger<Derived, Bytes, Signed, LowWordFirst>::Decode(const uint8_t* data,
                                                                      int32_t length, int32_t base,
                                                                      int32_t* error) {
  Raw raw = 0;
  if (!ReadRaw(data, length, base, &raw, error)) return 0;
  if constexpr (Signed) {
    // The signed type makes the widening carry the sign: raw 0xFFFE returns -2 for int16, while
    // the unsigned branch returns 65534 for uint16.
    return static_cast<Value>(raw);
  } else {
    return static_cast<int64_t>(raw);
  }
}

template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
void VariableInteger<Derived, Bytes, Signed, LowWordFirst>::EvaluateError(
    const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
    VariableList& normalList, const VariablePtr& self) {
  // Matching by index is done for two and four bytes; eight-byte classes use the base
  // implementation. The flag is true just for the unsigned four-byte classes.
  if constexpr (Bytes < 8) {
    Raw raw = 0;
    if (!ReadRaw(data, length, base, &raw, nullptr)) return;
    EvaluateIndexOrCodes(data, length, base, errorList, normalList, self, Bytes == 4 && !Signed,
                         [raw](int64_t index) { return static_cast<Raw>(index) == raw; });
  } else {
    Variableinformation::EvaluateError(data, length, base, errorList, normalList, self);
  }
}

// Creating Derived keeps the concrete class, which must accept these six constructor arguments.
template <class Derived, int Bytes, bool Signed, bool LowWordFirst>
Variableinformation* VariableInteger<Derived, Bytes, Signed, LowWordFirst>::Clone() const {
  return new Derived(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

// The member bodies live in this file, so a new integer class needs its own line here with the
// same arguments as its extern declaration, or its members will not link. The class must also be
// complete at this point, since Clone creates it.
template class VariableInteger<VariableInt16, 2, true>;
template class VariableInteger<VariableUInt16, 2, false>;
template class VariableInteger<VariableInt32, 4, true>;
template class VariableInteger<VariableInt32S, 4, true, true>;
template class VariableInteger<VariableUInt32, 4, false>;
template class VariableInteger<VariableUInt32S, 4, false, true>;
template class VariableInteger<VariableInt64, 8, true>;
template class VariableInteger<VariableUInt64, 8, false>;

}  // namespace velk
