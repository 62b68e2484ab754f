// The controller (class 0x05FF): this node's own device object, describing the equipment it
// manages.

#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "echonet/MidValueStore.h"

namespace velk {

// Zeroed at start, so the length bytes of the variable fields begin at 0 and those values count as
// empty until something is stored.
MidControllerStore g_midControllerStore = {};

// 0xC2 is the one row that grants set access. Each size must equal the width of the matching array
// in MidControllerStore, and the kMidTypeBytes rows are the same seven EPCs that kFields declares
// as variable. Super class properties are not repeated here. The empty row supplies the
// terminating EPC 0.
const MidPropInfo kMidControllerProps[] = {
    MidProp(0xC0, 40, kMidTypeBytes, 40, kMidG),   MidProp(0xC1, 2, kMidTypeU16, 1, kMidG),
    MidProp(0xC2, 2, kMidTypeU16, 1, kMidGS),      MidProp(0xC3, 40, kMidTypeBytes, 40, kMidG),
    MidProp(0xC4, 2, kMidTypeU8, 2, kMidG),        MidProp(0xC5, 64, kMidTypeBytes, 64, kMidG),
    MidProp(0xC6, 1, kMidTypeU8, 1, kMidG),        MidProp(0xC7, 3, kMidTypeU8, 3, kMidG),
    MidProp(0xC8, 12, kMidTypeBytes, 12, kMidG),   MidProp(0xC9, 4, kMidTypeU8, 4, kMidG),
    MidProp(0xCA, 4, kMidTypeU8, 4, kMidG),        MidProp(0xCB, 2, kMidTypeU16, 1, kMidG),
    MidProp(0xCC, 1, kMidTypeU8, 1, kMidG),        MidProp(0xCD, 1, kMidTypeU8, 1, kMidG),
    MidProp(0xCE, 17, kMidTypeBytes, 17, kMidG),   MidProp(0xCF, 17, kMidTypeBytes, 17, kMidG),
    MidProp(0xE0, 255, kMidTypeBytes, 255, kMidG), {},
};

// These names do not always match the record's fields. "installation_location" is 0xE0, stored in
// location_text, while the field called installation_location holds 0xCC, named
// "equipment_installation_location" here.
const MidPropName kMidControllerNames[] = {
    {0xC0, "controller_id", nullptr},
    {0xC1, "management_number", nullptr},
    {0xC2, "index", nullptr},
    {0xC3, "equipment_id", nullptr},
    {0xC4, "model", nullptr},
    {0xC5, "name", nullptr},
    {0xC6, "connected_status", nullptr},
    {0xC7, "equipment_factory_code", nullptr},
    {0xC8, "equipment_product_code", nullptr},
    {0xC9, "equipment_date_of_production", nullptr},
    {0xCA, "equipment_date_of_registration_update_date", nullptr},
    {0xCB, "equipment_date_of_registration_update_version", nullptr},
    {0xCC, "equipment_installation_location", nullptr},
    {0xCD, "equipment_fail_status", nullptr},
    {0xCE, "equipment_set_property_map", nullptr},
    {0xCF, "equipment_get_property_map", nullptr},
    {0xE0, "installation_location", nullptr},
    {0, nullptr, nullptr},
};

namespace {

using C = MidControllerStore;
// Ties each EPC to its place in the record. A variable field also names a length byte; one byte
// suffices because the widest field, location_text, holds 255. An EPC added to kMidControllerProps
// needs its row here too, before the empty one that ends the list.
const MidField kFields[] = {
    MID_VARIABLE_FIELD(C, 0xC0, controller_id, controller_id_length),
    MID_FIELD(C, 0xC1, management_number),
    MID_FIELD(C, 0xC2, index),
    MID_VARIABLE_FIELD(C, 0xC3, equipment_id, equipment_id_length),
    MID_FIELD(C, 0xC4, model),
    MID_VARIABLE_FIELD(C, 0xC5, name, name_length),
    MID_FIELD(C, 0xC6, connected_status),
    MID_FIELD(C, 0xC7, factory_code),
    MID_VARIABLE_FIELD(C, 0xC8, product_code, product_code_length),
    MID_FIELD(C, 0xC9, date_of_production),
    MID_FIELD(C, 0xCA, registration_date),
    MID_FIELD(C, 0xCB, registration_version),
    MID_FIELD(C, 0xCC, installation_location),
    MID_FIELD(C, 0xCD, fail_status),
    MID_VARIABLE_FIELD(C, 0xCE, set_map, set_map_length),
    MID_VARIABLE_FIELD(C, 0xCF, get_map, get_map_length),
    MID_VARIABLE_FIELD(C, 0xE0, location_text, location_text_length),
    {},
};

// A production date: all 0xFF (unknown), or year 1 to 9999 with month 1 to 12 and day at most
// 31, or month and day both 0 (year only).
bool IsProductionDate(const uint8_t* value) {
  // Must precede the tests below, where a month byte of 0xFF would be refused.
  if (value[0] == 0xFF && value[1] == 0xFF && value[2] == 0xFF && value[3] == 0xFF) return true;
  const int year = MidYearOf(value);
  if (year < 1 || year > 9999) return false;
  // Days are not matched to the month: month 2 with day 31 passes, and so does month 5 with day 0.
  // Month 0 with day 5 fails.
  return (value[2] >= 1 && value[2] <= 12 && value[3] <= 31) || (value[2] == 0 && value[3] == 0);
}

}  // namespace

int MidControllerGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  return MidClassGet(kFields, MidSuperGet, object, epc, length, value, flags);
}

int MidControllerSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags) {
  // Looked up here just to catch overlong variable values. A name of 65 bytes for the 64-byte
  // field returns kMidOk and leaves the stored name unchanged, so success does not prove that
  // anything was written. Fixed fields and EPCs outside kFields go on to MidClassSet whatever
  // their length.
  const MidField* field = MidFindField(kFields, epc);
  // A text longer than its field is passed over, not refused.
  if (field != nullptr && field->length_offset >= 0 && length > field->size) return kMidOk;
  return MidClassSet(kFields, kMidControllerProps, MidSuperSet, object, epc, length, value, flags);
}

int MidControllerCheck(uint8_t epc, uint8_t* value, int flags) {
  // No length is passed, so the caller must supply as many bytes as the EPC's row states: the date
  // cases read up to four.
  if (value == nullptr) return kMidErrArgument;
  switch (epc) {
    case 0xC1:
    case 0xCB:
      return MidCheckRange(value, kMidTypeU16, 0, 0xFFFD, 0);
    case 0xC2:
      // The lower bound is 1 here, against 0 for 0xC1 and 0xCB.
      return MidCheckRange(value, kMidTypeU16, 1, 0xFFFD, 0);
    case 0xC6:
      return MidVerdict((value[0] >= 0x41 && value[0] <= 0x44) || value[0] == 0xFF);
    case 0xC9:
      return MidVerdict(IsProductionDate(value));
    case 0xCA:
      // Does not go through IsProductionDate, so the exceptions made there for unknown and
      // year-only dates are not applied to 0xCA.
      return MidVerdict(MidIsDate(value, 1, 9999));
    case 0xCC:
      // The range is the refused one: 0x00 and 0x08 pass, 0x01 and 0x07 do not.
      return MidVerdict(value[0] < 0x01 || value[0] > 0x07);
    case 0xCD:
      return MidVerdict(MidIsOneOf(value[0], {0x41, 0x42}));
    // Free-form contents are accepted as they are. The cases must stay listed, or these EPCs would
    // fall to the super class's check, which is meant for its own properties.
    case 0xC0:
    case 0xC3:
    case 0xC4:
    case 0xC5:
    case 0xC7:
    case 0xC8:
    case 0xCE:
    case 0xCF:
    case 0xE0:
      return kMidOk;
    default:
      return MidSuperCheck(epc, value, flags);
  }
}

}  // namespace velk
