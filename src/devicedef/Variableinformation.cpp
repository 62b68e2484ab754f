/*
 * Turns the properties and address of a definition field into reads, comparisons, deliveries and
 * writes. Setting properties fetches a shared table from DefinitionPool and then refreshes the
 * cached bounds and masks, so a measurement doesn't parse these texts again. On a read, the
 * register address becomes a byte offset, CheckRead tests it against the received length, and
 * Deliver adjusts the value and hands it to the controller. The value hooks here return zero,
 * false or nothing, and typed subclasses override them while reusing the checked read and write
 * helpers.
 */
#include "devicedef/Variableinformation.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "core/InternedText.h"
#include "core/StringUtil.h"
#include "devicedef/DefinitionPool.h"
#include "devicedef/DeviceOperationInterface.h"

namespace velk {

namespace varnum {

namespace {

// The end is compared with the string's full size, so trailing characters and an embedded NUL both
// count as unconsumed.
bool Consumed(const std::string& text, const char* end) {
  return end == text.c_str() + text.size();
}

}  // namespace

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8. On failure *out
// keeps its old value, as in the other parsers here.
bool ParseL(const std::string& text, int64_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 0);
  if (errno != 0 || !Consumed(text, end)) return false;
  *out = value;
  return true;
}

bool ParseW(const std::string& text, int64_t* out) {
  int64_t value = 0;
  if (!ParseL(text, &value) || value > INT32_MAX || value < INT32_MIN) return false;
  *out = value;
  return true;
}

// Without the Consumed check, "12abc" gives 12 and a text with no leading number gives 0; only the
// int32 range can reject it.
bool ParseE(const std::string& text, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || value > INT32_MAX || value < INT32_MIN) return false;
  *out = value;
  return true;
}

bool ParseUL(const std::string& text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || !Consumed(text, end)) return false;
  *out = value;
  return true;
}

bool ParseDecimal(const std::string& text, int64_t* out) {
  Poco::Int64 value = 0;
  if (!Poco::NumberParser::tryParse64(text, value, ',')) return false;
  *out = value;
  return true;
}

// Unlike the base 0 parsers, a leading zero does not mean octal: "010" is 10 here and 8 in ParseL.
// An empty text or a bare "0x" fails instead of giving 0. The value itself is not limited to 16
// bits.
bool ParseMask16(const std::string& text, int64_t* out) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool hex = lower.size() >= 2 && lower[0] == '0' && lower[1] == 'x';
  const std::string digits = hex ? lower.substr(2) : lower;
  if (digits.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || !Consumed(digits, end)) return false;
  *out = value;
  return true;
}

}  // namespace varnum

namespace {

// The one empty table is allocated once and never destroyed, so variables still alive during
// static destruction can use it.
const std::shared_ptr<const PropertyTable>& EmptyProperties() {
  static const auto* const empty =
      new std::shared_ptr<const PropertyTable>(std::make_shared<const PropertyTable>());
  return *empty;
}

}  // namespace

// Both interned pointers and the property table are set here, so the getters can dereference them
// without a null check, even before any property is set.
Variableinformation::Variableinformation(const std::string& name, const std::string& unit,
                                         int32_t scaleFactor, const std::string& measurementId,
                                         int32_t address, const std::string& memory)
    : name_(name),
      unit_(unit),
      scale_factor_(scaleFactor),
      measurement_id_(measurementId),
      address_(address),
      memory_(memory),
      interned_measurement_id_(&InternedText::Of(measurementId)),
      branch_number_(&InternedText::Of(std::string())),
      properties_(EmptyProperties()),
      request_role_(RequestRoleOf(name)) {}

Variableinformation::~Variableinformation() = default;

void Variableinformation::Measure(DeviceOperationInterface&, const uint8_t*, int32_t, int32_t) {}

bool Variableinformation::EqualsValue(const uint8_t*, int32_t, int32_t, const std::string&) {
  return false;
}

bool Variableinformation::TestBit(const uint8_t*, int32_t, int32_t, const std::string&) {
  return false;
}

int32_t Variableinformation::EncodeText(const std::string&, uint8_t*, int32_t, int32_t) {
  return 0;
}

// Goes through the virtual EncodeText, so a subclass that overrides only the text form can write
// integers too.
int32_t Variableinformation::EncodeInt(int32_t value, uint8_t* buffer, int32_t room,
                                       int32_t offset) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d", value);
  return EncodeText(text, buffer, room, offset);
}

int32_t Variableinformation::EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room,
                                        int32_t offset) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld", static_cast<long>(value));
  return EncodeText(text, buffer, room, offset);
}

