/*
 * Keeps the table of this node's local objects and derives values from it and from the constant
 * class tables. Searches over the shared object table run inside a TableWalk, so the application's
 * lock hooks bracket them. A property lookup goes from an EOJ to its class entry, then to that
 * class's descriptors, and then to the super class unless the node profile is asked for. Changes
 * are marked as bits in the object itself and later turned back into a list of EPCs. Installing a
 * new table also marks the instance list as changed on that table's node profile.
 */
#include "echonet/MidRegistry.h"

#include <cstring>

#include "echonet/MidClasses.h"
#include "echonet/MidEoj.h"
#include "echonet/MidLocal.h"

namespace velk {

namespace {

// The node's own objects unless an application installs a table of its own.
MidObjInfo g_builtinObjects[] = {
    {0, kMidEojNodeProfile, &g_midNodeProfileStore, ElHostPropertySetCallback, 1, 0, {}, 0},
    {0, 0x05FF01, &g_midControllerStore, ElHostPropertySetCallback, 1, 0, {}, 0},
};

// Pointer and count belong together: MidSetObjectTable switches both inside one TableWalk, so a
// locked walk never pairs one table with the other's length.
MidObjInfo* g_objects = g_builtinObjects;
int g_objectCount = sizeof(g_builtinObjects) / sizeof(g_builtinObjects[0]);
// A null hook is skipped, so without hooks a walk runs unlocked.
MidLockHook g_lock = nullptr;
MidLockHook g_unlock = nullptr;

// Holds the application's lock hooks around one walk over the object table.
class TableWalk {
 public:
  TableWalk() {
    if (g_lock != nullptr) g_lock();
  }
  ~TableWalk() {
    if (g_unlock != nullptr) g_unlock();
  }
  // A copy would run the unlock hook a second time for one lock.
  TableWalk(const TableWalk&) = delete;
  TableWalk& operator=(const TableWalk&) = delete;
};

bool IsNodeProfile(uint32_t eoj) { return MidClassOf(eoj) == kMidClassNodeProfile; }

// An object the node-profile values count as an instance.
bool IsInstance(const MidObjInfo& object) {
  return object.in_use != 0 && !IsNodeProfile(object.eoj);
}

// The entry with EPC 0 ends the search, so EPC 0 itself is never found. A mask of 0 accepts any
// access; otherwise one shared bit is enough. A disabled entry is passed over, and a later one
// with the same EPC may still match.
const MidPropInfo* Match(const MidPropInfo* table, uint8_t epc, uint32_t mask) {
  for (const MidPropInfo* entry = table; entry->epc != 0; ++entry) {
    if (entry->epc == epc && entry->disable == 0 && (mask == 0 || (entry->access & mask) != 0))
      return entry;
  }
  return nullptr;
}

// Whether an in-use object before slot `slot` has the same class.
bool ClassSeenBefore(int slot) {
  // Reads the table without locking; the caller, MidCountClasses, already holds the walk.
  for (int i = 0; i < slot; ++i) {
    if (g_objects[i].in_use != 0 && MidClassOf(g_objects[i].eoj) == MidClassOf(g_objects[slot].eoj))
      return true;
  }
  return false;
}

// Writes the low `bytes` bytes, highest first: 0x0288 in 2 bytes shifts by 8 and then by 0, giving
// 02 88. Higher bits are dropped.
void PutBigEndian(uint32_t value, int bytes, uint8_t* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

// The table is used in place and not copied, so it must outlive its use here. It needs an in-use
// node profile, because the change mark that follows the switch is set on that object.
int MidSetObjectTable(MidObjInfo* table, int count) {
  if (table == nullptr || count <= 0) return kMidErrArgument;
  {
    // The inner block ends this walk before MidMarkInstanceListChanged, which takes the hooks
    // again through MidFindObject; nested, a lock that is not recursive would block itself.
    TableWalk walk;
    g_objects = table;
    g_objectCount = count;
  }
  return MidMarkInstanceListChanged() == kMidOk ? kMidOk : kMidErrArgument;
}

int MidGetObjectTable(MidObjInfo** table, int* count) {
  if (table == nullptr || count == nullptr) return kMidErrArgument;
  *table = g_objects;
  *count = g_objectCount;
  return kMidOk;
}

// TableWalk reads the lock hook when it starts and the unlock hook when it ends, so both should be
// installed while no walk is running, or one could run without its partner.
int MidSetLockHook(MidLockHook hook) {
  g_lock = hook;
  return kMidOk;
}

int MidSetUnlockHook(MidLockHook hook) {
  g_unlock = hook;
  return kMidOk;
}

int MidFindObject(uint32_t eoj, MidObjInfo** object) {
  if (object == nullptr) return kMidErrArgument;
  // Only the 24 bits of an EOJ are compared, on both sides. Asked for 0x028800, the search returns
  // the first in-use object of class 0x0288, such as 0x028801.
  eoj &= 0xFFFFFF;
  TableWalk walk;
  for (int i = 0; i < g_objectCount; ++i) {
    MidObjInfo& candidate = g_objects[i];
    if (candidate.in_use == 0) continue;
    const uint32_t own = candidate.eoj & 0xFFFFFF;
    // Instance code 0 stands for every instance of the class.
    if (own == eoj || ((eoj & 0xFF) == 0 && MidClassOf(own) == MidClassOf(eoj))) {
      *object = &candidate;
      return kMidOk;
    }
  }
  return kMidErrObject;
}

int MidFindClass(uint32_t eoj, const MidClassInfo** info) {
  if (info == nullptr) return kMidErrArgument;
  for (const MidClassInfo* entry = kMidClassTable; entry->props != nullptr; ++entry) {
    if (MidClassOf(entry->class_code) == MidClassOf(eoj)) {
      *info = entry;
      return kMidOk;
    }
  }
  return kMidErrObject;
}

int MidFindClassProperties(uint32_t eoj, const MidPropInfo** table) {
  if (table == nullptr) return kMidErrArgument;
  const MidClassInfo* info = nullptr;
  const int status = MidFindClass(eoj, &info);
  // On failure the caller's pointer keeps its old value.
  if (status == kMidOk) *table = info->props;
  return status;
}

// The class table is asked first, so its descriptor wins over one of the super class for the same
// EPC. A class entry that is disabled or lacks the mask's bits does not end the search: the super
// class is still tried.
int MidFindProperty(uint32_t eoj, uint8_t epc, uint32_t mask, const MidPropInfo* table,
                    const MidPropInfo** property) {
  if (table == nullptr || property == nullptr) return kMidErrArgument;
  const MidPropInfo* found = Match(table, epc, mask);
  // The node profile has no super class.
  if (found == nullptr && !IsNodeProfile(eoj)) found = Match(kMidSuperProps, epc, mask);
  if (found == nullptr) return kMidErrProperty;
  *property = found;
  return kMidOk;
}

int MidFindPropertyInTable(uint8_t epc, uint32_t mask, const MidPropInfo* table,
                           const MidPropInfo** property) {
  // The EOJ only decides whether MidFindProperty may fall back to the super class, so the super
  // class's own code serves here.
  return MidFindProperty(kMidClassSuper, epc, mask, table, property);
}

int MidLookupProperty(uint32_t eoj, uint8_t epc, uint32_t mask, const MidPropInfo** property) {
  const MidPropInfo* table = nullptr;
  const int status = MidFindClassProperties(eoj, &table);
  if (status != kMidOk) return status;
  return MidFindProperty(eoj, epc, mask, table, property);
}

int MidFindNameTable(uint32_t eoj, const MidPropName** table) {
  if (table == nullptr) return kMidErrArgument;
  for (const MidNameTableEntry* entry = kMidNameTables; entry->names != nullptr; ++entry) {
    if (MidClassOf(entry->class_code) == MidClassOf(eoj)) {
      *table = entry->names;
      return kMidOk;
    }
  }
  // No name table of its own: a known class gets the super class's names, an unknown one is an
  // error.
  const MidClassInfo* info = nullptr;
  if (MidFindClass(eoj, &info) != kMidOk) return kMidErrObject;
  *table = kMidSuperNames;
  return kMidOk;
}

int MidFindPropertyName(uint8_t epc, const MidPropName* table, const MidPropName** entry) {
  if (table == nullptr || entry == nullptr) return kMidErrArgument;
  // The super class names what a class table does not.
  const MidPropName* tables[] = {table, table == kMidSuperNames ? nullptr : kMidSuperNames};
  for (const MidPropName* names : tables) {
    // The second slot is null when the caller already passed the super class's table, which saves
    // searching it twice.
    if (names == nullptr) continue;
    for (const MidPropName* row = names; row->epc != 0; ++row) {
      if (row->epc == epc) {
        *entry = row;
        return kMidOk;
      }
    }
  }
  return kMidErrProperty;
}

int MidBuildPropertyMap(uint32_t eoj, uint8_t* map, int* length, uint32_t mask) {
  if (map == nullptr || length == nullptr) return kMidErrArgument;
  // The bitmap form below only sets bits, so the 17 bytes must start at zero.
  std::memset(map, 0, 17);
  *length = 0;
  const MidPropInfo* table = nullptr;
  if (MidFindClassProperties(eoj, &table) != kMidOk) return kMidErrObject;
  // The loop tries 0x80 to 0xFF, 128 codes, so the array cannot overflow. An EPC found in both
  // tables is added once.
  uint8_t epcs[128];
  int count = 0;
  for (int epc = 0x80; epc <= 0xFF; ++epc) {
    if (Match(table, static_cast<uint8_t>(epc), mask) != nullptr ||
        (!IsNodeProfile(eoj) && Match(kMidSuperProps, static_cast<uint8_t>(epc), mask) != nullptr))
      epcs[count++] = static_cast<uint8_t>(epc);
  }
  map[0] = static_cast<uint8_t>(count);
  // Up to 15 properties are listed as plain EPCs after the count; from 16 on the map is a 16-byte
  // bitmap. There the low digit picks the byte and the high digit less 8 the bit: 0x9D sets bit 1
  // of map[14].
  if (count < 16) {
    std::memcpy(map + 1, epcs, count);
    *length = count + 1;
  } else {
    for (int i = 0; i < count; ++i) map[1 + (epcs[i] & 0x0F)] |= 1 << ((epcs[i] >> 4) - 8);
    *length = 17;
  }
  return kMidOk;
}

int MidGetInstanceCount(uint8_t* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) return kMidErrArgument;
  uint32_t count = 0;
  {
    TableWalk walk;
    for (int i = 0; i < g_objectCount; ++i) count += IsInstance(g_objects[i]) ? 1 : 0;
  }
  PutBigEndian(count, 3, buffer);
  *length = 3;
  return kMidOk;
}

// `count` covers all the distinct classes even when the list is full or absent, while `listLength`
// gets only the number stored.
int MidCountClasses(uint32_t* list, int* listLength, int capacity, int includeNodeProfile) {
  int count = 0;
  int listed = 0;
  TableWalk walk;
  for (int i = 0; i < g_objectCount; ++i) {
    const MidObjInfo& object = g_objects[i];
    if (object.in_use == 0 || (!includeNodeProfile && IsNodeProfile(object.eoj))) continue;
    if (ClassSeenBefore(i)) continue;
    ++count;
    if (list != nullptr && listed < capacity) list[listed++] = MidClassOf(object.eoj);
  }
  if (listLength != nullptr) *listLength = listed;
  return count;
}

int MidGetClassList(uint8_t* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) return kMidErrArgument;
  uint32_t classes[8];
  int listed = 0;
  const int count = MidCountClasses(classes, &listed, 8, 0);
  buffer[0] = static_cast<uint8_t>(count > 255 ? 255 : count);
  // The class code has its instance byte at the bottom, so 0x028800 becomes 0x0288 and is written
  // as 02 88. With at most 8 classes listed, the buffer needs 17 bytes.
  for (int i = 0; i < listed; ++i) PutBigEndian(classes[i] >> 8, 2, buffer + 1 + 2 * i);
  *length = 2 * listed + 1;
  return kMidOk;
}

int MidGetClassCount(uint8_t* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) return kMidErrArgument;
  PutBigEndian(static_cast<uint32_t>(MidCountClasses(nullptr, nullptr, 0, 1)), 2, buffer);
  *length = 2;
  return kMidOk;
}

