#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ByteDataHolder.h"
#include "devicedef/ErrorCode.h"

namespace velk {

class DeviceOperationInterface;
class Query;
struct FrameFormat;
class VariableBit;
class Variableinformation;

using VariablePtr = std::shared_ptr<Variableinformation>;
using VariableList = std::vector<VariablePtr>;
using PropertyTable = std::unordered_map<std::string, std::string>;

// One field of a device definition ("lggrdev:VariableInfo"): where its value sits in a reply,
// how it is measured into the device controller, compared, bit-tested and written into a
// request. The typed subclasses know their width and byte order; this base answers "nothing".
// Every read is checked against the received length: a value never reaches past the bytes.
class Variableinformation {
 public:
  // Read errors of Decode and the typed readers.
  static constexpr int32_t kErrBeforeBase = -1;
  static constexpr int32_t kErrShortData = -2;
  static constexpr int32_t kErrNotNumber = -3;
  // Longest text taken from a device into a variable (text values, error codes).
  static constexpr size_t kMaxDeviceTextLength = 256;

  Variableinformation(const std::string& name, const std::string& unit, int32_t scaleFactor,
                      const std::string& measurementId, int32_t address, const std::string& memory);
  virtual ~Variableinformation();

  virtual int32_t GetSize() const { return 0; }
  virtual int32_t GetFrameSize() const { return GetSize(); }
  virtual void Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                       int32_t base);
  virtual bool EqualsValue(const uint8_t* data, int32_t length, int32_t base,
                           const std::string& text);
  virtual bool TestBit(const uint8_t* data, int32_t length, int32_t base, const std::string& text);
  virtual int32_t EncodeText(const std::string& text, uint8_t* buffer, int32_t room,
                             int32_t offset);
  virtual int32_t EncodeInt(int32_t value, uint8_t* buffer, int32_t room, int32_t offset);
  virtual int32_t EncodeUInt(uint32_t value, uint8_t* buffer, int32_t room, int32_t offset);
  virtual int64_t Decode(const uint8_t* data, int32_t length, int32_t base, int32_t* error);
  virtual void EvaluateError(const uint8_t* data, int32_t length, int32_t base,
                             VariableList& errorList, VariableList& normalList,
                             const VariablePtr& self);
  virtual void AddBitVariable(const std::shared_ptr<VariableBit>& bit);
  virtual bool HasErrorDefinition() const;
  virtual Variableinformation* Clone() const;

  // ---- Requests ----
  // The part a field plays in a request, given by its name.
  enum class RequestRole : uint8_t {
    kNone,  // no name: nothing is written
    kSlaveAddress,
    kUnitId,
    kFunction,
    kAddress,
    kCurrentUnixTime,
    kNumber,
    kByteCount,
    kWriteData,
    kLimit,
    kLimitBat,
    kLimitSet,
    kArControl,
    kErrorCheck,
    kOwnValue,  // any other name: its "DefaultValue"
  };
  // The numbers and text of its properties a request field writes, read when the properties are
  // set. A number that is not one stays empty: the field then writes nothing.
  struct RequestValues {
    // SlaveAddress: "DefaultValue" as a whole base-10 number, sent in place of the address.
    std::optional<int32_t> fixed_address;
    // Other names: "DefaultValue".
    std::string own_value;
    // LimitSet: "ValueOn" and "ValueOff"; ARControl: "ControlOn" and "ControlOff".
    std::string on_value;
    std::string off_value;
    // Limit: "ValueMin" as a decimal number (-1 without one); "Value0" and "Value100" as whole
    // base-10 numbers (output control) and as decimal numbers rounded to a tenth (other modes).
    std::optional<int32_t> limit_minimum;
    std::optional<int32_t> value0_whole;
    std::optional<int32_t> value100_whole;
    std::optional<double> value0_tenth;
    std::optional<double> value100_tenth;
    // Limit_Bat: "Value-100" and "Value100" as decimal numbers rounded to a tenth, truncated.
    std::optional<int32_t> battery_lower;
    std::optional<int32_t> battery_upper;
  };
  static RequestRole RequestRoleOf(const std::string& name);
  RequestRole GetRequestRole() const { return request_role_; }

  // Writes this variable's field of a request at the start of buffer (room bytes left) by the
  // role its name gives it; frameStart/frameLength are the frame bytes written so far. Returns
  // the bytes written; 0 for nothing, also when a number does not convert.
  int32_t Encode(DeviceOperationInterface& controller, uint8_t* buffer, int32_t room,
                 const Query& query, const FrameFormat& format, const uint8_t* frameStart,
                 int32_t frameLength);

