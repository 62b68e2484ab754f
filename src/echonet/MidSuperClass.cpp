// The device object super class: the properties every device object has.

#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "echonet/MidValueStore.h"

namespace velk {

// Sizes describe the longest form. 0x81 and 0x83 also have shorter forms, worked out in
// MidSuperGet, while 0x86 and the three maps carry a length in the store. The empty entry ends the
// scan for the announcement bit.
const MidPropInfo kMidSuperProps[] = {
    MidProp(0x80, 1, kMidTypeU8, 1, kMidGSA),
    MidProp(0x81, 17, kMidTypeBytes, 17, kMidGSA),
    MidProp(0x82, 4, kMidTypeU8, 4, kMidG),
    MidProp(0x83, 17, kMidTypeBytes, 17, kMidG),
    MidProp(0x84, 2, kMidTypeU16, 1, kMidG),
    MidProp(0x85, 4, kMidTypeU32, 1, kMidG),
    MidProp(0x86, 225, kMidTypeBytes, 225, kMidG),
    MidProp(0x87, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0x88, 1, kMidTypeU8, 1, kMidGA),
    MidProp(0x89, 2, kMidTypeU16, 1, kMidG),
    MidProp(0x8A, 3, kMidTypeU8, 3, kMidG),
    MidProp(0x8B, 3, kMidTypeU8, 3, kMidG),
    MidProp(0x8C, 12, kMidTypeU8, 12, kMidG),
    MidProp(0x8D, 12, kMidTypeU8, 12, kMidG),
    MidProp(0x8E, 4, kMidTypeU8, 4, kMidG),
    MidProp(0x8F, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0x93, 1, kMidTypeU8, 1, kMidGS),
    MidProp(0x97, 2, kMidTypeU8, 2, kMidGS),
    MidProp(0x98, 4, kMidTypeU8, 4, kMidGS),
    MidProp(0x99, 2, kMidTypeU16, 1, kMidGS),
    MidProp(0x9A, 5, kMidTypeUnitValue, 1, kMidG),
    MidProp(0x9D, 17, kMidTypeBytes, 17, kMidG),
    MidProp(0x9E, 17, kMidTypeBytes, 17, kMidG),
    MidProp(0x9F, 17, kMidTypeBytes, 17, kMidG),
    {},
};

const MidPropName kMidSuperNames[] = {
    {0x80, "operating_status", nullptr},
    {0x81, "installation_location", nullptr},
    {0x82, "specification_version_information", nullptr},
    {0x83, "node_identification_number", nullptr},
    {0x84, "instant_used_electric_energy", "W"},
    {0x85, "total_used_electric_energy", "0.001kWh"},
    {0x86, "manufacture_specific_error_code", nullptr},
    {0x87, "current_limit_setting", nullptr},
    {0x88, "fail_status", nullptr},
    {0x89, "error_description", nullptr},
    {0x8A, "manufacture_code", nullptr},
    {0x8B, "factory_code", nullptr},
    {0x8C, "product_code", nullptr},
    {0x8D, "production_number", nullptr},
    {0x8E, "date_of_production", nullptr},
    {0x8F, "power_saving_operation_setting", nullptr},
    {0x93, "remote_control_setting", nullptr},
    {0x97, "time_setting", nullptr},
    {0x98, "date_setting", nullptr},
    {0x99, "power_restriction_setting", "W"},
    {0x9A, "cumulative_operation_time", nullptr},
    {0x9D, "status_change_property_map", nullptr},
    {0x9E, "set_property_map", nullptr},
    {0x9F, "get_property_map", nullptr},
    {0, nullptr, nullptr},
};

namespace {

using S = MidSuperStore;
// A variable field names a second member that holds its current length. MidFieldStore writes that
// member on each set and MidFieldGet reads it back, so the two must stay paired. The other fields
// have a fixed size, which is why 0x81 and 0x83 need their length corrected in MidSuperGet.
const MidField kFields[] = {
    MID_FIELD(S, 0x80, operating_status),
    MID_FIELD(S, 0x81, installation_location),
    MID_FIELD(S, 0x82, version),
    MID_FIELD(S, 0x83, identification),
    MID_FIELD(S, 0x84, instant_power),
    MID_FIELD(S, 0x85, total_energy),
    MID_VARIABLE_FIELD(S, 0x86, maker_error_code, maker_error_code_length),
    MID_FIELD(S, 0x87, current_limit),
    MID_FIELD(S, 0x88, fail_status),
    MID_FIELD(S, 0x89, error_description),
    MID_FIELD(S, 0x8A, manufacture_code),
    MID_FIELD(S, 0x8B, factory_code),
    MID_FIELD(S, 0x8C, product_code),
    MID_FIELD(S, 0x8D, production_number),
    MID_FIELD(S, 0x8E, date_of_production),
    MID_FIELD(S, 0x8F, power_saving),
    MID_FIELD(S, 0x93, remote_control),
    MID_FIELD(S, 0x97, time_setting),
    MID_FIELD(S, 0x98, date_setting),
    MID_FIELD(S, 0x99, power_restriction),
    MID_FIELD(S, 0x9A, operation_time),
    MID_VARIABLE_FIELD(S, 0x9D, status_change_map, status_change_map_length),
    MID_VARIABLE_FIELD(S, 0x9E, set_map, set_map_length),
    MID_VARIABLE_FIELD(S, 0x9F, get_map, get_map_length),
    {},
};

// An installation location is 17 bytes when its first byte is 0x01, else one byte.
int LocationLength(const uint8_t* value) { return value[0] == 0x01 ? 17 : 1; }

}  // namespace

int MidSuperGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  // The null fallback ends the chain: an epc unknown here gives kMidErrArgument. The class getters
  // pass their own unknown epcs to this function.
  const int status = MidClassGet(kFields, nullptr, object, epc, length, value, flags);
  if (status != kMidOk) return status;
  // The first byte can be read only now, after a successful copy. MidFieldGet has already copied
  // the whole field, so the caller's buffer must have room for the long form even when the
  // reported length is 1.
  if (epc == 0x81) *length = LocationLength(value);
  // An identification number without the 0xFE mark is the short form.
  if (epc == 0x83) *length = value[0] == 0xFE ? 17 : 9;
  return kMidOk;
}

int MidSuperSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags) {
  // The order of the tests matters: length is checked before LocationLength reads the first byte.
  // A first byte of 0x01 with length 1 gives kMidErrSize, while 0x08 with length 1 goes on to be
  // stored. A null value skips this test and is refused by MidClassSet.
  if (epc == 0x81 && value != nullptr && (length < 1 || length != LocationLength(value)))
    return kMidErrSize;
  return MidClassSet(kFields, kMidSuperProps, nullptr, object, epc, length, value, flags);
}

// Last stop for the class checks, so an epc that reaches the default is refused. The buffer must
// hold the whole property, as no length is passed.
int MidSuperCheck(uint8_t epc, uint8_t* value, int /*flags*/) {
  if (value == nullptr) return kMidErrArgument;
  const uint8_t first = value[0];
  switch (epc) {
    case 0x80:
      return MidVerdict(MidIsOneOf(first, {0x30, 0x31}));
    case 0x81:
      // Only 0x02 to 0x07 are refused. The value 0x01, which marks the 17-byte form, passes, and
      // the 16 bytes after it are not examined.
      return MidVerdict(first < 0x02 || first > 0x07);
    case 0x84:
      // 0xFFFF and 0xFFFE are accepted as codes and returned as kMidOverflow and kMidUnderflow.
      return MidCheckRangeCoded(value, kMidTypeU16, 0, 0xFFFD);
    case 0x85:
      return MidCheckRange(value, kMidTypeU32, 0, 999999999, 0);
    case 0x87:
      // 0x64 is 100, so the setting runs from 0 to 100.
      return MidVerdict(first <= 0x64);
    case 0x88:
    case 0x8F:
      return MidVerdict(MidIsOneOf(first, {0x41, 0x42}));
    case 0x8E:
      // A production date may have year 0, whereas the date setting in 0x98 starts at year 1.
      return MidVerdict(MidIsDate(value, 0, 9999));
    case 0x93:
      return MidVerdict(MidIsOneOf(first, {0x41, 0x42, 0x61, 0x62}));
    case 0x97:
      // Hour, then minute: 23 and 59 pass, 24 and 0 do not.
      return MidVerdict(value[0] <= 23 && value[1] <= 59);
    case 0x98:
      return MidVerdict(MidIsDate(value, 1, 9999));
    case 0x9A:
      // Only the leading unit byte is tested; the four bytes after it may hold anything.
      return MidVerdict(first >= 0x41 && first <= 0x44);
    case 0x82:
    case 0x83:
    case 0x86:
    case 0x89:
    case 0x8A:
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x99:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      // These properties have no rule on their content. They are listed so that they do not fall
      // into the default, which refuses them.
      return kMidOk;
    default:
      return kMidErrArgument;
  }
}

}  // namespace velk
