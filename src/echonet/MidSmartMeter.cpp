// The low-voltage smart electricity meter (class 0x0288).

#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "echonet/MidValueStore.h"

namespace velk {

// The sizes follow from the layouts checked below: 194 is a 2-byte day and 48 amounts of 4 bytes,
// 11 is a 7-byte date-time and one amount, and 103 is 7 bytes and 12 segments of 8. The empty
// entry has EPC 0, which ends a search.
const MidPropInfo kMidSmartMeterProps[] = {
    MidProp(0xD3, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xD7, 1, kMidTypeU8, 1, kMidG),
    MidProp(0xE0, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xE1, 1, kMidTypeU8, 1, kMidG),
    MidProp(0xE2, 194, kMidTypeHistory, 1, kMidG),
    MidProp(0xE3, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xE4, 194, kMidTypeHistory, 1, kMidG),
    MidProp(0xE5, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0xE7, 4, kMidTypeS32, 1, kMidG),
    MidProp(0xE8, 4, kMidTypeS16, 2, kMidG),
    MidProp(0xEA, 11, kMidTypeDateTimeValue, 1, kMidG),
    MidProp(0xEB, 11, kMidTypeDateTimeValue, 1, kMidG),
    MidProp(0xEC, 103, kMidTypeTimeHistory, 1, kMidG),
    MidProp(0xED, 7, kMidTypeDateTime, 1, kMidGS),
    {},
};

// Also names properties without a descriptor, which never pass the stack.
const MidPropName kMidSmartMeterNames[] = {
    {0xD0, "electric_energy_meter_classification", nullptr},
    {0xD1, "owner_classification", nullptr},
    {0xD2, "phases_and_wires_setting_status", nullptr},
    {0xD3, "synthetic_transformation_ratio", nullptr},
    {0xD4, "composite_transformation_ratio", nullptr},
    {0xD5, "meter_type_certification_number", nullptr},
    {0xD6, "year_and_month_of_inspection_expiry", nullptr},
    {0xD7, "integral_power_consumption_significant_figures", "digit"},
    {0xE0, "integral_power_consumption_forward", "kWh"},
    {0xE1, "integral_power_consumption_unit", "kWh"},
    {0xE2, "history_integral_power_consumption_forward", "kWh"},
    {0xE3, "integral_power_consumption_reverse", "kWh"},
    {0xE4, "history_integral_power_consumption_reverse", "kWh"},
    {0xE5, "integrated_history_collection_date", nullptr},
    {0xE7, "instantaneous_power", "W"},
    {0xE8, "instantaneous_current", "0.1A"},
    {0xE9, "instantaneous_voltage", "0.1V"},
    {0xEA, "integral_power_consumption_forward_at_the_time", "Date + Time + kWh"},
    {0xEB, "integral_power_consumption_reverse_at_the_time", "Date + Time + kWh"},
    {0xEC, "history_integral_power_consumption_forward2", "Date + Time + kWh"},
    {0xED, "instrument_certification_number2", nullptr},
    {0, nullptr, nullptr},
};

namespace {

using M = MidSmartMeterStore;
// Lists the same EPCs as the descriptors above, and the two should stay in step. 0xEC alone has a
// length member, since its size depends on its segment count.
const MidField kFields[] = {
    MID_FIELD(M, 0xD3, transformation_ratio),
    MID_FIELD(M, 0xD7, significant_figures),
    MID_FIELD(M, 0xE0, forward),
    MID_FIELD(M, 0xE1, unit),
    MID_FIELD(M, 0xE2, history_forward),
    MID_FIELD(M, 0xE3, reverse),
    MID_FIELD(M, 0xE4, history_reverse),
    MID_FIELD(M, 0xE5, history_day),
    MID_FIELD(M, 0xE7, instant_power),
    MID_FIELD(M, 0xE8, instant_current),
    MID_FIELD(M, 0xEA, forward_at_time),
    MID_FIELD(M, 0xEB, reverse_at_time),
    MID_VARIABLE_FIELD(M, 0xEC, history_forward2, history_forward2_length),
    MID_FIELD(M, 0xED, history2_day_time),
    {},
};

// Lies far above 99999999, so it cannot be mistaken for a real amount.
constexpr uint32_t kNoData = 0xFFFFFFFE;
// Tied to the size of 0xEC: 12 * 8 + 7 = 103. A change here needs the descriptor and the limit in
// MidSmartMeterSet changed as well.
constexpr int kMaxSegments = 12;

// A cumulative amount: "no data" or 0 to 99999999.
bool IsAmount(const uint8_t* value) {
  const uint32_t amount = MidHostU32(value);
  return amount == kNoData || amount <= 99999999;
}

// `count` is in amounts of 4 bytes, so the caller must make sure that 4 * count bytes are there.
bool AllAmounts(const uint8_t* value, int count) {
  for (int i = 0; i < count; ++i) {
    if (!IsAmount(value + 4 * i)) return false;
  }
  return true;
}

// The day part of a history: "no day" (0xFF) or 0 to 99.
bool IsHistoryDay(unsigned day) { return day == 0xFF || day <= 99; }

// A date and time of all 0xFF bytes: not set.
bool IsUnset(const uint8_t* value) {
  // Covers year, month, day, hour and minute only; the segment count in byte 6 is not looked at.
  for (int i = 0; i < 6; ++i) {
    if (value[i] != 0xFF) return false;
  }
  return true;
}

// The date and time a historical data 2 starts at, unless unset: year 1 to 9999, month, day,
// hour and a minute of 0 or 30.
bool IsHistoryStart(const uint8_t* value) {
  // Bytes 0 to 3 hold the date, byte 4 the hour and byte 5 the minute, so 23:30 passes and 23:15
  // does not.
  return IsUnset(value) ||
         (MidIsDate(value, 1, 9999) && value[4] <= 23 && (value[5] == 0 || value[5] == 30));
}

bool IsSegmentCount(uint8_t count) { return count >= 1 && count <= kMaxSegments; }

}  // namespace

int MidSmartMeterGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  return MidClassGet(kFields, MidSuperGet, object, epc, length, value, flags);
}