  // ---- Members ----
  const std::string& GetName() const { return name_; }
  const std::string& GetUnit() const { return unit_; }
  void SetUnit(const std::string& unit) { unit_ = unit; }
  int32_t GetScaleFactor() const { return scale_factor_; }
  const std::string& GetMeasurementId() const { return measurement_id_; }
  void SetMeasurementId(const std::string& id);
  // The measurement id as the one text of the process (InternedText): what the variable hands
  // to the controller, so that receivers may tell ids apart by address.
  const std::string& GetInternedMeasurementId() const { return *interned_measurement_id_; }
  int32_t GetAddress() const { return address_; }
  int32_t GetAddressValue() const { return address_; }
  void SetAddress(int32_t address) { address_ = address; }
  const std::string& GetMemory() const { return memory_; }
  int32_t GetBit() const { return bit_; }
  void SetBit(int32_t bit) { bit_ = bit; }
  double GetVariableOffset() const { return variable_offset_; }
  void SetVariableOffset(double offset) { variable_offset_ = offset; }
  int32_t GetDefaultNumber() const { return default_number_; }
  void SetDefaultNumber(int32_t number) { default_number_ = number; }
  std::string GetTextValue() const { return text_value_; }
  // Text from a device: capped and stripped of control characters.
  void SetTextValue(const std::string& text);
  // Interned as the measurement id is.
  const std::string& GetBranchNumber() const { return *branch_number_; }
  void SetBranchNumber(int32_t n);
  void SetErrorCodes(const std::vector<std::shared_ptr<ErrorCode>>& codes) { error_codes_ = codes; }
  const std::vector<std::shared_ptr<ErrorCode>>& GetErrorCodes() const { return error_codes_; }
  // The table is shared with every variable of equal properties (the devices of one model);
  // a change gives this variable a table of its own.
  const PropertyTable& GetProperties() const { return *properties_; }
  void SetProperties(const PropertyTable& table);
  void SetProperty(const std::string& key, const std::string& value);
  bool HasProperty(const std::string& key) const { return properties_->count(key) != 0; }
  std::string GetProperty(const std::string& key) const;
  // The same text without a copy: it holds until the properties change (empty when absent).
  const std::string& PropertyText(const std::string& key) const;

  std::string GetDeviceNumber() const { return GetProperty("DeviceNumber"); }
  std::string GetStatusCode() const { return GetProperty("StatusCode"); }
  std::string GetErrCode() const { return GetProperty("ErrCode"); }
  std::string GetErrCodeList() const { return GetProperty("ErrCodeList"); }
  std::string GetIndex() const { return GetProperty("Index"); }
  std::string GetStopErr() const { return GetProperty("StopErr"); }
  std::string GetNumber() const { return GetProperty("Number"); }
  std::string GetDefaultValue() const { return GetProperty("DefaultValue"); }
  std::string GetErrLevel() const { return GetProperty("ErrLevel"); }
  std::string GetDesc() const { return GetProperty("Desc"); }
  std::string GetErrDetail() const { return GetProperty("ErrDetail"); }
  int32_t GetTarget() const;

  bool IsSlaveAddress() const { return name_ == "SlaveAddress"; }
  bool IsByteCount() const { return name_ == "ByteCount"; }
  bool IsData() const { return name_ == "Data"; }
  bool IsErrorCheck() const { return name_ == "ErrorCheck"; }
  bool IsUnit() const { return name_ == "unit"; }
  bool IsCsvType() const { return GetProperty("Type") == "CSV"; }
  bool IsUnknownBinaryType() const { return GetProperty("Type") == "unknownbinary"; }
  bool IsStringType() const { return GetProperty("Type") == "string"; }
  // "DefaultValue" is "none" (any case); read when the properties are set.
  bool IsDefaultValueNone() const { return default_none_; }
  bool IsOwnBitSet();
  VariablePtr CloneShared() const { return VariablePtr(Clone()); }
  // Equal type and members (the property table by identity); what lets two definitions hold one
  // variable nothing changes.
  bool SameDefinition(const Variableinformation& other) const;
  size_t DefinitionHash() const;

  // ---- Reading ----
  // Byte offset of the value for a block starting at `base`; -1 before the base.
  int32_t GetByteOffset(int32_t base, int32_t unitBytes) const;
  int32_t GetRegisterByteOffset(int32_t base) const { return GetByteOffset(base, 2); }
  std::shared_ptr<ByteDataHolder> ExtractBytes(const uint8_t* data, int32_t length,
                                               int32_t base) const;
  bool HasBytes(const uint8_t* data, int32_t length, int32_t base) const;
  static bool AndBytes(ByteDataHolder* block, const ByteDataHolder* mask);
  // False when the value lies outside "minvalue".."maxvalue" or a bound is not a number.
  bool IsInRange(double value) const;
  void EvaluateErrorCodes(const uint8_t* data, int32_t length, int32_t base,
                          VariableList& errorList, VariableList& normalList);

  // A device text made safe for logs, stores and messages.
  static std::string SanitizeDeviceText(const std::string& text);

