#pragma once

#include <memory>
#include <vector>

#include "devicedef/Variableinformation.h"

namespace velk {

// One bit of a status bitfield; its bit number (from 1) names the bit of its holder's value.
class VariableBit : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  int32_t GetSize() const override { return 1; }
  Variableinformation* Clone() const override;
  // value: the holder's bytes, least significant first.
  bool IsSetIn(const uint8_t* value, int32_t count) const;
};

// The status bitfields ("bitfield8", "bitfield16", "bitfield32"): each keeps the bit variables
// defined for its register and sorts them into error and normal by the received value. The
// three differ only in width (GetSize bytes).
class VariableBitfield : public Variableinformation {
 public:
  using Variableinformation::Variableinformation;
  bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                   const std::string& text) override;
  bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text) override;
  void EvaluateError(const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
                     VariableList& normalList, const VariablePtr& self) override;
  void AddBitVariable(const std::shared_ptr<VariableBit>& bit) override;
  bool HasErrorDefinition() const override;
  const std::vector<std::shared_ptr<VariableBit>>& GetBitVariables() const { return bits_; }

 private:
  std::vector<std::shared_ptr<VariableBit>> bits_;
};

class VariableBitfield8 final : public VariableBitfield {
 public:
  using VariableBitfield::VariableBitfield;
  int32_t GetSize() const override { return 1; }
  Variableinformation* Clone() const override;
};

class VariableBitfield16 final : public VariableBitfield {
 public:
  using VariableBitfield::VariableBitfield;
  int32_t GetSize() const override { return 2; }
  Variableinformation* Clone() const override;
};

class VariableBitfield32 final : public VariableBitfield {
 public:
  using VariableBitfield::VariableBitfield;
  int32_t GetSize() const override { return 4; }
  Variableinformation* Clone() const override;
};

}  // namespace velk