int MidGetInstanceList(uint8_t* buffer, int* length, int* index, int* more, uint8_t epc) {
  if (buffer == nullptr || length == nullptr || index == nullptr || more == nullptr)
    return kMidErrArgument;
  if (epc != 0xD5 && epc != 0xD6) return kMidErrArgument;
  const int room = *length;
  if (room < 4 || *index < 0) return kMidErrArgument;
  // One byte goes to the count and three to each EOJ, so a room of 253 holds 84 instances and a
  // room of 10 holds 3.
  int limit = (room - 1) / 3;
  // A notification carries at most 84 instances.
  if (epc == 0xD5 && limit > 84) limit = 84;
  int written = 0;
  int total = 0;
  int next = *index;
  *more = 0;
  TableWalk walk;
  for (int i = 0; i < g_objectCount; ++i) {
    if (!IsInstance(g_objects[i])) continue;
    // Counted before the slots of earlier parts are skipped, so `total` covers the whole table in
    // any part.
    ++total;
    if (i < *index) continue;
    // The walk goes on after the part is full, since 0xD6 reports the total.
    if (written == limit) {
      *more = 1;
      continue;
    }
    MidPutEoj(g_objects[i].eoj, buffer + 1 + 3 * written);
    ++written;
    // The resume point is a table slot, not an instance number, so empty slots and the node
    // profile do not disturb it.
    next = i + 1;
  }
  // 0xD5 starts with the number of instances in this part, 0xD6 with the number in the whole
  // table, capped at 255.
  buffer[0] = static_cast<uint8_t>(epc == 0xD5 ? written : (total > 255 ? 255 : total));
  *index = next;
  *length = written > 0 ? 3 * written + 1 : 0;
  return kMidOk;
}

