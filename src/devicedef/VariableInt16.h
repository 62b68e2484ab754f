#pragma once

#include "devicedef/Variableinformation.h"

namespace velk {

// "int16": a signed 16-bit value in one register, most significant byte first.
class VariableInt16 : public Variableinformation {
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
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;
};

// "uint16" and "schedule": one register read unsigned.
class VariableUInt16 : public Variableinformation {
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
  int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;
};

}  // namespace velk
