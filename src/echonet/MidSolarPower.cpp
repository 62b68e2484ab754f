// Household solar power generation (class 0x0279).

#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "echonet/MidValueStore.h"

namespace velk {

// An entry gives epc, byte size, number type, count of numbers and access. The empty entry must
// stay last, because the announcement lookup behind MidFieldStore walks the table until it meets
// an epc of 0.
const MidPropInfo kMidSolarPowerProps[] = {
    MidProp(0xD0, 1, kMidTypeU8, 1, kMidG),   MidProp(0xE0, 2, kMidTypeU16, 1, kMidG),
    MidProp(0xE1, 4, kMidTypeU32, 1, kMidG),  MidProp(0xE2, 1, kMidTypeU8, 1, kMidS),
    MidProp(0xE3, 4, kMidTypeU32, 1, kMidG),  MidProp(0xE4, 1, kMidTypeU8, 1, kMidS),
    MidProp(0xE5, 1, kMidTypeU8, 1, kMidGS),  MidProp(0xE6, 2, kMidTypeU16, 1, kMidGS),
    MidProp(0xE7, 2, kMidTypeU16, 1, kMidGS), MidProp(0xE8, 2, kMidTypeU16, 1, kMidGS),
    MidProp(0xE9, 2, kMidTypeU16, 1, kMidGS), {},
};

const MidPropName kMidSolarPowerNames[] = {
    {0xD0, "system_interconnection_status", nullptr},
    {0xE0, "measured_instantaneous_amount_of_electricity_generated", "W"},
    {0xE1, "measured_cumulative_amount_of_electricity_generated ", "0.001kWh"},
    {0xE2, "resetting_cumulative_amount_of_electricity_generated", nullptr},
    {0xE3, "measured_cumulative_amount_of_electricity_sold", "0.001kWh"},
    {0xE4, "resetting_cumulative_amount_of_electricity_sold", nullptr},
    {0xE5, "power_generation_limit_set_one", "%"},
    {0xE6, "power_generation_limit_set_two", "W"},
    {0xE7, "power_limit_setting_electricity_sales", "W"},
    {0xE8, "rated_power_value_power_generation", "W"},
    {0xE9, "rated_power_value_power_generation_independent", "W"},
    {0, nullptr, nullptr},
};

namespace {

using P = MidSolarPowerStore;
// Ties an epc to a member of MidSolarPowerStore. An epc that is not listed here is handed on to
// the super class, and the empty last entry is what stops MidFindField.
const MidField kFields[] = {
    MID_FIELD(P, 0xD0, interconnection_status),
    MID_FIELD(P, 0xE0, instant_generated),
    MID_FIELD(P, 0xE1, cumulative_generated),
    MID_FIELD(P, 0xE2, reset_generated),
    MID_FIELD(P, 0xE3, cumulative_sold),
    MID_FIELD(P, 0xE4, reset_sold),
    MID_FIELD(P, 0xE5, limit_one),
    MID_FIELD(P, 0xE6, limit_two),
    MID_FIELD(P, 0xE7, sales_limit),
    MID_FIELD(P, 0xE8, rated_power),
    MID_FIELD(P, 0xE9, rated_power_independent),
    {},
};

}  // namespace

int MidSolarPowerGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  return MidClassGet(kFields, MidSuperGet, object, epc, length, value, flags);
}

int MidSolarPowerSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags) {
  // The property table only decides whether a changed value is marked for announcement. No range
  // test runs on this path; MidSolarPowerCheck is a separate call.
  return MidClassSet(kFields, kMidSolarPowerProps, MidSuperSet, object, epc, length, value, flags);
}

// There is no length argument, so the buffer must already hold the whole property, up to four
// bytes here, in host byte order.
int MidSolarPowerCheck(uint8_t epc, uint8_t* value, int flags) {
  if (value == nullptr) return kMidErrArgument;
  switch (epc) {
    case 0xD0:
      return MidVerdict(value[0] <= 0x02);
    case 0xE0:
      // A reading may carry a code: 0xFFFF returns kMidOverflow and 0xFFFE returns kMidUnderflow
      // instead of an error.
      return MidCheckRangeCoded(value, kMidTypeU16, 0, 0xFFFD);
    case 0xE1:
    case 0xE3:
      // No codes are allowed here: 999999999 passes, while 1000000000 gives kMidErrArgument and
      // stays unchanged in the buffer.
      return MidCheckRange(value, kMidTypeU32, 0, 999999999, 0);
    case 0xE2:
    case 0xE4:
      return MidVerdict(value[0] == 0x00);
    case 0xE5:
      return MidVerdict(value[0] <= 100);
    case 0xE6:
    case 0xE7:
    case 0xE8:
    case 0xE9:
      // The limits match 0xE0 but the flags are 0, so 0xFFFE and 0xFFFF are refused.
      return MidCheckRange(value, kMidTypeU16, 0, 0xFFFD, 0);
    default:
      return MidSuperCheck(epc, value, flags);
  }
}

}  // namespace velk
