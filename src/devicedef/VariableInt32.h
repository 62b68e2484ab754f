#pragma once

#include "devicedef/VariableInteger.h"

namespace velk {

// "int32": a signed 32-bit value in two registers, most significant byte first.
class VariableInt32 final : public VariableInteger<VariableInt32, 4, true> {
 public:
  using VariableInteger::VariableInteger;
};

// "int32S": as int32 with the low 16-bit word first.
class VariableInt32S final : public VariableInteger<VariableInt32S, 4, true, true> {
 public:
  using VariableInteger::VariableInteger;
};

// "uint32": an unsigned 32-bit value; its number texts are read in the signed 32-bit range,
// so "-1" stands for 4294967295.
class VariableUInt32 final : public VariableInteger<VariableUInt32, 4, false> {
 public:
  using VariableInteger::VariableInteger;
};

// "uint32S": as uint32 with the low 16-bit word first.
class VariableUInt32S final : public VariableInteger<VariableUInt32S, 4, false, true> {
 public:
  using VariableInteger::VariableInteger;
};

// "int64": eight bytes, most significant first.
class VariableInt64 final : public VariableInteger<VariableInt64, 8, true> {
 public:
  using VariableInteger::VariableInteger;
};

// "uint64": eight bytes, most significant first, unsigned.
class VariableUInt64 final : public VariableInteger<VariableUInt64, 8, false> {
 public:
  using VariableInteger::VariableInteger;
};

extern template class VariableInteger<VariableInt32, 4, true>;
extern template class VariableInteger<VariableInt32S, 4, true, true>;
extern template class VariableInteger<VariableUInt32, 4, false>;
extern template class VariableInteger<VariableUInt32S, 4, false, true>;
extern template class VariableInteger<VariableInt64, 8, true>;
extern template class VariableInteger<VariableUInt64, 8, false>;

}  // namespace velk
