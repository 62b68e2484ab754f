/*
 * Tests single bits of a status register and sorts its bit variables by them. The holder reads its
 * value once, splits it into bytes, and each VariableBit then looks up its own bit. Set bits go to
 * the error list and clear ones to the normal list. Bit numbers start at 1, the least significant
 * bit.
 */
#include "devicedef/VariableBitfield.h"

namespace velk {

namespace {

bool BitOf(const Variableinformation& v, const uint8_t* data, int32_t length, int32_t base,
           const std::string& text, int bits) {
  uint64_t value = 0;
  int64_t n = 0;
  if (!v.ReadUnsigned(data, length, base, &value, nullptr) || !varnum::ParseW(text, &n)) {
    return false;
  }
  // For 8 and 16 bits the number is first cut to the register's width: 259 in an 8-bit field
  // becomes 3 and tests bit 3. After the cut, 0 or a number above the width matches nothing.
  if (bits < 32) n = static_cast<int64_t>(static_cast<uint64_t>(n) & ((1ULL << bits) - 1ULL));
  if (n < 1 || n > bits) return false;
  return ((value >> (n - 1)) & 1U) != 0;
}

void SortBits(const Variableinformation& v, const std::vector<std::shared_ptr<VariableBit>>& bits,
              const uint8_t* data, int32_t length, int32_t base, VariableList& errorList,
              VariableList& normalList) {
  uint64_t value = 0;
  // An unreadable register adds nothing to either list, so its bits count neither as errors nor as
  // normal.
  if (!v.ReadUnsigned(data, length, base, &value, nullptr)) return;
  // Four bytes fit the widest bitfield; a wider type would need a larger buffer.
  uint8_t bytes[4];
  const int32_t count = v.GetSize();
  // The value 0x0102 is split into 0x02, 0x01, so bit 9 is the lowest bit of the second byte.
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
  for (const auto& bit : bits) {
    (bit->IsSetIn(bytes, count) ? errorList : normalList).push_back(bit);
  }
}

bool AnyErrorDefinition(const std::vector<std::shared_ptr<VariableBit>>& bits) {
  for (const auto& bit : bits) {
    if (bit->HasErrorDefinition()) return true;
  }
  return false;
}

}  // namespace

Variableinformation* VariableBit::Clone() const {
  return new VariableBit(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

// Bit 9 gives index 1 and shift 0. A bit number below 1 or beyond the holder's bytes counts as not
// set.
bool VariableBit::IsSetIn(const uint8_t* value, int32_t count) const {
  const int32_t n = GetBit();
  if (n <= 0 || value == nullptr) return false;
  const int32_t index = (n - 1) / 8;
  if (index >= count) return false;
  return ((value[index] >> ((n - 1) % 8)) & 1U) != 0;
}

// For a bitfield, equality means that the bit named by the text is set, the same test as TestBit.
bool VariableBitfield::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                   const std::string& text) {
  return BitOf(*this, data, length, base, text, GetSize() * 8);
}

bool VariableBitfield::TestBit(const uint8_t* data, int32_t length, int32_t base,
                               const std::string& text) {
  return BitOf(*this, data, length, base, text, GetSize() * 8);
}

// The bits themselves enter the lists, not the bitfield, so the last parameter is not needed.
void VariableBitfield::EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                                     VariableList& errorList, VariableList& normalList,
                                     const VariablePtr&) {
  SortBits(*this, bits_, data, length, base, errorList, normalList);
}

void VariableBitfield::AddBitVariable(const std::shared_ptr<VariableBit>& bit) {
  if (bit != nullptr) bits_.push_back(bit);
}

bool VariableBitfield::HasErrorDefinition() const { return AnyErrorDefinition(bits_); }

// The caller owns the copy. It starts without bit variables, since only the constructor's fields
// are passed on; the other widths do the same.
Variableinformation* VariableBitfield8::Clone() const {
  return new VariableBitfield8(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

Variableinformation* VariableBitfield16::Clone() const {
  return new VariableBitfield16(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

Variableinformation* VariableBitfield32::Clone() const {
  return new VariableBitfield32(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

}  // namespace velk
