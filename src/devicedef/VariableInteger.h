#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "devicedef/Variableinformation.h"

namespace velk {

// The fixed-width integer variables ("int16" .. "uint64", "int32S", "uint32S"): a value of
// `Bytes` bytes (2, 4 or 8) at the register byte offset, most significant byte first, read signed
// or unsigned; `LowWordFirst` (4 bytes only) takes the low 16-bit word first, in replies and
// requests alike. `Derived` is the final class the definition names, which Clone copies.
//
// What the widths keep of their own:
// - number texts: within int32 ("" is 0) below 8 bytes; signed or unsigned 64-bit at 8 bytes;
// - the "bitmask" of a measurement: "0x.." hexadecimal or decimal at 2 bytes, a whole int32 text
//   at 4, a 64-bit text at 8;
// - error evaluation by "Index" or "ErrCodeList" below 8 bytes (the index of "uint32" read as
//   64-bit); none at 8;
// - EncodeInt and EncodeUInt write the value directly at 2 bytes; the wider ones go through the
//   number text as every variable does.
template <class Derived, int Bytes, bool Signed, bool LowWordFirst = false>
class VariableInteger : public Variableinformation {
  static_assert(Bytes == 2 || Bytes == 4 || Bytes == 8, "a register, two or four registers");
  static_assert(!LowWordFirst || Bytes == 4, "only two registers swap their words");

 public:
  using Raw =
      std::conditional_t<Bytes == 2, uint16_t, std::conditional_t<Bytes == 4, uint32_t, uint64_t>>;
  using Value =
      std::conditional_t<Bytes == 2, int16_t, std::conditional_t<Bytes == 4, int32_t, int64_t>>;
  // What a number text parses into: unsigned only for "uint64".
  using Number = std::conditional_t<Bytes == 8 && !Signed, uint64_t, int64_t>;

  using Variableinformation::Variableinformation;

  int32_t GetSize() const override { return Bytes; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override {
    return Bytes == 2 ? WriteBigEndian(static_cast<Raw>(value), Bytes, buffer, room, offset)
                      : Variableinformation::EncodeInt(value, buffer, room, offset);
  }
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override {
    return Bytes == 2 ? WriteBigEndian(static_cast<Raw>(value), Bytes, buffer, room, offset)
                      : Variableinformation::EncodeUInt(value, buffer, room, offset);
  }
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;

 private:
  // The value in reading order (words swapped back for LowWordFirst); error -1 / -2 as every
  // read.
  bool ReadRaw(const uint8_t* data, int32_t length, int32_t base, Raw* raw, int32_t* error) const;
  static bool ParseNumber(const std::string& text, Number* number);
  // The word order of the wire: the same swap both ways.
  static Raw WireOrder(Raw value);
};

}  // namespace velk
