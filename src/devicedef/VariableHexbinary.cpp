/*
 * Gives four text frame field classes one shared behaviour, built from helper functions that take
 * the kind as a number from 1 to 4. A macro generates the member functions of each class and
 * passes its kind on. Measuring, comparing and bit tests read the stored text value as
 * hexadecimal, while Decode reads decimal characters from a data block. Encoding checks length and
 * room before it writes, and returns 0 when either does not fit.
 */
#include "devicedef/VariableHexbinary.h"

#include <Poco/NumberParser.h>

#include <cstdio>
#include <cstring>

#include "core/StringUtil.h"
#include "devicedef/DeviceOperationInterface.h"

namespace velk {

namespace {

// Width in bits that each kind (1..4) compares and tests, and its frame size.
constexpr int kBits[5] = {0, 8, 16, 32, 32};
// Indexed by kind, with entry 0 as filler. The entry for kind 4 has to match GetFrameSize of that
// class, which differs from its GetSize.
constexpr int kFrameSize[5] = {0, 1, 2, 3, 6};
// The first two entries stay empty because kind 1 writes a raw byte and never formats a number.
constexpr const char* kIntFormat[5] = {"", "", "%02d", "%03d", "%04d"};
constexpr const char* kLongFormat[5] = {"", "", "%02ld", "%03ld", "%04ld"};

// The output may be written even when the conversion fails, so it counts only if the result is
// true.
bool HexValue(const Variableinformation& v, int32_t* value) {
  const std::string text = v.GetTextValue();
  if (text.empty()) return false;
  int32_t error = 0;
  *value = StringUtil::HexToInt(text, &error);
  return error == 0;
}

// The width decides the sign: "FF" gives 255 for kind 1, while "FFFF" gives -1 for kind 2. Kinds 3
// and 4 keep the signed 32-bit value.
double Convert(int kind, int32_t value) {
  switch (kind) {
    case 1:
      return static_cast<uint8_t>(value);
    case 2:
      return static_cast<int16_t>(value);
    default:
      return value;
  }
}

// Reduces a number to the bits of its kind so that signed and unsigned spellings compare equal:
// for kind 2 both -1 and 65535 become 65535. The case of 32 bits is separate because shifting a
// 32-bit value by 32 is undefined.
uint32_t Cut(int kind, int64_t value) {
  const int bits = kBits[kind];
  return bits == 32 ? static_cast<uint32_t>(value)
                    : static_cast<uint32_t>(value) & ((1U << bits) - 1U);
}

bool HexMeasure(Variableinformation& v, int kind, double* out) {
  int32_t value = 0;
  if (!HexValue(v, &value)) return false;
  int64_t mask = 0;
  // The mask comes before the conversion, so the sign of kind 2 follows from the masked bits.
  if (v.GetMaskW(&mask)) value &= static_cast<int32_t>(mask);
  *out = Convert(kind, value);
  return true;
}

bool HexEquals(const Variableinformation& v, int kind, const std::string& text) {
  if (v.GetTextValue().empty()) return false;
  Poco::Int64 number = 0;
  // The expected value is decimal, with commas allowed as thousands separators, while the stored
  // text is hexadecimal: "10" matches "0A".
  if (!Poco::NumberParser::tryParse64(text, number, ',')) return false;
  int32_t value = 0;
  if (!HexValue(v, &value)) return false;
  return Cut(kind, number) == Cut(kind, value);
}

bool HexTestBit(const Variableinformation& v, int kind, const std::string& text) {
  if (v.GetTextValue().empty()) return false;
  Poco::Int64 n = 0;
  if (!Poco::NumberParser::tryParse64(text, n, ',')) return false;
  // Bits are numbered from 1 at the lowest up to the width of the kind. This also keeps the shift
  // below 32. For "08", bit 4 is set.
  if (n < 1 || n > kBits[kind]) return false;
  int32_t value = 0;
  if (!HexValue(v, &value)) return false;
  return ((static_cast<uint32_t>(value) >> (n - 1)) & 1U) != 0;
}

int32_t HexEncodeText(int kind, const std::string& text, uint8_t* buffer, int32_t room,
                      int32_t offset) {
  const int32_t size = kFrameSize[kind];
  // The length must match exactly: nothing is padded or cut, because a shorter or longer field
  // would shift everything after it in the frame.
  if (static_cast<int32_t>(text.size()) != size ||
      !Variableinformation::HasRoom(buffer, room, offset, size)) {
    return 0;
  }
  std::memcpy(buffer + offset, text.data(), static_cast<size_t>(size));
  return size;
}

int32_t HexEncodeInt(int kind, int64_t value, bool asLong, uint8_t* buffer, int32_t room,
                     int32_t offset) {
  // Kind 1 sends the low eight bits as one raw byte, not as a digit, so 300 goes out as 44.
  if (kind == 1) {
    return Variableinformation::WriteBigEndian(static_cast<uint8_t>(value), 1, buffer, room,
                                               offset);
  }
  char text[32];
  if (asLong) {
    std::snprintf(text, sizeof(text), kLongFormat[kind], static_cast<long>(value));
  } else {
    std::snprintf(text, sizeof(text), kIntFormat[kind], static_cast<int>(value));
  }
  // The format sets a minimum width only, so the exact length test catches numbers that are too
  // wide: for kind 2, 7 becomes "07" and is written, but 100 has three digits and gives 0.
  return HexEncodeText(kind, text, buffer, room, offset);
}

int64_t HexDecode(const Variableinformation& v, const uint8_t* data, int32_t length, int32_t base,
                  int kind, int32_t* error) {
  const int32_t size = v.GetSize();
  const int32_t offset = v.GetByteOffset(base, 1);
  // The bounds are checked before the characters are copied, as the string constructor below reads
  // size bytes unconditionally.
  if (!Variableinformation::CheckRead(data, length, offset, size, error)) return 0;
  const std::string text(reinterpret_cast<const char*>(data + offset), static_cast<size_t>(size));
  Poco::Int64 number = 0;
  if (!Poco::NumberParser::tryParse64(text, number, ',')) {
    if (error != nullptr) *error = Variableinformation::kErrNotNumber;
    return 0;
  }
  // The two narrow kinds return only the low byte, so the characters "-1" come back as 255.
  if (kind <= 2) return number & 0xFF;
  return number;
}

void HexEvaluateError(Variableinformation& v, VariableList& errorList, VariableList& normalList,
                      const VariablePtr& self) {
  // A variable without text or without a bit of its own joins neither list; otherwise the state of
  // its bit picks exactly one.
  if (v.GetTextValue().empty() || v.GetBit() == 0) return;
  (v.IsOwnBitSet() ? errorList : normalList).push_back(self);
}

}  // namespace

// Defines the members that differ between the classes only in the kind. The kind indexes the
// tables above and must stay within 1 to 4. EncodeInt and EncodeUInt differ in the integer type
// they format, so unsigned values above the int range keep their digits where long has 64 bits.
#define VELK_HEXBINARY_COMMON(Class, kind)                                                      \
  void Class::Measure(DeviceOperationInterface& controller, const uint8_t*, int32_t, int32_t) { \
    double value = 0.0;                                                                         \
    if (HexMeasure(*this, kind, &value)) Deliver(controller, value);                            \
  }                                                                                             \
  bool Class::EqualsValue(const uint8_t*, int32_t, int32_t, const std::string& text) {          \
    return HexEquals(*this, kind, text);                                                        \
  }                                                                                             \
  bool Class::TestBit(const uint8_t*, int32_t, int32_t, const std::string& text) {              \
    return HexTestBit(*this, kind, text);                                                       \
  }                                                                                             \
  int32_t Class::EncodeText(const std::string& text, uint8_t* buffer, int32_t room,             \
                            int32_t offset) {                                                   \
    return HexEncodeText(kind, text, buffer, room, offset);                                     \
  }                                                                                             \
  int32_t Class::EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset) {      \
    return HexEncodeInt(kind, value, false, buffer, room, offset);                              \
  }                                                                                             \
  int32_t Class::EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset) {    \
    return HexEncodeInt(kind, static_cast<long>(value), true, buffer, room, offset);            \
  }                                                                                             \
  int64_t Class::Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error) {    \
    return HexDecode(*this, data, length, base, kind, error);                                   \
  }                                                                                             \
  Variableinformation* Class::Clone() const {                                                   \
    return new Class(name_, unit_, scale_factor_, measurement_id_, address_, memory_);          \
  }

// Each kind number must fit the GetSize of its class, since Decode takes the number of characters
// from there and the rest from the tables.
VELK_HEXBINARY_COMMON(VariableHexbinary, 1)
VELK_HEXBINARY_COMMON(VariableHexbinary2, 2)
VELK_HEXBINARY_COMMON(VariableHexbinary3, 3)
VELK_HEXBINARY_COMMON(VariableHexbinary4, 4)

#undef VELK_HEXBINARY_COMMON

void VariableHexbinary::EvaluateError(const uint8_t*, int32_t, int32_t, VariableList& errorList,
                                      VariableList& normalList, const VariablePtr& self) {
  // Just this class and the fourth one override the error evaluation; the second and third use the
  // inherited one.
  HexEvaluateError(*this, errorList, normalList, self);
}

void VariableHexbinary4::EvaluateError(const uint8_t*, int32_t, int32_t, VariableList& errorList,
                                       VariableList& normalList, const VariablePtr& self) {
  HexEvaluateError(*this, errorList, normalList, self);
}

}  // namespace velk
