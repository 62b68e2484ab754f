#pragma once

#include "devicedef/Variableinformation.h"

namespace velk {

// "int32": a signed 32-bit value in two registers, most significant byte first.
class VariableInt32 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 4; }
  // The four bytes at the register byte offset; error -1 / -2 as every read.
  virtual bool ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                         int32_t* error) const;
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;

 protected:
  // The byte order of requests: the order in which the value is read.
  virtual uint32_t WireOrder(uint32_t value) const { return value; }
};

// "int32S": as int32 with the low 16-bit word first.
class VariableInt32S : public VariableInt32 {
 public:
  using VariableInt32::VariableInt32;
  bool ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                 int32_t* error) const override;
  Variableinformation* Clone() const override;

 protected:
  uint32_t WireOrder(uint32_t value) const override { return (value << 16) | (value >> 16); }
};

// "uint32": an unsigned 32-bit value; its number texts are read in the signed 32-bit range,
// so "-1" stands for 4294967295.
class VariableUInt32 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 4; }
  virtual bool ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                         int32_t* error) const;
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  Variableinformation* Clone() const override;

 protected:
  virtual uint32_t WireOrder(uint32_t value) const { return value; }
};

// "uint32S": as uint32 with the low 16-bit word first.
class VariableUInt32S : public VariableUInt32 {
 public:
  using VariableUInt32::VariableUInt32;
  bool ReadRaw32(const uint8_t* data, int32_t length, int32_t base, uint32_t* value,
                 int32_t* error) const override;
  Variableinformation* Clone() const override;

 protected:
  uint32_t WireOrder(uint32_t value) const override { return (value << 16) | (value >> 16); }
};

// "int64": eight bytes, most significant first.
class VariableInt64 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 8; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  Variableinformation* Clone() const override;
};

// "uint64": eight bytes, most significant first, unsigned.
class VariableUInt64 : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 8; }
  void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
               int32_t base) override;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                     int32_t offset) override;
  int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) override;
  Variableinformation* Clone() const override;
};

}  // namespace velk