// The length is tested before value[6] is read, so a value shorter than 7 bytes is refused without
// reading past it. Two segments need 2 * 8 + 7 = 23 bytes. A null value skips this test and goes
// on to MidClassSet.
int MidSmartMeterSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags) {
  // A historical data 2 is exactly its segments of two amounts after the date-time.
  if (epc == 0xEC && value != nullptr &&
      (length < 7 || length > 103 || value[6] > kMaxSegments || length != value[6] * 8 + 7))
    return kMidErrArgument;
  return MidClassSet(kFields, kMidSmartMeterProps, MidSuperSet, object, epc, length, value, flags);
}

// Expects host form, since the amounts are read as host integers, and a buffer long enough for the
// property, since no length is passed.
int MidSmartMeterCheck(uint8_t epc, uint8_t* value, int flags) {
  if (value == nullptr) return kMidErrArgument;
  switch (epc) {
    case 0xD3:
      return MidCheckRange(value, kMidTypeU32, 0, 999999, 0);
    case 0xD7:
      return MidVerdict(value[0] >= 1 && value[0] <= 8);
    case 0xE0:
    case 0xE3:
      return MidVerdict(IsAmount(value));
    case 0xE1:
      // Two separate groups of codes are valid; 0x05 to 0x09 between them are refused.
      return MidVerdict(value[0] <= 0x04 || (value[0] >= 0x0A && value[0] <= 0x0D));
    case 0xE2:
    case 0xE4:
      // The day takes two bytes here, so "no day" is 0x00FF, and the amounts start at offset 2.
      return MidVerdict(IsHistoryDay(MidHostU16(value)) && AllAmounts(value + 2, 48));
    case 0xE5:
      // The same rule as for the histories, but the day is a single byte.
      return MidVerdict(IsHistoryDay(value[0]));
    case 0xE7:
      // 0x7FFFFFFE is a value of its own here, not above the range.
      if (MidHostU32(value) == 0x7FFFFFFE) return kMidOk;
      return MidCheckRangeCoded(value, kMidTypeS32, -2147483647, 2147483645);
    case 0xE8:
      // Checks two 16-bit values. The upper end 32766 is 0x7FFE, so unlike in 0xE7 that code needs
      // no case of its own.
      return MidCheckEach(value, kMidTypeS16, 2, -32767, 32766,
                          kMidAllowOverflow | kMidAllowUnderflow);
    case 0xEA:
    case 0xEB:
      // A year of 0 is refused separately; the amount follows the 7 date-time bytes.
      return MidVerdict(MidYearOf(value) != 0 && MidCheckDateTime(value) == kMidOk &&
                        IsAmount(value + 7));
    case 0xEC:
      // The count must be judged before the amounts: at most 12 segments give 24 amounts, or 96
      // bytes, while an unchecked 255 would read 2040.
      return MidVerdict(IsHistoryStart(value) && IsSegmentCount(value[6]) &&
                        AllAmounts(value + 7, value[6] * 2));
    case 0xED:
      // An unset start passes whatever the segment count is; a real start also needs a count of 1
      // to 12.
      return MidVerdict(IsUnset(value) || (IsHistoryStart(value) && IsSegmentCount(value[6])));
    default:
      return MidSuperCheck(epc, value, flags);
  }
}

}  // namespace velk
