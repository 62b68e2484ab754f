/*
 * Declares four field classes for text frames that share one set of overrides and differ in width.
 * Received values are taken from the stored hexadecimal text, so measuring, comparing and bit
 * tests ignore the data arguments they are given. Requests go the other way, from a text or number
 * into the caller's buffer. Decode is the one override that reads the data block itself.
 */
#pragma once

#include "devicedef/Variableinformation.h"

namespace velk {

// The fields of text frames ("hexBinary" .. "hexBinary4"): their text value holds hexadecimal
// digits of a received frame, their requests carry characters. The four classes differ only in
// width; the shared behaviour lives in the source file.
class VariableHexbinary : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  // Decode reads this many characters from a data block, here a single decimal digit.
  int32_t GetSize() const override { return 1; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  // The text is a decimal number; both sides are cut to eight bits before they are compared.
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  // Accepts bits 1 to 8, where 1 is the lowest; any other number gives false.
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  // Takes a text of exactly one character and returns the bytes written, or 0 when the length or
  // the room does not fit.
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  // Unlike the wider classes, this one writes the low eight bits as a raw byte and not as digits.
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  // Sorts the variable by its own bit: a set bit means the error list, a clear one the normal
  // list.
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;
};

// The one class of the four that measures its value as a signed 16-bit number, so "FFFF" is
// delivered from -1.
class VariableHexbinary2 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 2; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  // Writes two decimal characters with a leading zero if needed, so 7 becomes "07"; a number that
  // needs three characters gives 0.
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  // Returns the low byte of the decimal number found, which is enough for 0 to 99.
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  Variableinformation* Clone() const override;
};

// Three characters wide in a frame, yet compared and tested over 32 bits, because its value comes
// from the stored text and not from those characters.
class VariableHexbinary3 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 3; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  // Pads to three decimal characters, so 45 becomes "045"; 1000 is too long and writes nothing.
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  // Keeps the whole number, without the cut to one byte that the two narrower classes make.
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  Variableinformation* Clone() const override;
};

// Size 4 in a data block, six characters in a frame.
class VariableHexbinary4 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 4; }
  // EncodeText accepts exactly this many characters, so the two must change together.
  int32_t GetFrameSize() const override { return 6; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  // Accepts bits 1 to 32 of the stored value.
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  // Reads four characters, following GetSize and not the frame size.
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  // Follows the same rule as the first class: without a text value or a bit of its own, the
  // variable is put in neither list.
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;
};

}  // namespace velk
