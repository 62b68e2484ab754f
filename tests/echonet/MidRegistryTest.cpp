/*
 * Checks the ECHONET Lite object registry: lookup of classes, properties and names, the property
 * maps and node profile values encoded from its tables, and the change marks kept on objects. The
 * registry holds one current object table and one pair of lock hooks for the whole process, so the
 * tests share that state and the fixture puts it back after each. Tests needing other objects
 * build a local table, install it with MidSetObjectTable and then query it. Expected hex strings
 * pin the encoded bytes exactly, including count bytes and order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "echonet/FrameBytes.h"
#include "echonet/MidClasses.h"
#include "echonet/MidRegistry.h"

namespace velk {
namespace {

using test::Hex;

// The node profile's instance count, class count and class list (0xD3, 0xD4, 0xD7).
std::string NodeProfileCounts() {
  uint8_t buffer[kMidEdtSize];
  int length = 0;
  std::string text;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
  // compile in a function returning a string.
  EXPECT_EQ(MidGetInstanceCount(buffer, &length), kMidOk);
  text += Hex(buffer, length);
  EXPECT_EQ(MidGetClassCount(buffer, &length), kMidOk);
  text += " " + Hex(buffer, length);
  EXPECT_EQ(MidGetClassList(buffer, &length), kMidOk);
  text += " " + Hex(buffer, length);
  return text;
}

// Every test starts and ends with the built-in object table and no hooks.
class MidRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MidGetObjectTable(&builtin_, &builtinCount_), kMidOk); }
  void TearDown() override {
    // The registry keeps the caller's pointer, and a test's local table is already gone here.
    // Restore before clearing the marks: installing a table marks 0xD5 on its node profile, so the
    // other order would leave that mark for the next test.
    MidSetObjectTable(builtin_, builtinCount_);
    for (int i = 0; i < builtinCount_; ++i) {
      builtin_[i].change_count = 0;
      std::fill(std::begin(builtin_[i].change_map), std::end(builtin_[i].change_map), 0);
    }
    MidSetLockHook(nullptr);
    MidSetUnlockHook(nullptr);
  }

  static MidObjInfo Object(uint32_t eoj, void* store = nullptr, int16_t inUse = 1) {
    // Value initialisation zeroes change_count and change_map, so a new object starts with no
    // marks.
    MidObjInfo object{};
    object.eoj = eoj;
    object.store = store;
    object.in_use = inUse;
    return object;
  }

  MidObjInfo* builtin_ = nullptr;
  int builtinCount_ = 0;
};

TEST_F(MidRegistryTest, ClassTableHoldsSeventyEightClasses) {
  std::set<uint32_t> codes;
  int count = 0;
  // The table ends at a row whose props is null, so it needs no separate length.
  for (const MidClassInfo* entry = kMidClassTable; entry->props != nullptr; ++entry) {
    codes.insert(entry->class_code);
    EXPECT_EQ(entry->class_code & 0xFF, 0u);
    EXPECT_NE(entry->get, nullptr);
    EXPECT_NE(entry->set, nullptr);
    EXPECT_NE(entry->check, nullptr);
    ++count;
  }
  EXPECT_EQ(count, 78);
  // The set drops duplicates, so a size equal to the row count shows that no class code occurs
  // twice.
  EXPECT_EQ(codes.size(), 78u);
  // The super class stands outside the list.
  EXPECT_EQ(codes.count(0), 0u);
  EXPECT_EQ(kMidSuperClassInfo.props, kMidSuperProps);
  const MidClassInfo* info = nullptr;
  EXPECT_EQ(MidFindClass(0x000001, &info), kMidErrObject);
  // The low byte is the instance number and plays no part in finding the class: 0x03D2FF gives
  // class 0x03D200, and instance 0 in 0x0EF000 is accepted too.
  for (const uint32_t eoj : {0x002401u, 0x013101u, 0x027D02u, 0x03D2FFu, 0x05FE01u, 0x0EF000u}) {
    ASSERT_EQ(MidFindClass(eoj, &info), kMidOk) << std::hex << eoj;
    EXPECT_EQ(info->class_code, eoj & 0xFFFF00);
  }
  for (const uint32_t eoj : {0x013001u, 0x027A01u, 0x0FFF01u, 0x0EF100u}) {
    EXPECT_EQ(MidFindClass(eoj, &info), kMidErrObject) << std::hex << eoj;
  }
  const MidPropInfo* table = nullptr;
  ASSERT_EQ(MidFindClassProperties(0x027D01, &table), kMidOk);
  EXPECT_EQ(table, kMidStorageBatteryProps);
  EXPECT_EQ(MidFindClassProperties(0x0FFF01, &table), kMidErrObject);
}

TEST_F(MidRegistryTest, FindPropertyFallsBackOnTheSuperClassButForTheNodeProfile) {
  const MidPropInfo* table = nullptr;
  const MidPropInfo* property = nullptr;
  ASSERT_EQ(MidFindClassProperties(kMidEojNodeProfile, &table), kMidOk);
  // An access mask of 0 means no filter, so this fails because the node profile does not inherit
  // 0x81, not because of access rights.
  EXPECT_EQ(MidFindProperty(kMidEojNodeProfile, 0x81, 0, table, &property), kMidErrProperty);

  ASSERT_EQ(MidFindClassProperties(0x05FF01, &table), kMidOk);
  ASSERT_EQ(MidFindProperty(0x05FF01, 0x81, 0, table, &property), kMidOk);
  EXPECT_EQ(property->size, 17);
  // Pointer bounds show that the entry came from the super class's own array and not from the
  // controller's table.
  EXPECT_GE(property, kMidSuperProps);
  EXPECT_LT(property, kMidSuperProps + 24);

  // The access mask: any of its bits.
  EXPECT_EQ(MidFindProperty(0x05FF01, 0xC2, kMidAccessSet, table, &property), kMidOk);
  // The controller's Set map, checked further down, lists 0xC2 but not 0xC0. A mask that does not
  // match gives the same error as an unknown EPC.
  EXPECT_EQ(MidFindProperty(0x05FF01, 0xC0, kMidAccessSet, table, &property), kMidErrProperty);
  EXPECT_EQ(MidFindProperty(0x05FF01, 0x80, kMidAccessAnno | kMidAccessSet, table, &property),
            kMidOk);
  EXPECT_EQ(MidFindProperty(0x05FF01, 0xC0, 0, nullptr, &property), kMidErrArgument);
  EXPECT_EQ(MidFindProperty(0x05FF01, 0xC0, 0, table, nullptr), kMidErrArgument);

  // A disabled entry does not count.
  const MidPropInfo own[] = {{1, 0xF0, 1, kMidTypeU8, 1, kMidG}, {}};
  EXPECT_EQ(MidFindPropertyInTable(0xF0, 0, own, &property), kMidErrProperty);
  EXPECT_EQ(MidFindPropertyInTable(0x88, 0, own, &property), kMidOk);  // from the super class

  // Does the class and the property step in one call, and the error tells which failed. It works
  // on classes, not instances: 0x027D01 resolves although the built-in object table has no such
  // object.
  EXPECT_EQ(MidLookupProperty(0x0FFF01, 0x80, 0, &property), kMidErrObject);
  EXPECT_EQ(MidLookupProperty(0x027D01, 0x12, 0, &property), kMidErrProperty);
  ASSERT_EQ(MidLookupProperty(0x027D01, 0xDA, 0, &property), kMidOk);
  EXPECT_EQ(property->access, kMidGSA);
}

TEST_F(MidRegistryTest, NamesComeFromTheClassThenTheSuperClass) {
  const MidPropName* names = nullptr;
  const MidPropName* entry = nullptr;
  ASSERT_EQ(MidFindNameTable(0x027D01, &names), kMidOk);
  ASSERT_EQ(MidFindPropertyName(0xDA, names, &entry), kMidOk);
  EXPECT_STREQ(entry->name, "operation_mode_setting");
  EXPECT_EQ(entry->unit, nullptr);
  ASSERT_EQ(MidFindPropertyName(0x80, names, &entry), kMidOk);
  EXPECT_STREQ(entry->name, "operating_status");
  EXPECT_EQ(MidFindPropertyName(0x12, names, &entry), kMidErrProperty);

  ASSERT_EQ(MidFindNameTable(0x028801, &names), kMidOk);
  ASSERT_EQ(MidFindPropertyName(0xE9, names, &entry), kMidOk);
  EXPECT_STREQ(entry->unit, "0.1V");
  ASSERT_EQ(MidFindPropertyName(0xEA, names, &entry), kMidOk);
  EXPECT_STREQ(entry->unit, "Date + Time + kWh");

  // A class of the table without names of its own uses the super class's.
  ASSERT_EQ(MidFindNameTable(0x013101, &names), kMidOk);
  EXPECT_EQ(names, kMidSuperNames);
  // The fallback to the super class's names needs a class that is in the class table; an unknown
  // class is still an error.
  EXPECT_EQ(MidFindNameTable(0x0FFF01, &names), kMidErrObject);
  EXPECT_EQ(MidFindPropertyName(0x80, nullptr, &entry), kMidErrArgument);
}

// Every descriptor of the six classes is named, and each name table row is unique.
TEST_F(MidRegistryTest, EveryDescribedPropertyHasAName) {
  for (const MidNameTableEntry* table = kMidNameTables; table->names != nullptr; ++table) {
    // The super class is not in the class table, so its descriptors are taken directly instead of
    // through MidFindClassProperties.
    const MidPropInfo* props = table->class_code == kMidClassSuper ? kMidSuperProps : nullptr;
    if (props == nullptr) {
      ASSERT_EQ(MidFindClassProperties(table->class_code, &props), kMidOk);
    }
    std::set<uint32_t> named;
    for (const MidPropName* row = table->names; row->epc != 0; ++row) {
      EXPECT_TRUE(named.insert(row->epc).second) << std::hex << row->epc;
      EXPECT_NE(row->name, nullptr);
    }
    // Checks one direction only: a descriptor without a name fails, a name without a descriptor
    // does not. Disabled rows need a name as well.
    for (const MidPropInfo* p = props; p->epc != 0; ++p) {
      EXPECT_EQ(named.count(p->epc), 1u) << std::hex << table->class_code << " " << int(p->epc);
    }
  }
}

TEST_F(MidRegistryTest, PropertyMapsOfTheBuiltInClasses) {
  uint8_t map[17];
  int length = 0;
  // The node profile's Get map: every entry but 0xD5 (announcement only), as a bitmap.
  ASSERT_EQ(MidBuildPropertyMap(kMidEojNodeProfile, map, &length, kMidAccessGet), kMidOk);
  EXPECT_EQ(length, 17);
  EXPECT_EQ(map[0], 18);
  // In bitmap form the low nibble picks the byte after the count and the high nibble less 8 picks
  // the bit. 0xD5 is thus byte 6, bit 5.
  EXPECT_EQ(map[1 + 0x5] & (1 << (0xD - 8)), 0);  // 0xD5
  EXPECT_NE(map[1 + 0x6] & (1 << (0xD - 8)), 0);  // 0xD6
  EXPECT_EQ(map[1 + 0x1] & (1 << (0x8 - 8)), 0);  // 0x81 (super class only)
  ASSERT_EQ(MidBuildPropertyMap(kMidEojNodeProfile, map, &length, kMidAccessSet), kMidOk);
  // With fewer than 16 properties the map is a plain list: the count 02, then the EPCs 80 and bf.
  EXPECT_EQ(Hex(map, length), "0280bf");
  ASSERT_EQ(MidBuildPropertyMap(kMidEojNodeProfile, map, &length, kMidAccessAnno), kMidOk);
  EXPECT_EQ(Hex(map, length), "0280d5");

  // The controller's: its 17 and the super class's 24 readable properties.
  ASSERT_EQ(MidBuildPropertyMap(0x05FF01, map, &length, kMidAccessGet), kMidOk);
  EXPECT_EQ(map[0], 41);
  int bits = 0;
  // Starts at 1 to skip the count byte. Comparing set bits with the count catches an EPC counted
  // twice, since both would share one bit.
  for (int i = 1; i < 17; ++i) bits += __builtin_popcount(map[i]);
  EXPECT_EQ(bits, 41);
  ASSERT_EQ(MidBuildPropertyMap(0x05FF01, map, &length, kMidAccessSet), kMidOk);
  EXPECT_EQ(Hex(map, length), "098081878f93979899c2");

  EXPECT_EQ(MidBuildPropertyMap(0x0FFF01, map, &length, kMidAccessGet), kMidErrObject);
  EXPECT_EQ(MidBuildPropertyMap(0x05FF01, nullptr, &length, kMidAccessGet), kMidErrArgument);
}

TEST_F(MidRegistryTest, NodeProfileValuesOfTheBuiltInTable) {
  // One instance, two classes, then a list of one class, 05ff. The node profile is included in the
  // class count but not in the instance count or the class list.
  EXPECT_EQ(NodeProfileCounts(), "000001 0002 0105ff");
  uint8_t buffer[kMidEdtSize];
  for (const uint8_t epc : {0xD5, 0xD6}) {
    // room goes in as the space available and comes back as the bytes written. more starts at -1
    // so that the check for 0 proves it was set.
    int room = 253, index = 0, more = -1;
    ASSERT_EQ(MidGetInstanceList(buffer, &room, &index, &more, epc), kMidOk);
    EXPECT_EQ(Hex(buffer, room), "0105ff01");
    EXPECT_EQ(more, 0);
    // index is a position in the object table, not a number of instances: it has passed the node
    // profile's slot and the controller's.
    EXPECT_EQ(index, 2);
  }
}

TEST_F(MidRegistryTest, InstanceListRefusesTooLittleRoomAndOtherEpcs) {
  uint8_t buffer[kMidEdtSize];
  // One count byte and one three-byte object code need 4 bytes, so 3 cannot hold a single
  // instance.
  int room = 3, index = 0, more = 0;
  EXPECT_EQ(MidGetInstanceList(buffer, &room, &index, &more, 0xD5), kMidErrArgument);
  room = 253;
  EXPECT_EQ(MidGetInstanceList(buffer, &room, &index, &more, 0xD4), kMidErrArgument);
  EXPECT_EQ(MidGetInstanceList(nullptr, &room, &index, &more, 0xD5), kMidErrArgument);
  EXPECT_EQ(MidGetInstanceList(buffer, &room, nullptr, &more, 0xD5), kMidErrArgument);
}

// A large table: the instance list goes out in parts of at most 84 instances.
TEST_F(MidRegistryTest, InstanceListInParts) {
  std::vector<MidObjInfo> table;
  table.push_back(Object(kMidEojNodeProfile));
  for (int i = 1; i <= 100; ++i) table.push_back(Object(0x027D00 + i));
  table.push_back(Object(0x027900 + 1, nullptr, 0));  // empty slot
  table.push_back(Object(0x028801));
  // The registry reads the vector's storage in place, so the vector must not grow after this call.
  ASSERT_EQ(MidSetObjectTable(table.data(), static_cast<int>(table.size())), kMidOk);

  uint8_t buffer[kMidEdtSize];
  int room = 253, index = 0, more = 0;
  ASSERT_EQ(MidGetInstanceList(buffer, &room, &index, &more, 0xD5), kMidOk);
  EXPECT_EQ(room, 253);
  // (253 - 1) / 3 = 84 instances. They fill slots 1 to 84 after the node profile in slot 0, so the
  // next call resumes at 85.
  EXPECT_EQ(buffer[0], 84);
  EXPECT_EQ(Hex(buffer + 1, 3), "027d01");
  EXPECT_EQ(more, 1);
  EXPECT_EQ(index, 85);
  // The previous call overwrote room with its length, so it is set again; index is carried over to
  // continue the list.
  room = 253;
  ASSERT_EQ(MidGetInstanceList(buffer, &room, &index, &more, 0xD5), kMidOk);
  // Slots 85 to 100 give 16 instances, the empty slot 101 is skipped, and 0x028801 in slot 102
  // makes 17. For 0xD5 the first byte counts this part only.
  EXPECT_EQ(buffer[0], 17);
  EXPECT_EQ(room, 3 * 17 + 1);
  EXPECT_EQ(Hex(buffer + 1 + 3 * 16, 3), "028801");
  EXPECT_EQ(more, 0);
  room = 253;
  ASSERT_EQ(MidGetInstanceList(buffer, &room, &index, &more, 0xD5), kMidOk);
  EXPECT_EQ(room, 0);  // nothing left

  // List S: the first byte is the total; a small room takes fewer.
  room = 10;
  index = 0;
  ASSERT_EQ(MidGetInstanceList(buffer, &room, &index, &more, 0xD6), kMidOk);
  EXPECT_EQ(buffer[0], 101);
  // (10 - 1) / 3 = 3 instances from slots 1 to 3, while the first byte still says 101.
  EXPECT_EQ(room, 10);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(more, 1);

  // 0x65 is 101 instances. Class 0x0279 is missing from both class values because its only slot is
  // not in use.
  EXPECT_EQ(NodeProfileCounts(), "000065 0003 02027d0288");
  uint32_t classes[8];
  int listed = 0;
  // The return value is the full number of classes even when fewer are written to the array.
  EXPECT_EQ(MidCountClasses(classes, &listed, 1, 1), 3);
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(classes[0], kMidClassNodeProfile);
}

TEST_F(MidRegistryTest, FindObject) {
  MidObjInfo* object = nullptr;
  // Instance number 0 asks for the first instance of the class that is in use.
  ASSERT_EQ(MidFindObject(0x05FF00, &object), kMidOk);
  EXPECT_EQ(object->eoj, 0x05FF01u);
  ASSERT_EQ(MidFindObject(0xFF0EF001, &object), kMidOk);  // only the low 24 bits count
  EXPECT_EQ(object->eoj, kMidEojNodeProfile);
  EXPECT_EQ(MidFindObject(0x05FF02, &object), kMidErrObject);
  EXPECT_EQ(MidFindObject(0x027D01, &object), kMidErrObject);
  EXPECT_EQ(MidFindObject(0x05FF01, nullptr), kMidErrArgument);

  MidObjInfo table[] = {Object(kMidEojNodeProfile), Object(0x027D01, nullptr, 0), Object(0x027D02)};
  ASSERT_EQ(MidSetObjectTable(table, 3), kMidOk);
  ASSERT_EQ(MidFindObject(0x027D00, &object), kMidOk);
  // The result points into the installed table itself. Slot 1 has the same class but is passed
  // over as not in use.
  EXPECT_EQ(object, &table[2]);
  EXPECT_EQ(MidFindObject(0x027D01, &object), kMidErrObject);
}

TEST_F(MidRegistryTest, SetObjectTableMarksTheInstanceList) {
  MidObjInfo noProfile[] = {Object(0x027D01)};
  EXPECT_EQ(MidSetObjectTable(noProfile, 0), kMidErrArgument);
  EXPECT_EQ(MidSetObjectTable(nullptr, 1), kMidErrArgument);
  EXPECT_EQ(MidSetObjectTable(noProfile, 1), kMidErrArgument);
  EXPECT_EQ(MidMarkInstanceListChanged(), kMidErrObject);

  // The node profile need not come first; it is found by its code.
  MidObjInfo table[] = {Object(0x027D01), Object(kMidEojNodeProfile)};
  ASSERT_EQ(MidSetObjectTable(table, 2), kMidOk);
  MidObjInfo* current = nullptr;
  int count = 0;
  ASSERT_EQ(MidGetObjectTable(&current, &count), kMidOk);
  EXPECT_EQ(current, table);
  EXPECT_EQ(count, 2);
  // EPCs run from 0x80 to 0xFF, so 128 bytes hold the longest possible list.
  uint8_t epcs[128];
  int marked = 0;
  ASSERT_EQ(MidGetChangedEpcs(&table[1], epcs, &marked), kMidOk);
  ASSERT_EQ(marked, 1);
  EXPECT_EQ(epcs[0], 0xD5);
}

TEST_F(MidRegistryTest, ChangeMarksListInMapOrder) {
  MidObjInfo object = Object(0x027D01);
  for (const uint8_t epc : {0xDA, 0xD5, 0x9F, 0x80, 0xDA})
    ASSERT_EQ(MidMarkChanged(&object, epc), 0);
  // change_count counts calls, not distinct EPCs: 0xDA was marked twice, so five marks list only
  // four EPCs.
  EXPECT_EQ(object.change_count, 5);
  uint8_t epcs[128];
  int count = 0;
  ASSERT_EQ(MidGetChangedEpcs(&object, epcs, &count), kMidOk);
  // By upper nibble, then by lower nibble.
  EXPECT_EQ(Hex(epcs, count), "809fd5da");

  // The walk stops after as many EPCs as were counted.
  object.change_count = 2;
  ASSERT_EQ(MidGetChangedEpcs(&object, epcs, &count), kMidOk);
  EXPECT_EQ(Hex(epcs, count), "809f");

  for (int i = 0; i < 300; ++i) MidMarkChanged(&object, 0x80);
  // The count stops at 255; 2 + 300 would otherwise give 302.
  EXPECT_EQ(object.change_count, 255);
  EXPECT_EQ(MidMarkChanged(&object, 0x7F), kMidErrArgument);
  EXPECT_EQ(MidMarkChanged(nullptr, 0x80), kMidErrArgument);
  EXPECT_EQ(MidGetChangedEpcs(nullptr, epcs, &count), kMidErrArgument);
}

// At namespace scope so that the hook lambdas can reach the counters without a capture.
int g_locks = 0;
int g_unlocks = 0;

TEST_F(MidRegistryTest, HooksHoldEveryWalkOverTheObjectTable) {
  g_locks = g_unlocks = 0;
  ASSERT_EQ(MidSetLockHook([] { ++g_locks; }), kMidOk);
  ASSERT_EQ(MidSetUnlockHook([] { ++g_unlocks; }), kMidOk);
  MidObjInfo* object = nullptr;
  MidFindObject(0x05FF01, &object);
  EXPECT_EQ(g_locks, 1);
  uint8_t buffer[kMidEdtSize];
  int length = 0;
  MidGetInstanceCount(buffer, &length);
  MidGetClassList(buffer, &length);
  int room = 253, index = 0, more = 0;
  MidGetInstanceList(buffer, &room, &index, &more, 0xD6);
  // One lock for each of the four calls so far, and the equal unlock count shows that each was
  // released.
  EXPECT_EQ(g_locks, 4);
  EXPECT_EQ(g_unlocks, g_locks);
}

}  // namespace
}  // namespace velk