// Leaves *error untouched, so the caller has to set it to 0 beforehand.
int64_t Variableinformation::Decode(const uint8_t*, int32_t, int32_t, int32_t*) { return 0; }

void Variableinformation::EvaluateError(const uint8_t*, int32_t, int32_t, VariableList&,
                                        VariableList&, const VariablePtr&) {}

void Variableinformation::AddBitVariable(const std::shared_ptr<VariableBit>&) {}

bool Variableinformation::HasErrorDefinition() const {
  // A variable that was given the codes of its "ErrCodeList" is evaluated by them as well.
  return (!GetProperty("ErrCode").empty() && !GetProperty("ErrLevel").empty()) ||
         !GetProperty("ErrCodeListId").empty() || !error_codes_.empty();
}

// Carries over only the six constructor fields; properties, bit, offset, branch number, text and
// error codes start at their defaults in the copy.
Variableinformation* Variableinformation::Clone() const {
  return new Variableinformation(name_, unit_, scale_factor_, measurement_id_, address_, memory_);
}

void Variableinformation::SetTextValue(const std::string& text) {
  text_value_ = SanitizeDeviceText(text);
}

// The text and its interned pointer must change together: Deliver hands out the interned one,
// while SameDefinition compares the text.
void Variableinformation::SetMeasurementId(const std::string& id) {
  measurement_id_ = id;
  interned_measurement_id_ = &InternedText::Of(id);
}

// Pads to at least two digits: 3 becomes "03" and 100 stays "100".
void Variableinformation::SetBranchNumber(int32_t n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", n);
  branch_number_ = &InternedText::Of(text);
}

std::string Variableinformation::GetProperty(const std::string& key) const {
  return PropertyText(key);
}

const std::string& Variableinformation::PropertyText(const std::string& key) const {
  static const std::string* const empty = new std::string;
  const auto it = properties_->find(key);
  return it == properties_->end() ? *empty : it->second;
}

// The new table must be in place before the two readers run, since the cached values are taken
// from it.
void Variableinformation::SetProperties(const PropertyTable& table) {
  properties_ = DefinitionPool::Properties(table);
  ReadProperties();
  ResolveRequestValues();
}

// The current table may be shared with other variables, so the change goes into a copy that is
// pooled again. An unchanged value returns early and skips that work; an absent key set to "" is
// still stored, and HasProperty then finds it.
void Variableinformation::SetProperty(const std::string& key, const std::string& value) {
  const auto it = properties_->find(key);
  if (it != properties_->end() && it->second == value) return;
  PropertyTable table = *properties_;
  table[key] = value;
  properties_ = DefinitionPool::Properties(table);
  ReadProperties();
  ResolveRequestValues();
}

// Keeps an absent bound apart from an unreadable one, because IsInRange ignores the first and
// rejects every value for the second.
Variableinformation::Bound Variableinformation::ReadBound(const PropertyTable& table,
                                                          const char* key) {
  Bound bound;
  const auto it = table.find(key);
  if (it == table.end()) return bound;
  bound.present = true;
  int32_t error = 0;
  bound.value = StringUtil::ToDouble(it->second, &error);
  bound.valid = error == 0;
  return bound;
}

void Variableinformation::ReadProperties() {
  const PropertyTable& table = *properties_;
  default_none_ = StringUtil::ICompare(GetProperty("DefaultValue"), "none") == 0;
  min_bound_ = ReadBound(table, "minvalue");
  max_bound_ = ReadBound(table, "maxvalue");
  // Cleared before the early return below, so removing "bitmask" also drops the masks of the
  // previous table.
  mask_valid_ = 0;
  const std::string text = GetProperty("bitmask");
  if (text.empty()) return;
  int64_t value = 0;
  // The parse runs as an argument, so value already holds its result when this body starts. Each
  // rule owns one bit and one slot: "12abc" passes only kE, leaving mask_valid_ at 2 and 12 in
  // slot 1.
  const auto keep = [this, &value](MaskRule rule, bool parsed) {
    if (!parsed) return;
    mask_valid_ |= static_cast<uint8_t>(1U << static_cast<int>(rule));
    mask_values_[static_cast<int>(rule)] = value;
  };
  keep(MaskRule::kW, varnum::ParseW(text, &value));
  keep(MaskRule::kE, varnum::ParseE(text, &value));
  keep(MaskRule::kMask16, varnum::ParseMask16(text, &value));
  keep(MaskRule::kL, varnum::ParseL(text, &value));
  uint64_t unsignedValue = 0;
  const bool parsed = varnum::ParseUL(text, &unsignedValue);
  // Stored by its bits: "0xFFFFFFFFFFFFFFFF" overflows the signed rules but is kept here as -1,
  // which a reader casts back to unsigned.
  value = static_cast<int64_t>(unsignedValue);
  keep(MaskRule::kUL, parsed);
}

