/*
 * Implements three kinds of variables that differ in where their value comes from. The float kind
 * reads and writes four raw bytes of a data block. The string and unit kinds work mainly on the
 * text value already stored in the variable; the string kind can also read characters from a block
 * when that text is empty. Input that is missing, too short or not a number leads to no
 * measurement, to false or to 0 bytes written.
 */
#include "devicedef/VariableFloat.h"

#include <Poco/NumberParser.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/StringUtil.h"
#include "core/UnitUtility.h"
#include "devicedef/DeviceOperationInterface.h"

namespace velk {

namespace {

// strtof rules, trailing characters allowed; false when nothing is read or out of range.
bool ParseFloat(const std::string& text, float* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // A range error is visible only through errno, which strtof does not reset itself.
  errno = 0;
  const float value = std::strtof(begin, &end);
  // The target is left unchanged on failure, so callers must test the result before using it.
  if (end == begin || errno == ERANGE) return false;
  *out = value;
  return true;
}

}  // namespace

// ---- float ----

void VariableFloat::Measure(DeviceOperationInterface& controller, const uint8_t* data,
                            int32_t length, int32_t base) {
  uint64_t raw = 0;
  if (!ReadUnsigned(data, length, base, &raw, nullptr)) return;
  uint32_t pattern = static_cast<uint32_t>(raw);
  int64_t mask = 0;
  // The mask works on the raw bit pattern, before those bits are read as a floating point number.
  if (GetMaskW(&mask)) pattern &= static_cast<uint32_t>(mask);
  float f = 0.0f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules: 0x41480000
  // becomes 12.5. A cast would convert the integer's value instead.
  std::memcpy(&f, &pattern, sizeof(f));
  double value = static_cast<double>(f) - GetVariableOffset();
  value = controller.ApplyPowerRatio(address_, value);
  // The range applies to the value after offset and power ratio but before the scale factor, so
  // its limits are in unscaled units.
  if (!IsInRange(value)) return;
  if (scale_factor_ != 0) value = UnitUtility::ScaleDown(scale_factor_, value);
  // Must agree with the scale of 3 passed below: 12.5 is delivered as 12500.
  value *= 1000.0;
  controller.SetMeasurementValue(GetBranchNumber(), GetInternedMeasurementId(), 3, value, unit_,
                                 name_, memory_);
}

bool VariableFloat::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                const std::string& text) {
  uint64_t raw = 0;
  float number = 0.0f;
  // Compares the number as it stands in the block; mask, offset and scale factor play no part
  // here.
  if (!ReadUnsigned(data, length, base, &raw, nullptr) || !ParseFloat(text, &number)) {
    return false;
  }
  const uint32_t pattern = static_cast<uint32_t>(raw);
  float f = 0.0f;
  std::memcpy(&f, &pattern, sizeof(f));
  // An exact comparison works for a text like "0.1" because it was rounded to single precision
  // too. NaN equals nothing, not even itself.
  return f == number;
}

int32_t VariableFloat::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                                  int32_t offset) {
  float number = 0.0f;
  // Room for all four bytes is checked first, so a float is never written in part.
  if (!HasRoom(buffer, room, offset, 4) || !ParseFloat(text, &number)) return 0;
  uint32_t pattern = 0;
  std::memcpy(&pattern, &number, sizeof(pattern));
  return WriteBigEndian(pattern, 4, buffer, room, offset);
}

