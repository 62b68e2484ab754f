/*
 * Stores, reads and tests the values of the node's own objects and fills them with defaults. A
 * write finds the object and its class, checks property and length, runs the class check on a copy
 * and then hands the value to the class's set handler. A read goes through the get handler and may
 * run the same check afterwards. ElHostPropertySetCallback and the default writers end in the same
 * write path, so the objects must be registered before either is used.
 */
#include "echonet/MidLocal.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "echonet/MidRegistry.h"

namespace velk {

namespace {

int FindObjectAndClass(uint32_t eoj, MidObjInfo** object, const MidClassInfo** info) {
  if (MidFindObject(eoj, object) != kMidOk) return kMidErrObject;
  return MidFindClass((*object)->eoj, info) == kMidOk ? kMidOk : kMidErrObject;
}

// A class check works on a value in a whole data buffer and may rewrite it.
int CheckCopy(const MidClassInfo* info, uint8_t epc, int length, const uint8_t* value) {
  // The check is given no length, so the copy is zero-filled and bytes that the value does not
  // supply read as 0. Whatever the check rewrites stays in the copy.
  uint8_t copy[kMidEdtSize] = {};
  std::memcpy(copy, value, length < kMidEdtSize ? length : kMidEdtSize);
  return info->check(epc, copy, 0);
}

// One default value.
struct Default {
  uint8_t epc;
  uint8_t length;
  uint8_t bytes[17];
};

// Bytes left out of a row are 0, so 0x83 is 0xFE followed by 16 zeros. In 0x8E the first two
// bytes, 0x07D0, are 2000, which gives 1 January 2000.
const Default kNodeProfileDefaults[] = {
    {0x80, 1, {0x30}},  {0x82, 4, {0x01, 0x0C, 0x01, 0x00}},
    {0x83, 17, {0xFE}}, {0x88, 1, {0x42}},
    {0x89, 2, {}},      {0x8A, 3, {}},
    {0x8B, 3, {}},      {0x8C, 12, {}},
    {0x8D, 12, {}},     {0x8E, 4, {0x07, 0xD0, 0x01, 0x01}},
};

// One table serves all device classes: a property that a class lacks is refused by the write, and
// the loop goes on.
const Default kDeviceDefaults[] = {
    {0x80, 1, {0x30}},
    {0x81, 1, {0x00}},
    {0x82, 4, {0x00, 0x00, 0x4A, 0x00}},
    {0x83, 17, {}},
    {0x84, 2, {}},
    {0x85, 4, {}},
    {0x86, 4, {}},
    {0x87, 1, {0x00}},
    {0x88, 1, {0x42}},
    {0x89, 2, {}},
    {0x8A, 3, {}},
    {0x8B, 3, {}},
    {0x8C, 12, {}},
    {0x8D, 12, {}},
    {0x8E, 4, {0x07, 0xD0, 0x01, 0x01}},
    {0x8F, 1, {0x42}},
    {0x93, 1, {0x41}},
    {0x97, 2, {}},
    {0x98, 4, {0x07, 0xD0, 0x01, 0x01}},
    {0x99, 2, {}},
    {0x9A, 5, {0x41}},
};

// Writes each value with the value test; a refused one is not judged.
void WriteDefaults(uint32_t eoj, const Default* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    MidSetLocalProperty(eoj, values[i].epc, values[i].length, values[i].bytes);
}

// The announcement, Set and Get maps of the object's class: 4 when one cannot be built, 100
// when one is not stored.
int WritePropertyMaps(uint32_t eoj) {
  const struct {
    uint8_t epc;
    uint32_t mask;
  } kMaps[] = {{0x9D, kMidAccessAnno}, {0x9E, kMidAccessSet}, {0x9F, kMidAccessGet}};
  for (const auto& map : kMaps) {
    uint8_t bytes[17];
    int length = 0;
    if (MidBuildPropertyMap(eoj, bytes, &length, map.mask) != kMidOk) return kMidErrArgument;
    if (MidSetLocalProperty(eoj, map.epc, length, bytes) != kMidOk) return kMidErrNotStored;
  }
  return kMidOk;
}

// Stores a node-profile value derived from the object table; an empty instance list is stored
// as its count byte 0.
int WriteDerived(uint32_t eoj, uint8_t epc, const uint8_t* bytes, int length, int status) {
  if (status != kMidOk) return kMidErrNotStored;
  static const uint8_t kNone[1] = {0};
  // MidWriteLocalProperty refuses a length of 0, so an empty list has to be stored as this one
  // byte.
  if (length == 0) {
    bytes = kNone;
    length = 1;
  }
  return MidSetLocalProperty(eoj, epc, length, bytes) == kMidOk ? kMidOk : kMidErrNotStored;
}

}  // namespace

// A refusal by the class check or by the set handler comes back as 4 in both cases. A caller that
// must tell overflow from underflow has to ask MidCheckPropertyValue.
int MidWriteLocalProperty(uint32_t eoj, uint8_t epc, int length, const uint8_t* value,
                          int skipTest) {
  if (value == nullptr) return kMidErrArgument;
  if (length <= 0) return kMidErrSize;
  MidObjInfo* object = nullptr;
  const MidClassInfo* info = nullptr;
  if (FindObjectAndClass(eoj, &object, &info) != kMidOk) return kMidErrObject;
  const MidPropInfo* property = nullptr;
  if (MidLookupProperty(object->eoj, epc, 0, &property) != kMidOk) return kMidErrProperty;
  if (length > property->size) return kMidErrSize;
  if (!skipTest && CheckCopy(info, epc, length, value) != kMidOk) return kMidErrArgument;
  return info->set(object, epc, length, value, 0) == kMidOk ? kMidOk : kMidErrArgument;
}

int MidSetLocalProperty(uint32_t eoj, uint8_t epc, int length, const uint8_t* value) {
  return MidWriteLocalProperty(eoj, epc, length, value, 0);
}

int MidSetLocalPropertyRaw(uint32_t eoj, uint8_t epc, int length, const uint8_t* value) {
  return MidWriteLocalProperty(eoj, epc, length, value, 1);
}

// The get handler fills the buffer and length before the check runs, so a verdict such as 30 can
// come with a value that was read. The check works on a copy and does not change what the caller
// receives.
int MidReadLocalProperty(uint32_t eoj, uint8_t epc, int* length, uint8_t* value, int skipTest) {
  if (length == nullptr || value == nullptr) return kMidErrArgument;
  MidObjInfo* object = nullptr;
  const MidClassInfo* info = nullptr;
  if (FindObjectAndClass(eoj, &object, &info) != kMidOk) return kMidErrObject;
  const MidPropInfo* property = nullptr;
  if (MidLookupProperty(object->eoj, epc, 0, &property) != kMidOk) return kMidErrProperty;
  const int status = info->get(object, epc, length, value, 0);
  if (status != kMidOk || skipTest) return status;
  return CheckCopy(info, epc, *length, value);
}

int MidGetLocalProperty(uint32_t eoj, uint8_t epc, int* length, uint8_t* value) {
  return MidReadLocalProperty(eoj, epc, length, value, 0);
}

int MidGetLocalPropertyRaw(uint32_t eoj, uint8_t epc, int* length, uint8_t* value) {
  return MidReadLocalProperty(eoj, epc, length, value, 1);
}

// Looks up the class alone, so no object needs to be registered, and returns the check's own code,
// 30 and 31 included.
int MidCheckPropertyValue(uint32_t eoj, uint8_t epc, int length, const uint8_t* value) {
  if (value == nullptr) return kMidErrArgument;
  if (length <= 0) return kMidErrSize;
  const MidClassInfo* info = nullptr;
  if (MidFindClass(eoj, &info) != kMidOk) return kMidErrObject;
  const MidPropInfo* property = nullptr;
  if (MidLookupProperty(eoj, epc, 0, &property) != kMidOk) return kMidErrProperty;
  if (length > property->size) return kMidErrSize;
  return CheckCopy(info, epc, length, value);
}

int ElHostPropertySetCallback(uint32_t eoj, uint8_t epc, uint8_t* value, uint8_t* pdc, int kind) {
  if (kind == kMidCallbackRead) return kMidOk;
  if (kind != kMidCallbackStore) return kMidErrNotStored;
  if (value == nullptr || pdc == nullptr) return kMidErrArgument;
  if (MidClassOf(eoj) == kMidClassNodeProfile && epc == 0xBF) {
    // Bit 15 of the unique identifier data is the node's own and never set from outside.
    uint8_t stored[kMidEdtSize] = {};
    int length = 0;
    if (MidGetLocalProperty(eoj, epc, &length, stored) != kMidOk) return kMidErrArgument;
    uint16_t now = 0;
    uint16_t wanted = 0;
    std::memcpy(&now, stored, sizeof(now));
    std::memcpy(&wanted, value, sizeof(wanted));
    // The lower 15 bits come from the caller and bit 15 from the store: with 0x8001 stored, 0x0003
    // becomes 0x8003. The result goes back into the caller's buffer, which must hold two bytes
    // whatever `*pdc` says.
    wanted = static_cast<uint16_t>((wanted & 0x7FFF) | (now & 0x8000));
    std::memcpy(value, &wanted, sizeof(wanted));
  }
  // Testing first returns the precise code to the caller; the write below tests again but would
  // turn a refusal into 100.
  const int verdict = MidCheckPropertyValue(eoj, epc, *pdc, value);
  if (verdict != kMidOk) return verdict;
  if (MidSetLocalProperty(eoj, epc, *pdc, value) != kMidOk) {
    printf("[OPT_SET]Set Property Error! eoj[0x%06lX] epc[0x%02X] len[%d]\n",
           static_cast<unsigned long>(eoj), epc, *pdc);
    fflush(stdout);
    return kMidErrNotStored;
  }
  return kMidOk;
}

// Call this after the objects are registered, because the counts and lists are taken from the
// object table as it stands now. Refused defaults do not stop it, but a failing map, count or list
// does, and what was stored before that stays.
int MidSetDefNodeProf() {
  MidObjInfo* profile = nullptr;
  if (MidFindObject(kMidClassNodeProfile, &profile) != kMidOk) return kMidErrNoNodeProfile;
  const uint32_t eoj = profile->eoj;
  WriteDefaults(eoj, kNodeProfileDefaults, sizeof(kNodeProfileDefaults) / sizeof(Default));
  const int maps = WritePropertyMaps(eoj);
  if (maps != kMidOk) return maps;
  // Written directly and not through the callback, so bit 15 is cleared as well.
  const uint8_t unique[2] = {0, 0};
  MidSetLocalProperty(eoj, 0xBF, 2, unique);

  uint8_t bytes[kMidEdtSize];
  int length = 0;
  int status = MidGetInstanceCount(bytes, &length);
  if (WriteDerived(eoj, 0xD3, bytes, length, status) != kMidOk) return kMidErrNotStored;
  status = MidGetClassCount(bytes, &length);
  if (WriteDerived(eoj, 0xD4, bytes, length, status) != kMidOk) return kMidErrNotStored;
  for (const uint8_t list : {0xD5, 0xD6}) {
    int index = 0;
    int more = 0;
    // `length` goes in as the room available and comes back as the size used, so it is set again
    // for each list. 253 bytes hold a count byte and 84 EOJs of 3 bytes.
    length = 253;
    status = MidGetInstanceList(bytes, &length, &index, &more, list);
    if (WriteDerived(eoj, list, bytes, length, status) != kMidOk) return kMidErrNotStored;
  }
  status = MidGetClassList(bytes, &length);
  if (WriteDerived(eoj, 0xD7, bytes, length, status) != kMidOk) return kMidErrNotStored;
  return kMidOk;
}

// With eoj 0, having no device at all still counts as success. Otherwise the low 24 bits must
// match, and since the node profile is passed over, its own EOJ gives 4. A failing map ends the
// loop, so later objects get no defaults.
int MidSetDefDevObj(uint32_t eoj) {
  MidObjInfo* table = nullptr;
  int count = 0;
  if (MidGetObjectTable(&table, &count) != kMidOk) return kMidErrArgument;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    const MidObjInfo& object = table[i];
    if (object.in_use == 0 || MidClassOf(object.eoj) == kMidClassNodeProfile) continue;
    if (eoj != 0 && (object.eoj & 0xFFFFFF) != (eoj & 0xFFFFFF)) continue;
    found = true;
    WriteDefaults(object.eoj, kDeviceDefaults, sizeof(kDeviceDefaults) / sizeof(Default));
    const int maps = WritePropertyMaps(object.eoj);
    if (maps != kMidOk) return maps;
  }
  return (eoj != 0 && !found) ? kMidErrArgument : kMidOk;
}

}  // namespace velk
