#pragma once

#include "devicedef/Variableinformation.h"

namespace velk {

// "char": one unsigned byte, the low-order byte of its register. Its Decode serves the text
// parsers, which address bytes, so it reads the byte at address - base.
class VariableChar : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 1; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  Variableinformation* Clone() const override;

 private:
  bool Read(const uint8_t* data, int32_t length, int32_t base, uint8_t* value) const;
};

// "uint24": three bytes, most significant first; no measurement, no bits, no errors.
class VariableUInt24 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 3; }
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  Variableinformation* Clone() const override;
};

}  // namespace velk