  // ---- Helpers of the typed classes ----
  // Checks a read of `size` bytes at `offset`; sets *error and returns false when it fails.
  static bool CheckRead(const uint8_t* data, int32_t length, int32_t offset, int32_t size,
                        int32_t* error);
  // Reads `size` bytes (at most 8) big-endian at the register byte offset.
  bool ReadUnsigned(const uint8_t* data, int32_t length, int32_t base, uint64_t* value,
                    int32_t* error) const;
  // Steps 3 to 5 of a measurement: offset, power ratio, range, delivery.
  void Deliver(DeviceOperationInterface& controller, double value);
  // The number rules (varnum) by which the types read their "bitmask" property.
  enum class MaskRule { kW, kE, kMask16, kL, kUL };
  // The "bitmask" property as read by the rule, parsed when the properties are set (an unsigned
  // 64-bit mask in its two's-complement bits); false when absent or not a number by the rule.
  bool GetMask(MaskRule rule, int64_t* mask) const;
  // The "bitmask" property parsed as a whole number (strtol rules); false when absent or bad.
  bool GetMaskW(int64_t* mask) const { return GetMask(MaskRule::kW, mask); }
  // Writes the low `size` bytes of value, most significant first; 0 when there is no room.
  static int32_t WriteBigEndian(uint64_t value, int32_t size, uint8_t* buffer, int32_t room,
                                int32_t offset);
  static bool HasRoom(const uint8_t* buffer, int32_t room, int32_t offset, int32_t size);
  // The integer types' error rule: with no "ErrCodeList" the value is compared with "Index"
  // (equalsIndex gets the parsed Index); otherwise the code list decides.
  template <class EqualsIndex>
  void EvaluateIndexOrCodes(const uint8_t* data, int32_t length, int32_t base,
                            VariableList& errorList, VariableList& normalList,
                            const VariablePtr& self, bool index64, EqualsIndex equalsIndex) {
    if (GetErrCodeList().empty()) {
      int32_t error = 0;
      const std::string index = GetIndex();
      const int64_t parsed =
          index64 ? StringUtilToInt64(index, &error) : StringUtilToInt(index, &error);
      if (error != 0) return;
      (equalsIndex(parsed) ? errorList : normalList).push_back(self);
      return;
    }
    EvaluateErrorCodes(data, length, base, errorList, normalList);
  }
  static int64_t StringUtilToInt(const std::string& text, int32_t* error);
  static int64_t StringUtilToInt64(const std::string& text, int32_t* error);

 protected:
  // Copies of the six constructor fields into another object (Clone of the subclasses).
  std::string name_;
  std::string unit_;
  int32_t scale_factor_;
  std::string measurement_id_;
  int32_t address_;
  std::string memory_;

 private:
  // A bound of "minvalue" / "maxvalue": absent, not a number (nothing is in range), or a value.
  struct Bound {
    bool present = false;
    bool valid = false;
    double value = 0.0;
  };
  static constexpr int kMaskRules = 5;

  // What the reading of every reply needs of the properties, read once when they are set.
  void ReadProperties();
  static Bound ReadBound(const PropertyTable& table, const char* key);

  int32_t default_number_ = 0;
  double variable_offset_ = 0.0;
  const std::string* interned_measurement_id_;
  const std::string* branch_number_;
  std::shared_ptr<const PropertyTable> properties_;
  bool default_none_ = false;
  Bound min_bound_;
  Bound max_bound_;
  uint8_t mask_valid_ = 0;
  int64_t mask_values_[kMaskRules] = {};
  std::string text_value_;
  int32_t bit_ = 0;
  std::vector<std::shared_ptr<ErrorCode>> error_codes_;
  // Request side, from the name and from the properties (ResolveRequestValues).
  void ResolveRequestValues();
  int32_t EncodeLimit(DeviceOperationInterface& controller, const RequestValues& values,
                      uint8_t* buffer, int32_t room);
  RequestRole request_role_;
  // Only for the fields that have some (shared, as the property tables are).
  std::shared_ptr<const RequestValues> request_values_;
};

// Number texts of the typed variables, parsed as the C library does with base 0.
namespace varnum {
// Whole text, within int32 ("" is 0).
bool ParseW(const std::string& text, int64_t* out);
// Range only, trailing characters allowed.
bool ParseE(const std::string& text, int64_t* out);
// Whole text as signed / unsigned 64-bit.
bool ParseL(const std::string& text, int64_t* out);
bool ParseUL(const std::string& text, uint64_t* out);
// Decimal integer as Poco::NumberParser reads it (',' as thousands separator).
bool ParseDecimal(const std::string& text, int64_t* out);
// The bitmask of the 16-bit types: "0x.." hexadecimal, else decimal, the whole text.
bool ParseMask16(const std::string& text, int64_t* out);
}  // namespace varnum

}  // namespace velk
