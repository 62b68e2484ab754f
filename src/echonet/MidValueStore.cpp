/*
 * Moves property values between a caller's buffer and an object's store, guided by tables that map
 * an epc to an offset and size. A class getter or setter looks in its own table first and calls
 * the fallback handler only when the epc is not there. A set also compares the old and new bytes,
 * and marks the property as changed when they differ and the class announces it.
 */
#include "echonet/MidValueStore.h"

#include <cstring>

namespace velk {

namespace {

// Whether the class announces changes of `epc` (its own descriptor has the announcement bit).
bool Announced(const MidPropInfo* props, uint8_t epc) {
  for (const MidPropInfo* entry = props; entry->epc != 0; ++entry) {
    if (entry->epc == epc) return (entry->access & kMidAccessAnno) != 0;
  }
  return false;
}

}  // namespace

const MidField* MidFindField(const MidField* fields, uint8_t epc) {
  for (const MidField* field = fields; field->epc != 0; ++field) {
    if (field->epc == epc) return field;
  }
  return nullptr;
}

uint8_t* MidFieldData(const MidField* field, void* record) {
  return static_cast<uint8_t*>(record) + field->offset;
}

int MidFieldGet(const MidField* field, const void* record, int* length, uint8_t* value) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  int stored = field->size;
  if (field->length_offset >= 0) {
    // The stored length is one byte. Capping it at the field size keeps the copy inside the field.
    stored = bytes[field->length_offset];
    if (stored > field->size) stored = field->size;
  }
  std::memcpy(value, bytes + field->offset, stored);
  *length = stored;
  return kMidOk;
}

int MidFieldStore(MidObjInfo* object, const MidPropInfo* props, const MidField* field, int length,
                  const uint8_t* value) {
  if (length < 0 || length > field->size) return kMidErrArgument;
  uint8_t* data = MidFieldData(field, object->store);
  // Keeps the old bytes for the comparison below, so no field may be larger than kMidEdtSize.
  uint8_t before[kMidEdtSize];
  std::memcpy(before, data, field->size);
  // Clearing first leaves no tail of a longer old value: a 1-byte location stored over a 17-byte
  // one ends in 16 zeros. The input must therefore not point into this field.
  std::memset(data, 0, field->size);
  std::memcpy(data, value, length);
  if (field->length_offset >= 0) {
    static_cast<uint8_t*>(object->store)[field->length_offset] = static_cast<uint8_t>(length);
  }
  if (Announced(props, field->epc) && std::memcmp(before, data, field->size) != 0)
    MidMarkChanged(object, field->epc);
  return kMidOk;
}

int MidClassGet(const MidField* fields, MidGetHandler fallback, MidObjInfo* object, uint8_t epc,
                int* length, uint8_t* value, int flags) {
  // Length is checked alone so that it can be set to 0 before any other failure is reported.
  if (length == nullptr) return kMidErrArgument;
  *length = 0;
  if (object == nullptr || object->store == nullptr || value == nullptr) return kMidErrArgument;
  const MidField* field = MidFindField(fields, epc);
  if (field != nullptr) return MidFieldGet(field, object->store, length, value);
  return fallback != nullptr ? fallback(object, epc, length, value, flags) : kMidErrArgument;
}

int MidClassSet(const MidField* fields, const MidPropInfo* props, MidSetHandler fallback,
                MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags) {
  if (object == nullptr || object->store == nullptr || value == nullptr) return kMidErrArgument;
  const MidField* field = MidFindField(fields, epc);
  // The property table goes only to the class's own fields; the fallback brings its own.
  if (field != nullptr) return MidFieldStore(object, props, field, length, value);
  return fallback != nullptr ? fallback(object, epc, length, value, flags) : kMidErrArgument;
}

}  // namespace velk
