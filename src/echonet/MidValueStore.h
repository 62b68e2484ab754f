#pragma once

// Where a class keeps each property in its value record, and the get and set steps every
// class handler shares.

#include <cstddef>
#include <cstdint>

#include "echonet/MidRegistry.h"

namespace velk {

// One field of a value record; a list ends with EPC 0.
struct MidField {
  uint8_t epc;
  uint16_t offset;
  uint8_t size;
  int16_t length_offset;  // the byte holding a variable field's length; -1 for a fixed field
};

#define MID_FIELD(record, epc, member) \
  { epc, offsetof(record, member), sizeof(record::member), -1 }
#define MID_VARIABLE_FIELD(record, epc, member, length) \
  { epc, offsetof(record, member), sizeof(record::member), offsetof(record, length) }

const MidField* MidFindField(const MidField* fields, uint8_t epc);
// The bytes of a field in `record`.
uint8_t* MidFieldData(const MidField* field, void* record);

// Copies the field into `value`: the stored length for a variable field, else its size.
int MidFieldGet(const MidField* field, const void* record, int* length, uint8_t* value);
// Clears the field and copies `length` bytes of `value` into it (4 when longer than the field)
// and keeps the length of a variable field. When the class's descriptor of the EPC has the
// announcement bit and the bytes changed, the change is marked on `object`.
int MidFieldStore(MidObjInfo* object, const MidPropInfo* props, const MidField* field, int length,
                  const uint8_t* value);

// The shared shape of a class's get and set handler: the class's own field, else the
// `fallback` handler (the super class), else 4 (length 0).
int MidClassGet(const MidField* fields, MidGetHandler fallback, MidObjInfo* object, uint8_t epc,
                int* length, uint8_t* value, int flags);
int MidClassSet(const MidField* fields, const MidPropInfo* props, MidSetHandler fallback,
                MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags);

}  // namespace velk