bool Variableinformation::GetMask(MaskRule rule, int64_t* mask) const {
  if ((mask_valid_ & (1U << static_cast<int>(rule))) == 0) return false;
  *mask = mask_values_[static_cast<int>(rule)];
  return true;
}

// Branch numbers, property tables and error codes are compared by pointer, which relies on
// interning and pooling for the first two; error codes match only if both lists hold the same
// objects. Cached bounds and masks are left out because they follow from the properties.
bool Variableinformation::SameDefinition(const Variableinformation& other) const {
  return typeid(*this) == typeid(other) && name_ == other.name_ && unit_ == other.unit_ &&
         scale_factor_ == other.scale_factor_ && measurement_id_ == other.measurement_id_ &&
         address_ == other.address_ && memory_ == other.memory_ &&
         default_number_ == other.default_number_ && variable_offset_ == other.variable_offset_ &&
         branch_number_ == other.branch_number_ && properties_ == other.properties_ &&
         text_value_ == other.text_value_ && bit_ == other.bit_ &&
         error_codes_ == other.error_codes_;
}

// Uses only fields that SameDefinition compares, so equal definitions hash alike. The table's
// address is part of it, so the hash can differ between runs, and changing the properties, address
// or bit changes it.
size_t Variableinformation::DefinitionHash() const {
  const size_t name = std::hash<std::string>()(name_);
  const size_t table = std::hash<const PropertyTable*>()(properties_.get());
  return name * 31 + table + static_cast<size_t>(address_) * 131 + static_cast<size_t>(bit_);
}

int32_t Variableinformation::GetTarget() const { return StringUtil::ToInt(GetProperty("target")); }

bool Variableinformation::IsOwnBitSet() {
  // Bit 0 stands for no bit assigned, so the type is not asked.
  if (bit_ == 0) return false;
  return TestBit(nullptr, 0, 0, std::to_string(bit_));
}

// With base 100 and two bytes per unit, address 105 gives offset 10. A one-byte value sits in the
// low half of its register and gives 11. The arithmetic is 64-bit so that distant addresses cannot
// overflow.
int32_t Variableinformation::GetByteOffset(int32_t base, int32_t unitBytes) const {
  const int64_t d = static_cast<int64_t>(address_) - base;
  if (d < 0) return -1;
  int64_t offset = d * unitBytes;
  if (GetSize() == 1 && unitBytes == 2) offset += 1;
  // Capped instead of wrapped: CheckRead then fails, since this offset plus any positive size
  // exceeds every int32 length.
  if (offset > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(offset);
}

bool Variableinformation::CheckRead(const uint8_t* data, int32_t length, int32_t offset,
                                    int32_t size, int32_t* error) {
  int32_t code = 0;
  if (offset < 0) {
    code = kErrBeforeBase;
  } else if (data == nullptr || length < 0 ||
             static_cast<int64_t>(length) < static_cast<int64_t>(offset) + size) {
    code = kErrShortData;
  }
  // Written only on failure, so a caller that inspects the code must start it at 0.
  if (code != 0 && error != nullptr) *error = code;
  return code == 0;
}

bool Variableinformation::ReadUnsigned(const uint8_t* data, int32_t length, int32_t base,
                                       uint64_t* value, int32_t* error) const {
  const int32_t size = GetSize();
  // Size 0, which the base class reports, has nothing to read, and more than 8 bytes would not fit
  // the result.
  if (size <= 0 || size > 8) {
    if (error != nullptr) *error = kErrShortData;
    return false;
  }
  const int32_t offset = GetRegisterByteOffset(base);
  if (!CheckRead(data, length, offset, size, error)) return false;
  uint64_t v = 0;
  // The first byte ends up highest: 0x12 then 0x34 gives 0x1234, which is 4660.
  for (int32_t i = 0; i < size; ++i) v = (v << 8) | data[offset + i];
  *value = v;
  return true;
}

// The holder has its own copy, so it outlives the reply buffer. The result is null for a type
// without a size or a value outside the received bytes.
std::shared_ptr<ByteDataHolder> Variableinformation::ExtractBytes(const uint8_t* data,
                                                                  int32_t length,
                                                                  int32_t base) const {
  const int32_t size = GetSize();
  if (size <= 0) return nullptr;
  const int32_t offset = GetRegisterByteOffset(base);
  if (!CheckRead(data, length, offset, size, nullptr)) return nullptr;
  auto holder = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(size));
  std::memcpy(holder->data_, data + offset, static_cast<size_t>(size));
  return holder;
}

