/*
 * Runs the get, set and check handlers of the object classes on records held in plain memory,
 * without a network or the peer. ClassOf finds a class's handlers, and Object gives them a zeroed
 * record and an info block that carries the change count from one call to the next. Two tables
 * feed the parameterised suites: kClasses compares record layouts with property tables, and
 * kChecks pairs a value with the status and the bytes its check must leave. The ClassStoreTest
 * cases make several calls on one Object, so the order of their steps matters. ValueCheckTest
 * calls the range and date-time tests directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/HexUtil.h"
#include "echonet/FrameBytes.h"
#include "echonet/MidClasses.h"
#include "echonet/MidValueCheck.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using test::Bytes;
using test::Concat;
using test::FromHex;
using test::Hex;
using test::Numbers;

// The super class is answered without a lookup, because info already points at its entry. A failed
// lookup is reported with EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a
// value and cannot be used in a function that returns one.
const MidClassInfo& ClassOf(uint32_t classCode) {
  const MidClassInfo* info = &kMidSuperClassInfo;
  if (classCode != kMidClassSuper) {
    EXPECT_EQ(MidFindClass(classCode, &info), kMidOk);
  }
  return *info;
}

// A local object of `classCode` with a zeroed value record of its own.
struct Object {
  // Setting the lowest bit makes instance 1 of the class, so 0x013100 becomes 0x013101, and
  // MidClassOf turns that back into the class code when Set and Get choose their handlers. The
  // store pointer refers to this object's own record, so an Object must not be copied and its
  // record must not be resized while handlers use it.
  explicit Object(uint32_t classCode, size_t recordSize = 2048) : record(recordSize, 0) {
    info.eoj = classCode | 1;
    info.store = record.data();
    info.in_use = 1;
  }
  // The handler gets the true length together with a buffer padded with zeros to kMidEdtSize, so a
  // handler that reads a field's full width stays inside it. An empty value therefore arrives as
  // length 0 with a pointer that is not null. A value must not be longer than kMidEdtSize, because
  // the resize would cut it while the length kept its old count.
  int Set(uint8_t epc, const Bytes& value) {
    Bytes slot(value);
    slot.resize(kMidEdtSize, 0);
    return ClassOf(MidClassOf(info.eoj))
        .set(&info, epc, static_cast<int>(value.size()), slot.data(), 0);
  }
  // The stored value, or the status when the get fails.
  std::string Get(uint8_t epc, int* status = nullptr) {
    Bytes value(kMidEdtSize, 0);
    // Starts at -1 so that the text "length 0" in an expectation proves that the failing handler
    // wrote the length itself.
    int length = -1;
    const int result = ClassOf(MidClassOf(info.eoj)).get(&info, epc, &length, value.data(), 0);
    if (status != nullptr) *status = result;
    if (result != kMidOk)
      return "status " + std::to_string(result) + " length " + std::to_string(length);
    // Cuts the buffer down to the stored length; a property stored with no bytes comes back as an
    // empty string.
    value.resize(length);
    return Hex(value);
  }

  Bytes record;
  // Value-initialised, so change_count begins at 0 and the tests can compare it with absolute
  // numbers.
  MidObjInfo info{};
};

// One row for each record type. The sizes come from sizeof and the fields from the property table,
// two separate descriptions that the layout suite holds against each other.
struct ClassCase {
  std::string name;
  uint32_t class_code;
  const MidPropInfo* props;
  size_t record_size;
  size_t own_offset;  // where the class's own fields start (after the super-class part)
  int length_bytes;   // bytes that keep the lengths of variable fields
};

// Adds up the field widths until the entry with EPC 0, which ends a property table and has no
// field of its own.
size_t SizeOfTable(const MidPropInfo* props) {
  size_t size = 0;
  for (const MidPropInfo* p = props; p->epc != 0; ++p) size += p->size;
  return size;
}

// The super class and the node profile begin at offset 0, while the other four records have a
// whole MidSuperStore in front of their own fields. The 4 length bytes of the super class are
// already inside that sizeof, so the later rows count just their own: 0 for the battery, 1 for the
// meter, 7 for the controller.
const ClassCase kClasses[] = {
    {"Super", kMidClassSuper, kMidSuperProps, sizeof(MidSuperStore), 0, 4},
    {"NodeProfile", kMidClassNodeProfile, kMidNodeProfileProps, sizeof(MidNodeProfileStore), 0, 6},
    {"StorageBattery", kMidClassStorageBattery, kMidStorageBatteryProps,
     sizeof(MidStorageBatteryStore), sizeof(MidSuperStore), 0},
    {"SolarPower", kMidClassSolarPower, kMidSolarPowerProps, sizeof(MidSolarPowerStore),
     sizeof(MidSuperStore), 0},
    {"SmartMeter", kMidClassSmartMeter, kMidSmartMeterProps, sizeof(MidSmartMeterStore),
     sizeof(MidSuperStore), 1},
    {"Controller", kMidClassController, kMidControllerProps, sizeof(MidControllerStore),
     sizeof(MidSuperStore), 7},
};

class ClassLayoutTest : public ::testing::TestWithParam<ClassCase> {};

// The record holds one field per descriptor, in table order, as wide as its size.
TEST_P(ClassLayoutTest, RecordMatchesThePropertyTable) {
  // sizeof counts padding too, so one padding byte between fields breaks the sum. A property added
  // to a table without its field in the record, or the other way round, shows up here as well.
  const ClassCase& c = GetParam();
  EXPECT_EQ(c.record_size, c.own_offset + SizeOfTable(c.props) + c.length_bytes);
}

// Every described property keeps a value of its full size and gives it back.
TEST_P(ClassLayoutTest, EveryPropertyStoresItsFullSize) {
  const ClassCase& c = GetParam();
  Object object(c.class_code, c.record_size);
  std::vector<const MidPropInfo*> props;
  for (const MidPropInfo* p = c.props; p->epc != 0; ++p) props.push_back(p);
  // Classes with the super-class part in front must also store its properties through their own
  // handlers. The node profile has offset 0 and refuses such properties, so it is tried with its
  // own table alone.
  if (c.own_offset > 0) {
    for (const MidPropInfo* p = kMidSuperProps; p->epc != 0; ++p) props.push_back(p);
  }
  for (const MidPropInfo* p : props) {
    SCOPED_TRACE(HexUtil::Code(p->epc, 2, true));
    Bytes value(p->size);
    // Neighbouring bytes differ, so a shifted, cut or swapped field does not read back alike; the
    // sum wraps at 8 bits, so 0xEC with i = 20 gives 0x00. The pattern takes no account of what
    // check would accept: set is expected to store it all the same.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(p->epc + i);
    // Values whose length their content decides.
    if (p->epc == 0x81 && p->size == 17) value[0] = 0x01;
    // Without 0xFE in front, the classes that use the super class's 0x83 keep just 9 of the 17
    // bytes, and the comparison below would fail.
    if (p->epc == 0x83 && p->size == 17) value[0] = 0xFE;
    // Byte 6 counts the segments of 8 bytes after the 7-byte head. 12 segments give 7 + 12 * 8 =
    // 103 bytes, the full layout; another count would not match the length, and set would refuse
    // it.
    if (c.class_code == kMidClassSmartMeter && p->epc == 0xEC) value[6] = 12;
    ASSERT_EQ(object.Set(p->epc, value), kMidOk);
    EXPECT_EQ(object.Get(p->epc), Hex(value));
  }
  // Nothing was written outside the record.
  EXPECT_EQ(object.record.size(), c.record_size);
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassLayoutTest, ::testing::ValuesIn(kClasses),
                         [](const auto& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

// One value for one check. Numbers stand in host byte order, as the handlers keep them, while
// dates are written as hex text because their year bytes stay in frame order.
struct CheckCase {
  std::string name;
  uint32_t class_code;
  uint8_t epc;
  Bytes value;
  int status;
  Bytes after = {};  // the value after the check, when it is replaced
};

// Rows sit on both sides of a limit where they can. In 0xC8 the pair {1000000000, 0xFFFFFFFE} has
// two numbers above 999999999, yet just the first becomes 0xFFFFFFFF: the check stops at the first
// one out of range. With {5, 0xFFFFFFFE} the second is replaced instead. Codes such as 0x80000000
// in 0xD3 give a status and stay as they are. In 0xD5 a list of 84 takes 1 + 84 * 3 = 253 bytes,
// while 85 would take 256, more than a one-byte PDC can count.
const CheckCase kChecks[] = {
    {"BatteryModeRefused", kMidClassStorageBattery, 0xDA, {0x47}, kMidErrArgument},
    {"BatteryModeAccepted", kMidClassStorageBattery, 0xDA, {0x48}, kMidOk},
    {"BatteryModeLast", kMidClassStorageBattery, 0xDA, {0x49}, kMidOk},
    {"BatteryRunningAbove", kMidClassStorageBattery, 0xCF, {0x4A}, kMidErrArgument},
    {"BatteryAmountZeroRefused", kMidClassStorageBattery, 0xE0, Numbers<int32_t>({0}),
     kMidErrArgument},
    {"BatteryAmountNegative", kMidClassStorageBattery, 0xE0, Numbers<int32_t>({-999999999}),
     kMidOk},
    {"BatteryAmountBelow", kMidClassStorageBattery, 0xE0, Numbers<int32_t>({-1000000000}),
     kMidErrArgument},
    {"BatteryCurrentZeroRefused", kMidClassStorageBattery, 0xE1, Numbers<int16_t>({0}),
     kMidErrArgument},
    {"BatteryPowerZeroAccepted", kMidClassStorageBattery, 0xD3, Numbers<int32_t>({0}), kMidOk},
    {"BatteryPowerUnderflowCode", kMidClassStorageBattery, 0xD3, Numbers<uint32_t>({0x80000000u}),
     kMidUnderflow},
    {"BatteryPowerRangeFirstOver", kMidClassStorageBattery, 0xC8,
     Numbers<uint32_t>({1000000000u, 0xFFFFFFFEu}), kMidOverflow,
     Numbers<uint32_t>({0xFFFFFFFFu, 0xFFFFFFFEu})},
    {"BatteryPowerRangeSecondOver", kMidClassStorageBattery, 0xC8,
     Numbers<uint32_t>({5, 0xFFFFFFFEu}), kMidOverflow, Numbers<uint32_t>({5, 0xFFFFFFFFu})},
    {"BatteryPowerRangeValid", kMidClassStorageBattery, 0xC8, Numbers<uint32_t>({5, 999999999}),
     kMidOk},
    {"BatteryCurrentRangeOver", kMidClassStorageBattery, 0xCA, Numbers<uint16_t>({32767, 1}),
     kMidOverflow, Numbers<uint16_t>({0xFFFF, 1})},
    {"BatteryLimitAbove", kMidClassStorageBattery, 0xA6, {101}, kMidErrArgument},
    {"BatteryResetOnlyZero", kMidClassStorageBattery, 0xD7, {0x01}, kMidErrArgument},
    {"BatteryFallsBackOnSuper", kMidClassStorageBattery, 0x80, {0x32}, kMidErrArgument},
    {"SuperPowerUnderflowCode", kMidClassSuper, 0x84, Numbers<uint16_t>({0xFFFE}), kMidUnderflow},
    {"SuperPowerOverflowCode", kMidClassSuper, 0x84, Numbers<uint16_t>({0xFFFF}), kMidOverflow},
    {"SuperPowerLargest", kMidClassSuper, 0x84, Numbers<uint16_t>({0xFFFD}), kMidOk},
    {"SuperLocationReserved", kMidClassSuper, 0x81, {0x03}, kMidErrArgument},
    {"SuperLocationFree", kMidClassSuper, 0x81, {0x08}, kMidOk},
    {"SuperDateYearZero", kMidClassSuper, 0x98, FromHex("00000101"), kMidErrArgument},
    {"SuperProductionYearZero", kMidClassSuper, 0x8E, FromHex("00000101"), kMidOk},
    {"SuperTimeMinute60", kMidClassSuper, 0x97, {12, 60}, kMidErrArgument},
    {"SuperOperatingTimeUnit", kMidClassSuper, 0x9A, FromHex("4500000001"), kMidErrArgument},
    {"SuperUnlisted", kMidClassSuper, 0x12, {0}, kMidErrArgument},
    {"NodeProfileNoLocation", kMidClassNodeProfile, 0x81, {0x00}, kMidErrArgument},
    {"NodeProfileListOf85", kMidClassNodeProfile, 0xD5, {85}, kMidErrArgument},
    {"NodeProfileListOf84", kMidClassNodeProfile, 0xD5, {84}, kMidOk},
    {"SolarPowerCode", kMidClassSolarPower, 0xE0, Numbers<uint16_t>({0xFFFE}), kMidUnderflow},
    {"SolarLimitAbove", kMidClassSolarPower, 0xE5, {101}, kMidErrArgument},
    {"MeterUnitFour", kMidClassSmartMeter, 0xE1, {0x04}, kMidOk},
    {"MeterUnitFive", kMidClassSmartMeter, 0xE1, {0x05}, kMidErrArgument},
    {"MeterUnitTen", kMidClassSmartMeter, 0xE1, {0x0A}, kMidOk},
    {"MeterUnitThirteen", kMidClassSmartMeter, 0xE1, {0x0D}, kMidOk},
    {"MeterUnitFourteen", kMidClassSmartMeter, 0xE1, {0x0E}, kMidErrArgument},
    {"MeterPowerOverflowCode", kMidClassSmartMeter, 0xE7, Numbers<uint32_t>({0x7FFFFFFFu}),
     kMidOverflow},
    {"MeterPowerUnderflowCode", kMidClassSmartMeter, 0xE7, Numbers<uint32_t>({0x80000000u}),
     kMidUnderflow},
    {"MeterPowerValueOfItsOwn", kMidClassSmartMeter, 0xE7, Numbers<uint32_t>({0x7FFFFFFEu}),
     kMidOk},
    {"MeterPowerLargest", kMidClassSmartMeter, 0xE7, Numbers<int32_t>({2147483645}), kMidOk},
    {"MeterPowerSmallest", kMidClassSmartMeter, 0xE7, Numbers<int32_t>({-2147483647}), kMidOk},
    {"MeterAmountNoData", kMidClassSmartMeter, 0xE0, Numbers<uint32_t>({0xFFFFFFFEu}), kMidOk},
    {"MeterAmountAbove", kMidClassSmartMeter, 0xE0, Numbers<uint32_t>({100000000}),
     kMidErrArgument},
    {"MeterFixedTimeValid", kMidClassSmartMeter, 0xEA,
     Concat({FromHex("07e8021d173b00"), Numbers<uint32_t>({12345})}), kMidOk},
    {"MeterFixedTimeYearZero", kMidClassSmartMeter, 0xEA,
     Concat({FromHex("0000021d173b00"), Numbers<uint32_t>({12345})}), kMidErrArgument},
    {"MeterHistory2Unset", kMidClassSmartMeter, 0xEC,
     Concat({FromHex("ffffffffffff 01"), Numbers<uint32_t>({1, 0xFFFFFFFEu})}), kMidOk},
    {"MeterHistory2MinuteFifteen", kMidClassSmartMeter, 0xEC,
     Concat({FromHex("07e8021d170f 01"), Numbers<uint32_t>({1, 2})}), kMidErrArgument},
    {"MeterHistory2NoSegments", kMidClassSmartMeter, 0xEC, FromHex("07e8021d171e 00"),
     kMidErrArgument},
    {"MeterHistory2DayUnset", kMidClassSmartMeter, 0xED, FromHex("ffffffffffff 00"), kMidOk},
    {"MeterHistory2DaySegments", kMidClassSmartMeter, 0xED, FromHex("07e8021d1700 0d"),
     kMidErrArgument},
    {"ControllerDateUnknown", kMidClassController, 0xC9, FromHex("ffffffff"), kMidOk},
    {"ControllerMonthZeroDayFive", kMidClassController, 0xC9, FromHex("07e80005"), kMidErrArgument},
    {"ControllerYearOnly", kMidClassController, 0xC9, FromHex("07e80000"), kMidOk},
    {"ControllerMonthThirteen", kMidClassController, 0xC9, FromHex("07e80d01"), kMidErrArgument},
    {"ControllerYearZero", kMidClassController, 0xC9, FromHex("00000101"), kMidErrArgument},
    {"ControllerIndexZero", kMidClassController, 0xC2, Numbers<uint16_t>({0}), kMidErrArgument},
    {"ControllerConnectedUnknown", kMidClassController, 0xC6, {0xFF}, kMidOk},
    {"ControllerLocationReserved", kMidClassController, 0xCC, {0x07}, kMidErrArgument},
    {"ControllerFallsBackOnSuper", kMidClassController, 0x84, Numbers<uint16_t>({0xFFFF}),
     kMidOverflow},
    {"GenericClassUsesSuper", 0x013100, 0x80, {0x31}, kMidOk},
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, JudgesTheValue) {
  const CheckCase& c = GetParam();
  Bytes value(c.value);
  // The check is told no length, so it gets a full-size buffer. A short row such as the 7-byte
  // meter history is followed by zeros instead of foreign memory.
  value.resize(kMidEdtSize, 0);
  EXPECT_EQ(ClassOf(c.class_code).check(c.epc, value.data(), 0), c.status);
  // A row without a replacement must come back unchanged, also when it is refused. Just the bytes
  // of the row are compared, not the zeros behind them.
  const Bytes& after = c.after.empty() ? c.value : c.after;
  EXPECT_EQ(Hex(Bytes(value.begin(), value.begin() + after.size())), Hex(after));
}

INSTANTIATE_TEST_SUITE_P(Vectors, CheckTest, ::testing::ValuesIn(kChecks), [](const auto& info) {
  return test::CaseName(info.index, {info.param.name});
});

// Follows one change count through a series of sets: it grows when an announced property gets a
// value that differs from the stored one. The first set already counts, since the zeroed record
// differs from 0x48.
TEST(ClassStoreTest, BatteryModeChangeIsMarkedOnce) {
  Object battery(kMidClassStorageBattery, sizeof(MidStorageBatteryStore));
  ASSERT_EQ(battery.Set(0xDA, {0x48}), kMidOk);
  EXPECT_EQ(battery.info.change_count, 1);
  // The map is indexed by the low half of the EPC and holds one bit for each high half from 8 up:
  // 0xDA is row 0x0A, bit 0xD - 8 = 5, mask 0x20.
  EXPECT_NE(battery.info.change_map[0x0A] & (1 << (0xD - 8)), 0);
  ASSERT_EQ(battery.Set(0xDA, {0x48}), kMidOk);  // the same value again
  EXPECT_EQ(battery.info.change_count, 1);
  ASSERT_EQ(battery.Set(0xDA, {0x42}), kMidOk);
  EXPECT_EQ(battery.info.change_count, 2);
  ASSERT_EQ(battery.Set(0xA6, {50}), kMidOk);  // not announced
  ASSERT_EQ(battery.Set(0x87, {50}), kMidOk);  // super class, not announced
  EXPECT_EQ(battery.info.change_count, 2);
  ASSERT_EQ(battery.Set(0x80, {0x31}), kMidOk);  // super class, announced
  EXPECT_EQ(battery.info.change_count, 3);
  EXPECT_EQ(battery.Get(0xDA), "42");
}

TEST(ClassStoreTest, MeterHistoryIsStoredOnlyWithItsExactLength) {
  Object meter(kMidClassSmartMeter, sizeof(MidSmartMeterStore));
  Bytes value = FromHex("07e8021d171e 02");
  // Two segments need 7 + 2 * 8 = 23 bytes, which is the one length that count allows.
  value.resize(23, 0x11);
  ASSERT_EQ(meter.Set(0xEC, value), kMidOk);
  EXPECT_EQ(meter.Get(0xEC), Hex(value));
  // One byte too many is refused whole, and the read afterwards shows that the earlier value was
  // not touched.
  Bytes longer(value);
  longer.push_back(0x22);
  EXPECT_EQ(meter.Set(0xEC, longer), kMidErrArgument);
  EXPECT_EQ(meter.Get(0xEC), Hex(value));
  Bytes tooMany = FromHex("07e8021d171e 0d");
  // The length agrees with the count, 13 * 8 + 7 = 111, so the refusal comes from the 13 segments
  // and not from a mismatch. The 3-byte value after it ends before the count byte at index 6.
  tooMany.resize(13 * 8 + 7, 0);
  EXPECT_EQ(meter.Set(0xEC, tooMany), kMidErrArgument);
  EXPECT_EQ(meter.Set(0xEC, FromHex("07e802")), kMidErrArgument);
}

// The first byte decides how long the value must be: 0x01 asks for 17 bytes, 0x41 for one. Other
// lengths give kMidErrSize and leave the stored value alone.
TEST(ClassStoreTest, InstallationLocationLengthFollowsItsFirstByte) {
  Object controller(kMidClassController, sizeof(MidControllerStore));
  Bytes full = FromHex("01");
  full.resize(17, 0x33);
  ASSERT_EQ(controller.Set(0x81, full), kMidOk);
  EXPECT_EQ(controller.Get(0x81), Hex(full));
  EXPECT_EQ(controller.info.change_count, 1);
  // A change in the last byte is a change.
  full[16] = 0x34;
  ASSERT_EQ(controller.Set(0x81, full), kMidOk);
  EXPECT_EQ(controller.info.change_count, 2);
  // The one-byte form replaces a 17-byte one, and the read must not bring back the 16 bytes that
  // followed before.
  ASSERT_EQ(controller.Set(0x81, {0x41}), kMidOk);
  EXPECT_EQ(controller.Get(0x81), "41");
  EXPECT_EQ(controller.Set(0x81, {0x41, 0x00}), kMidErrSize);
  EXPECT_EQ(controller.Set(0x81, {0x01}), kMidErrSize);
  EXPECT_EQ(controller.Set(0x81, {}), kMidErrSize);
  EXPECT_EQ(controller.Get(0x81), "41");
}

// With a first byte other than 0xFE, 17 bytes are accepted but just the first 9 are given back.
// With 0xFE the whole number is kept.
TEST(ClassStoreTest, IdentificationNumberShortFormWithoutItsMark) {
  Object controller(kMidClassController, sizeof(MidControllerStore));
  Bytes id(17, 0x07);
  ASSERT_EQ(controller.Set(0x83, id), kMidOk);
  EXPECT_EQ(controller.Get(0x83), Hex(Bytes(9, 0x07)));
  id[0] = 0xFE;
  ASSERT_EQ(controller.Set(0x83, id), kMidOk);
  EXPECT_EQ(controller.Get(0x83), Hex(id));
  // The node profile's is always 17 bytes.
  Object profile(kMidClassNodeProfile, sizeof(MidNodeProfileStore));
  id[0] = 0x00;
  ASSERT_EQ(profile.Set(0x83, id), kMidOk);
  EXPECT_EQ(profile.Get(0x83), Hex(id));
}

// A property the node profile does not list fails with status 4 and a length of 0, where another
// class would go on to the super class.
TEST(ClassStoreTest, NodeProfileHasNoSuperClass) {
  Object profile(kMidClassNodeProfile, sizeof(MidNodeProfileStore));
  int status = 0;
  EXPECT_EQ(profile.Get(0x81, &status), "status 4 length 0");
  EXPECT_EQ(profile.Set(0x81, {0x00}), kMidErrArgument);
  // Its lists keep their lengths.
  ASSERT_EQ(profile.Set(0xD6, FromHex("0105ff01")), kMidOk);
  EXPECT_EQ(profile.Get(0xD6), "0105ff01");
  ASSERT_EQ(profile.Set(0xD5, FromHex("0105ff01")), kMidOk);
  // Both lists were stored, but the count is 1, so one of the two is not an announced property.
  EXPECT_EQ(profile.info.change_count, 1);
}

// For this variable text, too long a value is reported as kMidOk and dropped, so a caller cannot
// tell from the status that nothing was stored. Fixed fields behave differently, as the last step
// shows.
TEST(ClassStoreTest, ControllerTextTooLongIsPassedOver) {
  Object controller(kMidClassController, sizeof(MidControllerStore));
  EXPECT_EQ(controller.Get(0xC5), "");  // never set: empty
  EXPECT_EQ(controller.Set(0xC5, Bytes(65, 'x')), kMidOk);
  EXPECT_EQ(controller.Get(0xC5), "");
  ASSERT_EQ(controller.Set(0xC5, {'a', 'b'}), kMidOk);
  EXPECT_EQ(controller.Get(0xC5), "6162");
  // A fixed field longer than its size is refused.
  EXPECT_EQ(controller.Set(0xC1, {1, 2, 3}), kMidErrArgument);
}

// 0x013100 has no property table of its own here, so a record of MidSuperStore is enough. 0xE0
// lies outside the super class's properties and fails for get and set alike.
TEST(ClassStoreTest, GenericClassPassesToTheSuperClass) {
  Object sensor(0x013100, sizeof(MidSuperStore));
  ASSERT_EQ(sensor.Set(0x80, {0x30}), kMidOk);
  EXPECT_EQ(sensor.Get(0x80), "30");
  EXPECT_EQ(sensor.Set(0x81, {0x01}), kMidErrArgument);  // 4, not the super class's 11
  EXPECT_EQ(sensor.Get(0xE0), "status 4 length 0");
  EXPECT_EQ(sensor.Set(0xE0, {0x01}), kMidErrArgument);
}

// Calls the battery's functions directly, with one argument wrong at a time, so each refusal can
// be put down to that argument.
TEST(ClassStoreTest, HandlersRefuseMissingArguments) {
  Object battery(kMidClassStorageBattery, sizeof(MidStorageBatteryStore));
  uint8_t value[kMidEdtSize] = {};
  int length = 0;
  EXPECT_EQ(MidStorageBatteryGet(nullptr, 0xDA, &length, value, 0), kMidErrArgument);
  EXPECT_EQ(MidStorageBatteryGet(&battery.info, 0xDA, nullptr, value, 0), kMidErrArgument);
  EXPECT_EQ(MidStorageBatteryGet(&battery.info, 0xDA, &length, nullptr, 0), kMidErrArgument);
  EXPECT_EQ(MidStorageBatterySet(&battery.info, 0xDA, 1, nullptr, 0), kMidErrArgument);
  EXPECT_EQ(MidStorageBatterySet(&battery.info, 0xDA, -1, value, 0), kMidErrArgument);
  EXPECT_EQ(MidStorageBatteryCheck(0xDA, nullptr, 0), kMidErrArgument);
  // Value-initialised, so its store pointer is null and set has no record to write to.
  MidObjInfo noStore{};
  EXPECT_EQ(MidStorageBatterySet(&noStore, 0xDA, 1, value, 0), kMidErrArgument);
}

TEST(ValueCheckTest, RangeTestByType) {
  uint8_t value[4];
  // Writes the number in host byte order, the form the range test reads. Only the first two bytes
  // of the buffer are filled, so 16-bit types must be tested after it.
  const auto put16 = [&](uint16_t n) { std::memcpy(value, &n, 2); };
  put16(5);
  EXPECT_EQ(MidCheckRange(value, 0x13, 0, 10, 0), kMidErrArgument);
  EXPECT_EQ(MidCheckRange(nullptr, kMidTypeU16, 0, 10, 0), kMidErrArgument);
  EXPECT_EQ(MidCheckRange(value, kMidTypeU16, 6, 10, 0), kMidErrArgument);
  // With the flag a value out of range is not refused but replaced by the type's code: 5 is below
  // 6 and becomes 0xFFFE. Signed 16-bit values get 0x7FFF above the range and 0x8000 below it.
  // Each case sets the value again, because the call before may have rewritten it.
  EXPECT_EQ(MidCheckRange(value, kMidTypeU16, 6, 10, kMidAllowUnderflow), kMidUnderflow);
  EXPECT_EQ(MidHostU16(value), 0xFFFE);
  put16(0x7000);
  EXPECT_EQ(MidCheckRange(value, kMidTypeS16, -5, 5, kMidAllowOverflow), kMidOverflow);
  EXPECT_EQ(MidHostU16(value), 0x7FFF);
  put16(0xFFF0);  // -16
  EXPECT_EQ(MidCheckRange(value, kMidTypeS16, -5, 5, kMidAllowUnderflow), kMidUnderflow);
  EXPECT_EQ(MidHostU16(value), 0x8000);
  value[0] = 0xFF;
  EXPECT_EQ(MidCheckRange(value, kMidTypeU8, 0, 100, kMidAllowOverflow), kMidOverflow);
  // The plain range test knows no codes: 0xFE is simply 254, above 100, and turns into 0xFF. The
  // coded variant further down reads the same byte as the underflow code and leaves it in place.
  value[0] = 0xFE;
  EXPECT_EQ(MidCheckRange(value, kMidTypeU8, 0, 100, kMidAllowOverflow), kMidOverflow);
  EXPECT_EQ(value[0], 0xFF);
  value[0] = 0xFE;
  EXPECT_EQ(MidCheckRangeCoded(value, kMidTypeU8, 0, 100), kMidUnderflow);
  EXPECT_EQ(value[0], 0xFE);
}

// The seven bytes are a year of two bytes, high byte first, then month, day, hour, minute and
// second. 07e8 021d 173b3b is 2024-02-29 23:59:59. The refused values each break one field: year
// 10000 (2710), month 13, day 0, hour 24 (18), minute 60 (3c) and second 60.
TEST(ValueCheckTest, DateTime) {
  EXPECT_EQ(MidCheckDateTime(FromHex("07e8021d173b3b").data()), kMidOk);
  EXPECT_EQ(MidCheckDateTime(FromHex("270f0c1f000000").data()), kMidOk);  // 9999-12-31
  EXPECT_EQ(MidCheckDateTime(FromHex("27100101000000").data()), kMidErrArgument);
  EXPECT_EQ(MidCheckDateTime(FromHex("07e80d01000000").data()), kMidErrArgument);
  EXPECT_EQ(MidCheckDateTime(FromHex("07e80100000000").data()), kMidErrArgument);
  EXPECT_EQ(MidCheckDateTime(FromHex("07e80101180000").data()), kMidErrArgument);
  EXPECT_EQ(MidCheckDateTime(FromHex("07e801010f3c00").data()), kMidErrArgument);
  EXPECT_EQ(MidCheckDateTime(FromHex("07e801010f003c").data()), kMidErrArgument);
  EXPECT_EQ(MidCheckDateTime(nullptr), kMidErrArgument);
}

}  // namespace
}  // namespace velk