Variableinformation* VariableFloat::Clone() const {
  // Allocates a new object that the caller must take over; it is built from these six fields.
  return new VariableFloat(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

// ---- string ----

int32_t VariableString::GetSize() const {
  const int32_t number = StringUtil::ToInt(GetNumber());
  if (number <= 0) return 0;
  // Twice the count must stay a valid int; such a field could never be received anyway.
  return number > INT32_MAX / 2 ? INT32_MAX - 1 : number * 2;
}

std::string VariableString::GetText(const uint8_t* data, int32_t length, int32_t base) const {
  const int32_t size = GetSize();
  const int32_t offset = GetRegisterByteOffset(base);
  // The full size must fit in the received data, even if a zero byte would end the text earlier.
  if (size <= 0 || !CheckRead(data, length, offset, size, nullptr)) return std::string();
  std::string text;
  for (int32_t i = 0; i < size && data[offset + i] != 0; ++i) {
    text += static_cast<char>(data[offset + i]);
  }
  return SanitizeDeviceText(text);
}

void VariableString::Measure(DeviceOperationInterface& controller, const uint8_t*, int32_t,
                             int32_t) {
  // The data block is ignored here; without a stored text there is no measurement.
  std::string text = GetTextValue();
  if (text.empty()) return;
  // Drop a trailing unit ("12.5kWh" -> "12.5").
  size_t end = text.size();
  while (end > 0 && (text[end - 1] < '0' || text[end - 1] > '9')) --end;
  // Cuts only what follows the last digit, so a unit that itself ends in a digit stays in the
  // text. Trimming then removes leading blanks.
  text = StringUtil::Trim(text.substr(0, end));
  int32_t error = 0;
  const double value = StringUtil::ToDouble(text, &error);
  if (error != 0) return;
  Deliver(controller, value);
}

bool VariableString::EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                                 const std::string& text) {
  std::string value = GetTextValue();
  // The stored text has priority, and the data block is read only when it is empty. The match is
  // by characters, so "1.0" does not equal "1".
  if (value.empty()) value = GetText(data, length, base);
  if (value.empty()) return false;
  return value == text;
}

bool VariableString::TestBit(const uint8_t*, int32_t, int32_t, const std::string& text) {
  const std::string value = GetTextValue();
  if (value.empty()) return false;
  int32_t error = 0;
  const int32_t number = StringUtil::ToInt(value, &error);
  const int32_t n = StringUtil::ToInt(text, &error);
  if (error != 0 || n < 1 || n > 32) return false;
  // Bits count from 1 at the lowest: for the value 5, bits 1 and 3 are set and bit 2 is not. The
  // unsigned cast keeps bit 32 usable for negative numbers.
  return ((static_cast<uint32_t>(number) >> (n - 1)) & 1U) != 0;
}

void VariableString::EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                                   VariableList& errorList, VariableList& normalList,
                                   const VariablePtr& self) {
  const std::string value = GetTextValue();
  // Without a text the variable enters neither list, so it reports neither a fault nor a normal
  // state.
  if (value.empty()) return;
  // With no code list to look up, the text itself becomes the error code and any non-empty text
  // counts as an error.
  if (GetErrCodeList().empty()) {
    SetProperty("ErrCode", value);
    errorList.push_back(self);
    return;
  }
  EvaluateErrorCodes(data, length, base, errorList, normalList);
}

bool VariableString::HasErrorDefinition() const {
  return !GetErrLevel().empty() || !GetProperty("ErrCodeListId").empty() ||
         !GetErrorCodes().empty();
}

Variableinformation* VariableString::Clone() const {
  return new VariableString(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

// ---- unit ----

bool VariableUnit::TestBit(const uint8_t*, int32_t, int32_t, const std::string& text) {
  const std::string value = GetTextValue();
  if (value.empty()) return false;
  int n = 0;
  if (!Poco::NumberParser::tryParse(text, n) || n < 1 || n > 8) return false;
  int32_t error = 0;
  // Here the value is read as hexadecimal but the bit number as decimal: in "0A" bits 2 and 4 are
  // set.
  const int32_t number = StringUtil::HexToInt(value, &error);
  if (error != 0) return false;
  return ((static_cast<uint32_t>(number) >> (n - 1)) & 1U) != 0;
}

Variableinformation* VariableUnit::Clone() const {
  return new VariableUnit(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

}  // namespace velk
