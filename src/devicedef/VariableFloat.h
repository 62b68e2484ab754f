#pragma once

#include "devicedef/Variableinformation.h"

namespace velk {

// "float": an IEEE 754 single, most significant byte first. It applies its own scale factor and
// delivers the value in thousandths (scale 3).
class VariableFloat : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 4; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  Variableinformation* Clone() const override;
};

// "string": the text value of a text reply; in a data block it takes 2 x "Number" bytes.
class VariableString : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override;
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  bool HasErrorDefinition() const override;
  Variableinformation* Clone() const override;
  // The characters at the register byte offset, up to the size or the first zero byte.
  std::string GetText(const uint8_t* data, int32_t length, int32_t base) const;
};

// "unit": only tests bits 1..8 of its hexadecimal text value.
class VariableUnit : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 2; }
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  Variableinformation* Clone() const override;
};

// "csv", "unknownbinary", "unknown": reserves a field of a text frame; no value of its own.
class VariableUnknown : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  Variableinformation* Clone() const override {
    return new VariableUnknown(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
  }
};

}  // namespace velk
