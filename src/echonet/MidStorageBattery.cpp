// The storage battery (class 0x027D).

#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "echonet/MidValueStore.h"

namespace velk {

// Size is the width of the number type times the count: 0xC8 holds two U32 numbers in 8 bytes,
// 0xCA two U16 numbers in 4. The pairs need this layout because MidStorageBatteryCheck steps
// through them by type width. Keep the empty entry last, since the set path scans until an epc of
// 0.
const MidPropInfo kMidStorageBatteryProps[] = {
    MidProp(0xA0, 4, kMidTypeU32, 1, kMidG),   MidProp(0xA1, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xA2, 4, kMidTypeU32, 1, kMidG),   MidProp(0xA3, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xA4, 4, kMidTypeU32, 1, kMidG),   MidProp(0xA5, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xA6, 1, kMidTypeU8, 1, kMidGS),   MidProp(0xA7, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0xA8, 4, kMidTypeU32, 1, kMidG),   MidProp(0xA9, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xAA, 4, kMidTypeU32, 1, kMidGSA), MidProp(0xAB, 4, kMidTypeU32, 1, kMidGSA),
    MidProp(0xC7, 4, kMidTypeU32, 1, kMidG),   MidProp(0xC8, 8, kMidTypeU32, 2, kMidG),
    MidProp(0xC9, 8, kMidTypeU32, 2, kMidG),   MidProp(0xCA, 4, kMidTypeU16, 2, kMidG),
    MidProp(0xCB, 4, kMidTypeU16, 2, kMidG),   MidProp(0xCC, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0xCD, 1, kMidTypeU8, 1, kMidGS),   MidProp(0xCE, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0xCF, 1, kMidTypeU8, 1, kMidGA),   MidProp(0xD0, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xD1, 2, kMidTypeU16, 1, kMidG),   MidProp(0xD2, 2, kMidTypeU16, 1, kMidG),
    MidProp(0xD3, 4, kMidTypeS32, 1, kMidG),   MidProp(0xD4, 2, kMidTypeS16, 1, kMidG),
    MidProp(0xD5, 2, kMidTypeS16, 1, kMidG),   MidProp(0xD6, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xD7, 1, kMidTypeU8, 1, kMidS),    MidProp(0xD8, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xD9, 1, kMidTypeU8, 1, kMidS),    MidProp(0xDA, 1, kMidTypeU8, 1, kMidGSA),
    MidProp(0xDB, 1, kMidTypeU8, 1, kMidG),    MidProp(0xDC, 8, kMidTypeU32, 2, kMidG),
    MidProp(0xDD, 8, kMidTypeU32, 2, kMidG),   MidProp(0xDE, 4, kMidTypeU16, 2, kMidG),
    MidProp(0xDF, 4, kMidTypeU16, 2, kMidG),   MidProp(0xE0, 4, kMidTypeS32, 1, kMidGS),
    MidProp(0xE1, 2, kMidTypeS16, 1, kMidGS),  MidProp(0xE2, 4, kMidTypeU32, 1, kMidG),
    MidProp(0xE3, 2, kMidTypeU16, 1, kMidG),   MidProp(0xE4, 1, kMidTypeU8, 1, kMidG),
    MidProp(0xE5, 1, kMidTypeU8, 1, kMidG),    MidProp(0xE6, 1, kMidTypeU8, 1, kMidG),
    MidProp(0xE7, 4, kMidTypeU32, 1, kMidGS),  MidProp(0xE8, 4, kMidTypeU32, 1, kMidGS),
    MidProp(0xE9, 2, kMidTypeU16, 1, kMidGS),  MidProp(0xEA, 2, kMidTypeU16, 1, kMidGS),
    MidProp(0xEB, 4, kMidTypeU32, 1, kMidGS),  MidProp(0xEC, 4, kMidTypeU32, 1, kMidGS),
    MidProp(0xED, 2, kMidTypeU16, 1, kMidGS),  MidProp(0xEE, 2, kMidTypeU16, 1, kMidGS),
    MidProp(0xEF, 2, kMidTypeU16, 1, kMidG),   {},
};

// The unit is the weight of one count, so a raw 32766 in "0.1A" stands for 3276.6 A. Properties
// that hold a state, a setting code or a reset have a null unit. The entry with epc 0 closes the
// list.
const MidPropName kMidStorageBatteryNames[] = {
    {0xA0, "ac_effective_capacity_charging", "Wh"},
    {0xA1, "ac_effective_capacity_discharging", "Wh"},
    {0xA2, "ac_charging_capacity", "Wh"},
    {0xA3, "ac_discharging_capacity", "Wh"},
    {0xA4, "ac_charging_possible_amount", "Wh"},
    {0xA5, "ac_discharging_possible_amount", "Wh"},
    {0xA6, "ac_charging_upper_limit_setting", "%"},
    {0xA7, "ac_discharge_lower_limit_setting", "%"},
    {0xA8, "ac_cumulative_charging_power_amount", "0.001kWh"},
    {0xA9, "ac_cumulative_discharging_power_amount", "0.001kWh"},
    {0xAA, "ac_charging_amount_set_value", "Wh"},
    {0xAB, "ac_discharge_amount_set_value", "Wh"},
    {0xC7, "ac_electrical_power_freeze", "Wh"},
    {0xC8, "minimal_maximal_charging_power", "W"},
    {0xC9, "minimal_maximal_discharging_power", "W"},
    {0xCA, "minimal_maximal_charging_current", "0.1A"},
    {0xCB, "minimal_maximal_discharging_current", "0.1A"},
    {0xCC, "re_interconnection_permission_settings", nullptr},
    {0xCD, "operation_permission_settings", nullptr},
    {0xCE, "self_sustained_operation_permission_settings", nullptr},
    {0xCF, "running_status", nullptr},
    {0xD0, "rated_Electric_energy", "Wh"},
    {0xD1, "rated_capacity", "0.1Ah"},
    {0xD2, "rated_voltage", "V"},
    {0xD3, "instantaneous_charge_discharge_power", "W"},
    {0xD4, "instantaneous_charge_discharge_current", "0.1A"},
    {0xD5, "instantaneous_charge_discharge_voltage", "V"},
    {0xD6, "integrated_discharge_power", "0.001kWh"},
    {0xD7, "reset_Integrated_discharge_power", nullptr},
    {0xD8, "integrated_charging_power", "0.001kWh"},
    {0xD9, "reset_Integrated_charging_power", nullptr},
    {0xDA, "operation_mode_setting", nullptr},
    {0xDB, "system_combination_status", nullptr},
    {0xDC, "minimal_maximal_charging_power_independent", "W"},
    {0xDD, "minimal_maximal_discharging_power_independent", "W"},
    {0xDE, "minimal_maximal_charging_current_independent", "0.1A"},
    {0xDF, "minimal_maximal_discharging_current_independent", "0.1A"},
    {0xE0, "specify_charging_discharging_one", "Wh"},
    {0xE1, "specify_charging_discharging_two", "0.1Ah"},
    {0xE2, "remaining_amount_of_storage_one", "Wh"},
    {0xE3, "remaining_amount_of_storage_two", "0.1Ah"},
    {0xE4, "remaining_amount_of_storage_three", "%"},
    {0xE5, "degraded_state", "%"},
    {0xE6, "type_batteries", nullptr},
    {0xE7, "specify_charging_energy_one", "Wh"},
    {0xE8, "specify_discharging_energy_one", "Wh"},
    {0xE9, "specify_charging_energy_two", "0.1Ah"},
    {0xEA, "specify_discharging_energy_two", "0.1Ah"},
    {0xEB, "specify_charging_energy_power", "W"},
    {0xEC, "specify_discharging_energy_power", "W"},
    {0xED, "specify_charging_energy_current", "0.1A"},
    {0xEE, "specify_discharging_energy_current", "0.1A"},
    {0xEF, "rated_voltage_independent", "V"},
    {0, nullptr, nullptr},
};

namespace {

using B = MidStorageBatteryStore;
// MidFindField searches this list in order and stops at the first match or at the empty entry, so
// an epc should appear once and the terminator must stay last. The size recorded for a member is
// also the longest value MidFieldStore accepts for it. A new property needs a line here as well as
// in the property table, or get and set pass it to the super class.
const MidField kFields[] = {
    MID_FIELD(B, 0xA0, effective_capacity_charging),
    MID_FIELD(B, 0xA1, effective_capacity_discharging),
    MID_FIELD(B, 0xA2, charging_capacity),
    MID_FIELD(B, 0xA3, discharging_capacity),
    MID_FIELD(B, 0xA4, charging_possible),
    MID_FIELD(B, 0xA5, discharging_possible),
    MID_FIELD(B, 0xA6, charging_upper_limit),
    MID_FIELD(B, 0xA7, discharge_lower_limit),
    MID_FIELD(B, 0xA8, cumulative_charging),
    MID_FIELD(B, 0xA9, cumulative_discharging),
    MID_FIELD(B, 0xAA, charging_amount_set),
    MID_FIELD(B, 0xAB, discharge_amount_set),
    MID_FIELD(B, 0xC7, power_freeze),
    MID_FIELD(B, 0xC8, charging_power_range),
    MID_FIELD(B, 0xC9, discharging_power_range),
    MID_FIELD(B, 0xCA, charging_current_range),
    MID_FIELD(B, 0xCB, discharging_current_range),
    MID_FIELD(B, 0xCC, reinterconnection_permission),
    MID_FIELD(B, 0xCD, operation_permission),
    MID_FIELD(B, 0xCE, self_sustained_permission),
    MID_FIELD(B, 0xCF, running_status),
    MID_FIELD(B, 0xD0, rated_energy),
    MID_FIELD(B, 0xD1, rated_capacity),
    MID_FIELD(B, 0xD2, rated_voltage),
    MID_FIELD(B, 0xD3, instant_power),
    MID_FIELD(B, 0xD4, instant_current),
    MID_FIELD(B, 0xD5, instant_voltage),
    MID_FIELD(B, 0xD6, integrated_discharge),
    MID_FIELD(B, 0xD7, reset_integrated_discharge),
    MID_FIELD(B, 0xD8, integrated_charging),
    MID_FIELD(B, 0xD9, reset_integrated_charging),
    MID_FIELD(B, 0xDA, operation_mode),
    MID_FIELD(B, 0xDB, system_combination),
    MID_FIELD(B, 0xDC, charging_power_range_ind),
    MID_FIELD(B, 0xDD, discharging_power_range_ind),
    MID_FIELD(B, 0xDE, charging_current_range_ind),
    MID_FIELD(B, 0xDF, discharging_current_range_ind),
    MID_FIELD(B, 0xE0, charge_discharge_one),
    MID_FIELD(B, 0xE1, charge_discharge_two),
    MID_FIELD(B, 0xE2, remaining_one),
    MID_FIELD(B, 0xE3, remaining_two),
    MID_FIELD(B, 0xE4, remaining_three),
    MID_FIELD(B, 0xE5, degraded_state),
    MID_FIELD(B, 0xE6, battery_type),
    MID_FIELD(B, 0xE7, charging_energy_one),
    MID_FIELD(B, 0xE8, discharging_energy_one),
    MID_FIELD(B, 0xE9, charging_energy_two),
    MID_FIELD(B, 0xEA, discharging_energy_two),
    MID_FIELD(B, 0xEB, charging_power),
    MID_FIELD(B, 0xEC, discharging_power),
    MID_FIELD(B, 0xED, charging_current),
    MID_FIELD(B, 0xEE, discharging_current),
    MID_FIELD(B, 0xEF, rated_voltage_ind),
    {},
};

// Running status and operation mode: 0x40 to 0x46, 0x48 or 0x49.
bool IsMode(uint8_t value) {
  // The gap matters: 0x47 lies inside the span 0x40 to 0x49 but is refused.
  return (value >= 0x40 && value <= 0x46) || value == 0x48 || value == 0x49;
}

}  // namespace

int MidStorageBatteryGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  // The battery's own fields are tried first. An epc such as 0x80 is not among them, so
  // MidSuperGet answers it from the super class fields of the same store.
  return MidClassGet(kFields, MidSuperGet, object, epc, length, value, flags);
}

