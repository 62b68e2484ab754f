#pragma once

// The data side of the ECHONET Lite stack: the local objects of this node, the classes the
// stack knows with their property descriptors and names, the property maps derived from them
// and the node-profile values derived from the object table.

#include <cstdint>

#include "echonet/MidDefs.h"

namespace velk {

struct MidObjInfo;

// Called to store (kind 2) or to allow a read of (kind 1) a local value: (EOJ, EPC, value in
// host form, pointer to PDC, kind) → status.
using MidSetCallback = int (*)(uint32_t eoj, uint8_t epc, uint8_t* value, uint8_t* pdc, int kind);
// Class handlers. The get handler copies the stored value (host form) and gives its length; the
// set handler stores a value; the check handler judges one (0, 4, 30 or 31) and may replace it
// by the overflow or underflow code. Values are in 255-byte buffers.
using MidGetHandler = int (*)(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value,
                              int flags);
using MidSetHandler = int (*)(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value,
                              int flags);
using MidCheckHandler = int (*)(uint8_t epc, uint8_t* value, int flags);
using MidLockHook = void (*)();

// One local object.
struct MidObjInfo {
  uint8_t reserved0;
  uint32_t eoj;
  void* store;                  // the value record, laid out by the object's class
  MidSetCallback set_callback;  // may be null: frame writes are then not stored
  int16_t in_use;               // 0: empty slot, passed over by every lookup
  uint8_t change_count;         // changes marked for announcement, saturating at 255
  uint8_t change_map[16];       // EPC 0x80..0xFF: byte EPC & 0x0F, bit (EPC >> 4) - 8
  uint8_t reserved1;
};

// One property descriptor; a table ends with an entry whose EPC is 0.
struct MidPropInfo {
  uint32_t disable;  // the entry counts only while this is 0
  uint8_t epc;
  uint8_t size;   // largest PDC; for fixed-size types the exact PDC
  uint8_t type;   // data type code
  uint8_t count;  // elements for the byte-order conversion
  uint32_t access;
};
static_assert(sizeof(MidPropInfo) == 12, "descriptor layout");

struct MidClassInfo {
  uint32_t class_code;  // instance byte 0
  MidGetHandler get;
  MidSetHandler set;
  MidCheckHandler check;
  const MidPropInfo* props;
};

// Printable name and unit (null: none) of a property; a table ends with EPC 0.
struct MidPropName {
  uint32_t epc;
  const char* name;
  const char* unit;
};

struct MidNameTableEntry {
  uint32_t class_code;
  const MidPropName* names;
};

// The class table: 78 descriptors and an empty entry. The super class stands apart.
extern const MidClassInfo kMidClassTable[];
extern const MidClassInfo kMidSuperClassInfo;
// Name tables by class, starting with the super class and ending with an empty entry.
extern const MidNameTableEntry kMidNameTables[];

// Object table.
int MidSetObjectTable(MidObjInfo* table, int count);
// The current object table (the built-in one unless an application installed its own).
int MidGetObjectTable(MidObjInfo** table, int* count);
int MidSetLockHook(MidLockHook hook);
int MidSetUnlockHook(MidLockHook hook);
int MidFindObject(uint32_t eoj, MidObjInfo** object);

// Classes and properties.
int MidFindClass(uint32_t eoj, const MidClassInfo** info);
int MidFindClassProperties(uint32_t eoj, const MidPropInfo** table);
int MidFindProperty(uint32_t eoj, uint8_t epc, uint32_t mask, const MidPropInfo* table,
                    const MidPropInfo** property);
int MidFindPropertyInTable(uint8_t epc, uint32_t mask, const MidPropInfo* table,
                           const MidPropInfo** property);
// The descriptor of `epc` for a frame to or from `eoj`: its class table and then, but for the
// node profile, the super class. 51 without the class, 52 without the descriptor.
int MidLookupProperty(uint32_t eoj, uint8_t epc, uint32_t mask, const MidPropInfo** property);
int MidFindNameTable(uint32_t eoj, const MidPropName** table);
int MidFindPropertyName(uint8_t epc, const MidPropName* table, const MidPropName** entry);

// Property map (EPC 0x9D mask 4, 0x9E mask 2, 0x9F mask 1) into a 17-byte buffer.
int MidBuildPropertyMap(uint32_t eoj, uint8_t* map, int* length, uint32_t mask);

// Node-profile values from the object table.
int MidGetInstanceCount(uint8_t* buffer, int* length);  // 0xD3
// Distinct classes of in-use objects, in table order; lists up to `capacity` class codes.
int MidCountClasses(uint32_t* list, int* listLength, int capacity, int includeNodeProfile);
int MidGetClassList(uint8_t* buffer, int* length);   // 0xD7
int MidGetClassCount(uint8_t* buffer, int* length);  // 0xD4
// 0xD5 or 0xD6 in parts: `length` is the room in and the length out, `index` the object-table
// slot to go on from.
int MidGetInstanceList(uint8_t* buffer, int* length, int* index, int* more, uint8_t epc);

// Change marks for status-change announcements. The EPC list holds up to 128 entries.
int MidMarkChanged(MidObjInfo* object, uint8_t epc);
int MidMarkInstanceListChanged();
int MidGetChangedEpcs(const MidObjInfo* object, uint8_t* epcs, int* count);

}  // namespace velk