bool Variableinformation::HasBytes(const uint8_t* data, int32_t length, int32_t base) const {
  const int32_t size = GetSize();
  return size > 0 && CheckRead(data, length, GetRegisterByteOffset(base), size, nullptr);
}

// Both blocks must have the same size; otherwise the block is left unchanged.
bool Variableinformation::AndBytes(ByteDataHolder* block, const ByteDataHolder* mask) {
  if (block == nullptr || mask == nullptr || block->size_ != mask->size_) return false;
  for (uint32_t i = 0; i < block->size_; ++i) block->data_[i] &= mask->data_[i];
  return true;
}

// Both limits are inclusive: with 0 and 100 as bounds, 0 and 100 themselves pass.
bool Variableinformation::IsInRange(double value) const {
  if (min_bound_.present && (!min_bound_.valid || value < min_bound_.value)) return false;
  if (max_bound_.present && (!max_bound_.valid || value > max_bound_.value)) return false;
  return true;
}

// The order matters, because the bounds apply to the value after offset and power ratio: a reading
// of 105 with offset 5 enters the ratio step as 100. A value out of range is dropped without
// notice to the controller. The scale factor is passed along, not applied here.
void Variableinformation::Deliver(DeviceOperationInterface& controller, double value) {
  value -= variable_offset_;
  value = controller.ApplyPowerRatio(address_, value);
  if (!IsInRange(value)) return;
  controller.SetMeasurementValue(*branch_number_, *interned_measurement_id_, scale_factor_, value,
                                 unit_, name_, memory_);
}

void Variableinformation::EvaluateErrorCodes(const uint8_t* data, int32_t length, int32_t base,
                                             VariableList& errorList, VariableList& normalList) {
  for (const auto& code : error_codes_) {
    // An empty code value must be skipped, since ParseW reads "" as 0 and it could match a zero
    // reading.
    if (code == nullptr || code->GetValue().empty()) continue;
    // Each code gets its own variable, because the code, level and description live in the
    // properties and one reading can yield several entries. Working on a copied table leaves this
    // variable's properties as they are.
    auto copy = std::make_shared<Variableinformation>(name_, unit_, scale_factor_, measurement_id_,
                                                      address_, memory_);
    PropertyTable table = *properties_;
    table["ErrCode"] = code->GetErrCode();
    table["ErrLevel"] = code->GetErrLevel();
    table["Desc"] = code->GetDesc();
    copy->SetProperties(table);
    // Asked of this object, not the copy: the copy is a plain base variable, whose EqualsValue is
    // false for everything.
    if (EqualsValue(data, length, base, code->GetValue())) {
      errorList.push_back(copy);
    } else {
      normalList.push_back(copy);
    }
  }
}

// The sum is formed in 64 bits, so a large offset cannot wrap around and appear to fit.
bool Variableinformation::HasRoom(const uint8_t* buffer, int32_t room, int32_t offset,
                                  int32_t size) {
  return buffer != nullptr && room > 0 && offset >= 0 &&
         static_cast<int64_t>(room) >= static_cast<int64_t>(offset) + size;
}

// Fills from the last byte backwards: 0x1234 with size 2 at offset 4 puts 0x34 at 5 and 0x12 at 4.
// Higher bytes of the value are cut off, and without room the buffer stays untouched.
int32_t Variableinformation::WriteBigEndian(uint64_t value, int32_t size, uint8_t* buffer,
                                            int32_t room, int32_t offset) {
  if (!HasRoom(buffer, room, offset, size)) return 0;
  for (int32_t i = size - 1; i >= 0; --i) {
    buffer[offset + i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return size;
}

int64_t Variableinformation::StringUtilToInt(const std::string& text, int32_t* error) {
  return StringUtil::ToInt(text, error);
}

int64_t Variableinformation::StringUtilToInt64(const std::string& text, int32_t* error) {
  return StringUtil::ToInt64(text, error);
}

std::string Variableinformation::SanitizeDeviceText(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxDeviceTextLength));
  for (char c : text) {
    // The cap counts kept characters, so stripped control characters do not use it up.
    if (out.size() >= kMaxDeviceTextLength) break;
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test; the
    // cast keeps them, and with them UTF-8 text.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  return out;
}

}  // namespace velk
