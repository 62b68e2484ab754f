#pragma once

#include "devicedef/VariableInteger.h"

namespace velk {

// "int16": a signed 16-bit value in one register, most significant byte first.
class VariableInt16 final : public VariableInteger<VariableInt16, 2, true> {
 public:
  using VariableInteger::VariableInteger;
};

// "uint16" and "schedule": one register read unsigned.
class VariableUInt16 final : public VariableInteger<VariableUInt16, 2, false> {
 public:
  using VariableInteger::VariableInteger;
};

extern template class VariableInteger<VariableInt16, 2, true>;
extern template class VariableInteger<VariableUInt16, 2, false>;

}  // namespace velk