int MidMarkChanged(MidObjInfo* object, uint8_t epc) {
  if (object == nullptr || epc < 0x80) return kMidErrArgument;
  if (object->change_count < 255) ++object->change_count;
  // EPC 0xD5 sets bit 5 of byte 5. Marking it again raises the count but not the number of bits.
  object->change_map[epc & 0x0F] |= static_cast<uint8_t>(1 << ((epc >> 4) - 8));
  return kMidOk;
}

int MidMarkInstanceListChanged() {
  MidObjInfo* profile = nullptr;
  if (MidFindObject(kMidEojNodeProfile, &profile) != kMidOk) return kMidErrObject;
  return MidMarkChanged(profile, 0xD5);
}

// Walking bits outside and bytes inside gives the EPCs in ascending order: bit 5 of byte 5 is 0x80
// + 80 + 5 = 0xD5. The marks are left as they are.
int MidGetChangedEpcs(const MidObjInfo* object, uint8_t* epcs, int* count) {
  if (object == nullptr || epcs == nullptr || count == nullptr) return kMidErrArgument;
  int listed = 0;
  for (int bit = 0; bit < 8; ++bit) {
    for (int byte = 0; byte < 16 && listed < object->change_count; ++byte) {
      if ((object->change_map[byte] & (1 << bit)) != 0)
        epcs[listed++] = static_cast<uint8_t>(0x80 + 16 * bit + byte);
    }
  }
  *count = listed;
  return kMidOk;
}

}  // namespace velk