int MidStorageBatterySet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value,
                         int flags) {
  // Own fields are stored with this class's property table, which decides on announcements; an epc
  // that falls through to MidSuperSet is judged by the super class table instead. The value is
  // stored without a range test, so a caller that wants one runs MidStorageBatteryCheck
  // beforehand.
  return MidClassSet(kFields, kMidStorageBatteryProps, MidSuperSet, object, epc, length, value,
                     flags);
}

int MidStorageBatteryCheck(uint8_t epc, uint8_t* value, int flags) {
  // The cases below read the buffer directly, so null has to be turned away first. The buffer must
  // hold the full property, up to 8 bytes for the power pairs, and must be writable because some
  // range tests replace a value by its overflow or underflow code.
  if (value == nullptr) return kMidErrArgument;
  switch (epc) {
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xC7:
    case 0xD0:
    case 0xD6:
    case 0xD8:
    case 0xE2:
    case 0xE7:
    case 0xE8:
    case 0xEB:
    case 0xEC:
      // Flags are 0, so nothing is rewritten: 999999999 passes, and anything above it, including
      // 0xFFFFFFFF, gives kMidErrArgument.
      return MidCheckRange(value, kMidTypeU32, 0, 999999999, 0);
    case 0xA6:
    case 0xA7:
    case 0xE4:
    case 0xE5:
      // The byte is unsigned, so the upper bound alone limits the percentage to 0 through 100.
      return MidVerdict(value[0] <= 100);
    case 0xC8:
    case 0xC9:
    case 0xDC:
    case 0xDD:
      // Two U32 numbers are tested, at offsets 0 and 4. With the pair 1000000000 and 5, the first
      // is overwritten with 0xFFFFFFFF and kMidOverflow is returned at once, so the second is not
      // looked at. Underflow is not allowed, so 0xFFFFFFFE counts as too large and also becomes
      // 0xFFFFFFFF.
      return MidCheckEach(value, kMidTypeU32, 2, 0, 999999999, kMidAllowOverflow);
    case 0xCA:
    case 0xCB:
    case 0xDE:
    case 0xDF:
      // The same pair test with a stride of 2 bytes. A current of 32766 passes, while 32767 is
      // replaced by 0xFFFF and reported as kMidOverflow.
      return MidCheckEach(value, kMidTypeU16, 2, 0, 32766, kMidAllowOverflow);
    case 0xCC:
    case 0xCD:
    case 0xCE:
      return MidVerdict(MidIsOneOf(value[0], {0x41, 0x42}));
    case 0xCF:
    case 0xDA:
      // The reported status and the requested mode share one set of codes, so a change to IsMode
      // affects both properties.
      return MidVerdict(IsMode(value[0]));
    case 0xD1:
    case 0xD2:
    case 0xE3:
    case 0xE9:
    case 0xEA:
    case 0xEF:
      // The limit is 32766 although the type is unsigned, so 32767 and everything above it is
      // refused, without any code being written.
      return MidCheckRange(value, kMidTypeU16, 0, 32766, 0);
    case 0xD3:
      // Both ends have a code. 1000000000 is replaced by 2147483647 with kMidOverflow, and
      // -1000000000 by -2147483648 with kMidUnderflow; -999999999 and 999999999 themselves pass.
      return MidCheckRangeCoded(value, kMidTypeS32, -999999999, 999999999);
    case 0xD4:
    case 0xD5:
      // The range leaves out just the two 16-bit codes, 32767 and -32768. Those return
      // kMidOverflow and kMidUnderflow, every other value passes, and the buffer is never altered.
      return MidCheckRangeCoded(value, kMidTypeS16, -32767, 32766);
    case 0xD7:
    case 0xD9:
      // A reset accepts a single value, 0x00; any other byte gives kMidErrArgument.
      return MidVerdict(value[0] == 0x00);
    case 0xDB:
      return MidVerdict(value[0] <= 0x02);
    case 0xE0:
      // A charge or discharge amount of 0 means nothing.
      if (MidHostU32(value) == 0) return kMidErrArgument;
      // Unlike the measured power in 0xD3, this setting may not carry a code: 2147483647 and
      // -2147483648 are refused like any other value out of range.
      return MidCheckRange(value, kMidTypeS32, -999999999, 999999999, 0);
    case 0xE1:
      // An unsigned read is enough for this test, since zero has the same bits in a signed and an
      // unsigned number. The sign matters only in the range test that follows.
      if (MidHostU16(value) == 0) return kMidErrArgument;
      return MidCheckRange(value, kMidTypeS16, -32767, 32766, 0);
    case 0xE6:
      // Any byte passes. The case still has to be listed, because the super class would refuse the
      // epc as unknown.
      return kMidOk;
    case 0xED:
    case 0xEE:
      // These currents go up to 65533, about twice the limit of the other unsigned 16-bit
      // properties above, so they cannot be merged with that group. 0xFFFE and 0xFFFF are refused.
      return MidCheckRange(value, kMidTypeU16, 0, 0xFFFD, 0);
    default:
      // Properties 0x80 to 0x9F are judged by the super class, which also refuses an epc that
      // neither class knows.
      return MidSuperCheck(epc, value, flags);
  }
}

}  // namespace velk
