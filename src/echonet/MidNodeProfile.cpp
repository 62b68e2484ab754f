// The node profile (class 0x0EF0): the node itself, its objects and classes. It has no super
// class.

#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "echonet/MidValueStore.h"

namespace velk {

// Starts all zero, so the stored lengths of the variable-length values are 0 as well until
// something is written.
MidNodeProfileStore g_midNodeProfileStore = {};

// Each row gives the EPC, the largest size in bytes, the data type, the element count and the
// access. 0x89 and 0xBF are single 16-bit numbers and are in host order here, while 0x8E is four
// separate bytes and keeps its year high byte first. The table is passed on without a count, so
// the empty last row has to stay.
const MidPropInfo kMidNodeProfileProps[] = {
    MidProp(0x88, 1, kMidTypeU8, 1, kMidG),        MidProp(0x8A, 3, kMidTypeU8, 3, kMidG),
    MidProp(0x8B, 3, kMidTypeU8, 3, kMidG),        MidProp(0x8C, 12, kMidTypeU8, 12, kMidG),
    MidProp(0x8D, 12, kMidTypeU8, 12, kMidG),      MidProp(0x8E, 4, kMidTypeU8, 4, kMidG),
    MidProp(0x9D, 17, kMidTypeBytes, 17, kMidG),   MidProp(0x9E, 17, kMidTypeBytes, 17, kMidG),
    MidProp(0x9F, 17, kMidTypeBytes, 17, kMidG),   MidProp(0x80, 1, kMidTypeU8, 1, kMidGSA),
    MidProp(0x82, 4, kMidTypeU8, 4, kMidG),        MidProp(0x83, 17, kMidTypeBytes, 17, kMidG),
    MidProp(0x89, 2, kMidTypeU16, 1, kMidG),       MidProp(0xBF, 2, kMidTypeU16, 1, kMidGS),
    MidProp(0xD3, 3, kMidTypeU8, 3, kMidG),        MidProp(0xD4, 2, kMidTypeU8, 2, kMidG),
    MidProp(0xD5, 253, kMidTypeBytes, 253, kMidA), MidProp(0xD6, 253, kMidTypeBytes, 253, kMidG),
    MidProp(0xD7, 17, kMidTypeBytes, 17, kMidG),   {},
};

// These names are independent of the store's member names: 0xBF is unit_discript_info here and
// unique_id in the store. The row with the null name ends the list.
const MidPropName kMidNodeProfileNames[] = {
    {0x88, "fail_status", nullptr},
    {0x8A, "manufacture_code", nullptr},
    {0x8B, "factory_code", nullptr},
    {0x8C, "product_code", nullptr},
    {0x8D, "production_number", nullptr},
    {0x8E, "date_of_production", nullptr},
    {0x9D, "status_change_property_map", nullptr},
    {0x9E, "set_property_map", nullptr},
    {0x9F, "get_property_map", nullptr},
    {0x80, "operating_status", nullptr},
    {0x82, "specification_version_information", nullptr},
    {0x83, "node_identification_number", nullptr},
    {0x89, "error_description", nullptr},
    {0xBF, "unit_discript_info", nullptr},
    {0xD3, "mynode_inst_num", nullptr},
    {0xD4, "mynode_class_num", nullptr},
    {0xD5, "instance_list_report", nullptr},
    {0xD6, "mynode_inst_list_s", nullptr},
    {0xD7, "mynode_class_list_s", nullptr},
    {0, nullptr, nullptr},
};

namespace {

using N = MidNodeProfileStore;
// Ties each EPC to its member in the store; a value that may be shorter than its member also names
// the member that keeps its length. A new property needs a row here, a row in kMidNodeProfileProps
// and a case in MidNodeProfileCheck, whose default refuses unknown EPCs.
const MidField kFields[] = {
    MID_FIELD(N, 0x88, fail_status),
    MID_FIELD(N, 0x8A, manufacture_code),
    MID_FIELD(N, 0x8B, factory_code),
    MID_FIELD(N, 0x8C, product_code),
    MID_FIELD(N, 0x8D, production_number),
    MID_FIELD(N, 0x8E, date_of_production),
    MID_VARIABLE_FIELD(N, 0x9D, status_change_map, status_change_map_length),
    MID_VARIABLE_FIELD(N, 0x9E, set_map, set_map_length),
    MID_VARIABLE_FIELD(N, 0x9F, get_map, get_map_length),
    MID_FIELD(N, 0x80, operating_status),
    MID_FIELD(N, 0x82, version),
    MID_FIELD(N, 0x83, identification),
    MID_FIELD(N, 0x89, error_description),
    MID_FIELD(N, 0xBF, unique_id),
    MID_FIELD(N, 0xD3, instance_count),
    MID_FIELD(N, 0xD4, class_count),
    MID_VARIABLE_FIELD(N, 0xD5, instance_list, instance_list_length),
    MID_VARIABLE_FIELD(N, 0xD6, instance_list_s, instance_list_s_length),
    MID_VARIABLE_FIELD(N, 0xD7, class_list_s, class_list_s_length),
    {},
};

}  // namespace

int MidNodeProfileGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  return MidClassGet(kFields, nullptr, object, epc, length, value, flags);
}

// Does not run the value test itself: MidWriteLocalProperty runs the class check before it calls a
// set handler, unless told to skip it.
int MidNodeProfileSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value,
                      int flags) {
  return MidClassSet(kFields, kMidNodeProfileProps, nullptr, object, epc, length, value, flags);
}

int MidNodeProfileCheck(uint8_t epc, uint8_t* value, int /*flags*/) {
  if (value == nullptr) return kMidErrArgument;
  switch (epc) {
    case 0x88:
      return MidVerdict(MidIsOneOf(value[0], {0x41, 0x42}));
    case 0x8E:
      return MidVerdict(MidIsDate(value, 0, 9999));
    case 0x80:
      return MidVerdict(MidIsOneOf(value[0], {0x30, 0x31}));
    // A count byte and 84 EOJs of 3 bytes make 253, the size in the property table; 85 would take
    // 256 bytes, more than a one-byte PDC can state.
    case 0xD5:
      // A notification lists at most 84 instances.
      return MidVerdict(value[0] <= 84);
    // The content of these properties is not judged. They are listed so that the default does not
    // refuse them, which would also make the writes of the property maps and lists fail.
    case 0x8A:
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x9D:
    case 0x9E:
    case 0x9F:
    case 0x82:
    case 0x83:
    case 0x89:
    case 0xBF:
    case 0xD3:
    case 0xD4:
    case 0xD6:
    case 0xD7:
      return kMidOk;
    default:
      return kMidErrArgument;
  }
}

}  // namespace velk
