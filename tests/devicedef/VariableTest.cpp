// The typed variables: reading values from reply bytes, measuring them into the controller,
// comparing, bit tests, request encoding, decoding and error evaluation.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/InternedText.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/RecordingController.h"
#include "devicedef/VariableBitfield.h"
#include "devicedef/VariableFloat.h"
#include "devicedef/VariableHexbinary.h"
#include "devicedef/VariableInt16.h"
#include "devicedef/VariableInt32.h"
#include "devicedef/VariableTestSupport.h"

namespace velk {
namespace {

using test::Attributes;
using test::Bytes;
using test::MakeVariable;
using test::RecordingController;

// GoogleTest allows just letters, digits and underscores in parameter names, so everything else
// becomes an underscore. Two names that differ in nothing but such characters would collide.
std::string CaseName(std::string name) {
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// ---- Measure ----

struct MeasureCase {
  const char* name;
  Attributes attributes;
  std::vector<uint8_t> data;
  // Register address of the first byte in data. A field at Address 0x11 with base 0x10 starts at
  // byte (0x11 - 0x10) * 2 = 2.
  int32_t base;
  // Null leaves the text value untouched, while an empty string sets it to empty; string_empty
  // relies on the second.
  const char* text_value;
  // When false, no call may reach the controller, and value and scale are ignored.
  bool delivered;
  double value;
  int32_t scale;
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class MeasureTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureTest, DeliversTheValue) {
  const MeasureCase& c = GetParam();
  VariablePtr v = MakeVariable(c.attributes);
  ASSERT_NE(v, nullptr);
  // The text types take their value from here and not from the reply, so their cases pass no
  // bytes.
  if (c.text_value != nullptr) v->SetTextValue(c.text_value);
  RecordingController controller;
  // Everything is observed through the controller, as Measure gives no result of its own to check.
  v->Measure(controller, c.data.data(), static_cast<int32_t>(c.data.size()), c.base);
  if (!c.delivered) {
    EXPECT_TRUE(controller.values.empty());
    return;
  }
  ASSERT_EQ(controller.values.size(), 1u);
  // 0xFF38 is 65336 unsigned and 65336 - 65536 = -200 signed. VariableOffset is subtracted, so an
  // offset of 10 gives -210 and 65326.
  EXPECT_DOUBLE_EQ(controller.values[0].value, c.value);
  // Integers pass their ScaleFactor on as the scale. Floats are delivered at scale 3 with the
  // factor already worked in: 0x41200000 is 10.0, so factor 0 gives 10000, factor 1 gives 1000 and
  // factor -1 gives 100000.
  EXPECT_EQ(controller.values[0].scale, c.scale);
  // The id and name checked here are the ones A puts into every case of the table.
  EXPECT_EQ(controller.values[0].id, "101");
  EXPECT_EQ(controller.values[0].name, "V");
}

// Supplies the name and id that the parameterized measure test expects. The extra attributes are
// appended after these three.
Attributes A(const char* type, Attributes more = {}) {
  Attributes a = {{"Type", type}, {"Name", "V"}, {"MeasurementId", "101"}};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A mask may be hex or decimal: 0x1234 & 255 = 52. One that does not parse is ignored, whereas a
// minvalue that does not parse blocks delivery. The range includes both bounds. Measuring char
// takes the low byte of its register. The S types hold the low word first, so words 1 and 2 give 2
// * 65536 + 1 = 131073. FFFF is -1 for hexBinary2 but 65535 for hexBinary3.
const MeasureCase kMeasureCases[] = {
    {"int16_negative", A("int16"), Bytes({0xFF, 0x38}), 0, nullptr, true, -200, 0},
    {"uint16_unsigned", A("uint16"), Bytes({0xFF, 0x38}), 0, nullptr, true, 65336, 0},
    {"schedule_is_uint16", A("schedule"), Bytes({0xFF, 0x38}), 0, nullptr, true, 65336, 0},
    {"int16_offset", A("int16", {{"VariableOffset", "10"}}), Bytes({0xFF, 0x38}), 0, nullptr, true,
     -210, 0},
    {"uint16_offset", A("uint16", {{"VariableOffset", "10"}}), Bytes({0xFF, 0x38}), 0, nullptr,
     true, 65326, 0},
    {"int16_hex_mask", A("int16", {{"bitmask", "0x00FF"}}), Bytes({0x12, 0x34}), 0, nullptr, true,
     52, 0},
    {"int16_decimal_mask", A("int16", {{"bitmask", "255"}}), Bytes({0x12, 0x34}), 0, nullptr, true,
     52, 0},
    {"int16_bad_mask_ignored", A("int16", {{"bitmask", "x1"}}), Bytes({0x12, 0x34}), 0, nullptr,
     true, 0x1234, 0},
    {"int16_second_register", A("int16", {{"Address", "0x11"}, {"ScaleFactor", "1"}}),
     Bytes({0, 1, 0, 7}), 0x10, nullptr, true, 7, 1},
    {"char_low_byte", A("char", {{"Address", "5"}}), Bytes({0x00, 0x2A}), 5, nullptr, true, 42, 0},
    {"char_mask", A("char", {{"Address", "5"}, {"bitmask", "0x0F"}}), Bytes({0x00, 0x2A}), 5,
     nullptr, true, 0x0A, 0},
    {"char_before_base", A("char", {{"Address", "0x0010"}}), Bytes({0x00, 0x2A}), 0x11, nullptr,
     false, 0, 0},
    {"int32", A("int32"), Bytes({0x00, 0x01, 0x00, 0x02}), 0, nullptr, true, 65538, 0},
    {"int32S_low_word_first", A("int32S"), Bytes({0x00, 0x01, 0x00, 0x02}), 0, nullptr, true,
     131073, 0},
    {"int32_negative", A("int32"), Bytes({0xFF, 0xFF, 0xFF, 0xFE}), 0, nullptr, true, -2, 0},
    {"uint32_max", A("uint32"), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, nullptr, true, 4294967295.0, 0},
    {"uint32S", A("uint32S"), Bytes({0x00, 0x01, 0x80, 0x00}), 0, nullptr, true, 0x80000001u, 0},
    {"int32_mask", A("int32", {{"bitmask", "0xFFFF"}}), Bytes({0x12, 0x34, 0x56, 0x78}), 0, nullptr,
     true, 0x5678, 0},
    {"int64", A("int64"), Bytes({0, 0, 0, 0, 0x80, 0, 0, 0}), 0, nullptr, true, 2147483648.0, 0},
    {"uint64_upper_mask", A("uint64", {{"bitmask", "0xFFFFFFFF00000000"}}),
     Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 0, nullptr, true,
     static_cast<double>(0x1122334400000000ULL), 0},
    {"uint24_measures_nothing", A("uint24"), Bytes({0x12, 0x34, 0x56}), 0, nullptr, false, 0, 0},
    {"float_scale1", A("float", {{"ScaleFactor", "1"}}), Bytes({0x41, 0x20, 0, 0}), 0, nullptr,
     true, 1000, 3},
    {"float_scale0", A("float"), Bytes({0x41, 0x20, 0, 0}), 0, nullptr, true, 10000, 3},
    {"float_negative_scale", A("float", {{"ScaleFactor", "-1"}}), Bytes({0x41, 0x20, 0, 0}), 0,
     nullptr, true, 100000, 3},
    {"string_unit_suffix", A("string", {{"Number", "3"}}), {}, 0, "12.5kWh", true, 12.5, 0},
    {"string_empty", A("string", {{"Number", "3"}}), {}, 0, "", false, 0, 0},
    {"string_not_number", A("string", {{"Number", "3"}}), {}, 0, "abc", false, 0, 0},
    {"hexBinary_FF", A("hexBinary"), {}, 0, "FF", true, 255, 0},
    {"hexBinary2_FF", A("hexBinary2"), {}, 0, "FF", true, 255, 0},
    {"hexBinary2_FFFF", A("hexBinary2"), {}, 0, "FFFF", true, -1, 0},
    {"hexBinary3_FFFF", A("hexBinary3"), {}, 0, "FFFF", true, 65535, 0},
    {"hexBinary4_mask", A("hexBinary4", {{"bitmask", "0xF0"}}), {}, 0, "FFFF", true, 0xF0, 0},
    {"hexBinary_not_hex", A("hexBinary"), {}, 0, "ZZ", false, 0, 0},
    {"bitfield16_measures_nothing", A("bitfield16"), Bytes({0x80, 0x01}), 0, nullptr, false, 0, 0},
    {"range_low_bound",
     A("string", {{"minvalue", "0"}, {"maxvalue", "100"}}),
     {},
     0,
     "0",
     true,
     0,
     0},
    {"range_high_bound",
     A("string", {{"minvalue", "0"}, {"maxvalue", "100"}}),
     {},
     0,
     "100",
     true,
     100,
     0},
    {"range_below",
     A("string", {{"minvalue", "0"}, {"maxvalue", "100"}}),
     {},
     0,
     "-0.5",
     false,
     0,
     0},
    {"range_above",
     A("string", {{"minvalue", "0"}, {"maxvalue", "100"}}),
     {},
     0,
     "100.5",
     false,
     0,
     0},
    {"range_bound_not_number", A("int16", {{"minvalue", "low"}}), Bytes({0, 5}), 0, nullptr, false,
     0, 0},
};

INSTANTIATE_TEST_SUITE_P(Types, MeasureTest, ::testing::ValuesIn(kMeasureCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// The ratio multiplies the value on its way out, 21 * 2 = 42, and branch number 3 becomes the
// two-digit text 03. Unit and memory arrive as they were given.
TEST(MeasureTest, PowerRatioAndBranchReachTheSink) {
  VariablePtr v = MakeVariable(A("int16", {{"Unit", "kW"}, {"Memory", "1"}}));
  v->SetBranchNumber(3);
  RecordingController controller;
  controller.power_ratio = 2.0;
  const auto data = Bytes({0, 21});
  v->Measure(controller, data.data(), 2, 0);
  ASSERT_EQ(controller.values.size(), 1u);
  EXPECT_EQ(controller.values[0].branch, "03");
  EXPECT_EQ(controller.values[0].unit, "kW");
  EXPECT_EQ(controller.values[0].memory, "1");
  EXPECT_DOUBLE_EQ(controller.values[0].value, 42);
}

// What a reply reads of the properties is read when they are set: a later change counts, and a
// copy reads its own.
TEST(MeasureTest, PropertiesSetLaterAreRead) {
  VariablePtr v = MakeVariable(A("uint16", {{"bitmask", "0x00FF"}}));
  const auto data = Bytes({0x12, 0x34});
  const auto measure = [&data](Variableinformation& variable) {
    RecordingController controller;
    variable.Measure(controller, data.data(), 2, 0);
    // A result of -1 stands for nothing delivered. A uint16 without an offset cannot produce it,
    // so it cannot be mistaken for a reading.
    return controller.values.empty() ? -1.0 : controller.values[0].value;
  };
  EXPECT_DOUBLE_EQ(measure(*v), 0x34);
  v->SetProperty("bitmask", "0x0F00");
  // 0x1234 & 0x0F00 = 0x0200, which is 512. The limits set below are all judged against this
  // masked value.
  EXPECT_DOUBLE_EQ(measure(*v), 0x0200);
  v->SetProperty("maxvalue", "not a number");
  // A bound that is not a number stops the value altogether; it does not count as an absent bound.
  EXPECT_DOUBLE_EQ(measure(*v), -1.0);
  v->SetProperty("maxvalue", "100");
  EXPECT_DOUBLE_EQ(measure(*v), -1.0);
  v->SetProperty("maxvalue", "1000");
  EXPECT_DOUBLE_EQ(measure(*v), 0x0200);
  v->SetProperty("minvalue", "600");
  // 512 lies within the maximum of 1000 but under the new minimum of 600, so both bounds apply
  // together.
  EXPECT_DOUBLE_EQ(measure(*v), -1.0);
  EXPECT_FALSE(v->IsDefaultValueNone());
  v->SetProperty("DefaultValue", "NONE");
  // The word is matched without regard to case: NONE works here and None in AccessorsAndRoles.
  EXPECT_TRUE(v->IsDefaultValueNone());

  // Works on a copy of the table, so the erasures do not touch the original variable.
  PropertyTable table = v->GetProperties();
  table.erase("minvalue");
  table.erase("maxvalue");
  table.erase("DefaultValue");
  VariablePtr copy = v->CloneShared();
  // A clone starts with an empty property table, so the properties have to be handed over. The
  // bitmask is still among them, which is why the copy reads 0x0200 again.
  copy->SetProperties(table);
  EXPECT_DOUBLE_EQ(measure(*copy), 0x0200);
  EXPECT_FALSE(copy->IsDefaultValueNone());
  // The original keeps its NONE, which shows that the two do not share one table.
  EXPECT_TRUE(v->IsDefaultValueNone());
}

// The id and branch a value is delivered with are the process's one copy of each text, so a
// receiver may tell them apart by address; a new id is interned as well.
TEST(MeasureTest, IdAndBranchAreDeliveredInterned) {
  struct AddressController : RecordingController {
    // Keeps the addresses of the arguments beyond the call. That works because interned texts stay
    // in place; with a temporary string the pointers would dangle.
    void SetMeasurementValue(const std::string& branch, const std::string& id, int32_t, double,
                             const std::string&, const std::string&, const std::string&) override {
      branch_text = &branch;
      id_text = &id;
    }
    const std::string* branch_text = nullptr;
    const std::string* id_text = nullptr;
  };
  // An integer and a float are both run, as their values are scaled differently before delivery.
  for (const char* type : {"uint16", "float"}) {
    SCOPED_TRACE(type);
    VariablePtr v = MakeVariable(A(type));
    v->SetBranchNumber(2);
    AddressController controller;
    const auto data = Bytes({0x3F, 0x80, 0x00, 0x00});
    v->Measure(controller, data.data(), 4, 0);
    // Compares addresses and not contents, so an equal text held in another string would fail.
    EXPECT_EQ(controller.id_text, &InternedText::Of("101"));
    EXPECT_EQ(controller.branch_text, &InternedText::Of("02"));
    // The id changes between two measurements of the same variable, so an address remembered from
    // the first one would show up here.
    v->SetMeasurementId("114202");
    v->Measure(controller, data.data(), 4, 0);
    EXPECT_EQ(controller.id_text, &InternedText::Of("114202"));
    EXPECT_EQ(v->GetInternedMeasurementId(), "114202");
  }
}

// ---- Decode ----

struct DecodeCase {
  const char* name;
  Attributes attributes;
  std::vector<uint8_t> data;
  // Counted in registers for the integer types from int16 upwards, but in bytes for char and the
  // hexBinary types.
  int32_t base;
  int64_t value;
  // 0 means success, -1 an address before the base, -2 a block that ends too early and -3 a
  // character that is not a digit.
  int32_t error;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReadsRawValueOrError) {
  const DecodeCase& c = GetParam();
  VariablePtr v = MakeVariable(c.attributes);
  ASSERT_NE(v, nullptr);
  int32_t error = 0;
  // The returned 0 is ambiguous, since it is a valid reading as well as the result of a failure;
  // the error code tells them apart.
  EXPECT_EQ(v->Decode(c.data.data(), static_cast<int32_t>(c.data.size()), c.base, &error), c.value);
  EXPECT_EQ(error, c.error);
}

// Decode differs from Measure in places. A char at address 6 with base 5 reads byte 1, and at
// address 5 it reads byte 0, not the low byte of the register. uint24 decodes 0x123456 = 1193046
// though it measures nothing. Float and bitfield return 0 without an error. An int16 at address 3
// starts at byte 6 and needs 8 bytes, so 7 give -2. The hexBinary types read decimal digits from
// the bytes: 7 works, A does not.
const DecodeCase kDecodeCases[] = {
    {"char_reads_first_byte", A("char", {{"Address", "5"}}), Bytes({0x00, 0x2A}), 5, 0, 0},
    {"char_byte_offset", A("char", {{"Address", "6"}}), Bytes({0x00, 0x2A}), 5, 0x2A, 0},
    {"char_before_base", A("char", {{"Address", "0x0010"}}), Bytes({1, 2}), 0x11, 0, -1},
    {"int16_short_block", A("int16", {{"Address", "3"}}), Bytes({0, 0, 0, 0, 0, 0, 9}), 0, 0, -2},
    {"int16_sign", A("int16"), Bytes({0xFF, 0x38}), 0, -200, 0},
    {"uint16", A("uint16"), Bytes({0xFF, 0x38}), 0, 65336, 0},
    {"uint24", A("uint24"), Bytes({0x12, 0x34, 0x56}), 0, 1193046, 0},
    {"int32S", A("int32S"), Bytes({0x00, 0x01, 0x00, 0x02}), 0, 131073, 0},
    {"uint32", A("uint32"), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, 4294967295LL, 0},
    {"int64", A("int64"), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), 0, -2, 0},
    {"hexBinary_digit", A("hexBinary"), Bytes({'7'}), 0, 7, 0},
    {"hexBinary_letter", A("hexBinary"), Bytes({'A'}), 0, 0, -3},
    {"hexBinary3_number", A("hexBinary3", {{"Address", "1"}}), Bytes({'x', '1', '2', '3'}), 0, 123,
     0},
    {"hexBinary2_short", A("hexBinary2", {{"Address", "1"}}), Bytes({'1', '2'}), 0, 0, -2},
    {"float_decodes_zero", A("float"), Bytes({0x41, 0x20, 0, 0}), 0, 0, 0},
    {"bitfield_decodes_zero", A("bitfield16"), Bytes({0x80, 0x01}), 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Types, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// ---- Encode ----

enum class EncodeKind { kText, kInt, kUInt };

struct EncodeCase {
  const char* name;
  const char* type;
  EncodeKind kind;
  std::string text;
  // Wide enough for the unsigned cases above the int32 range; the test narrows it to the argument
  // type of the method.
  int64_t number;
  // Size of the whole buffer, including the bytes before the offset. A two-byte field at offset 1
  // therefore does not fit into a room of 2.
  int32_t room;
  int32_t offset;
  std::vector<uint8_t> expected;  // bytes written at the offset; empty: nothing
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheField) {
  const EncodeCase& c = GetParam();
  VariablePtr v = MakeVariable(A(c.type));
  ASSERT_NE(v, nullptr);
  // The fill value makes stray writes visible: any byte outside the expected field must still be
  // 0xEE afterwards.
  std::vector<uint8_t> buffer(static_cast<size_t>(c.room), 0xEE);
  int32_t written = 0;
  switch (c.kind) {
    case EncodeKind::kText:
      written = v->EncodeText(c.text, buffer.data(), c.room, c.offset);
      break;
    case EncodeKind::kInt:
      written = v->EncodeInt(static_cast<int32_t>(c.number), buffer.data(), c.room, c.offset);
      break;
    case EncodeKind::kUInt:
      written = v->EncodeUInt(static_cast<uint32_t>(c.number), buffer.data(), c.room, c.offset);
      break;
  }
  // The return value is the number of bytes written, and 0 is how a refused value is reported.
  EXPECT_EQ(written, static_cast<int32_t>(c.expected.size()));
  for (size_t i = 0; i < buffer.size(); ++i) {
    const size_t at = static_cast<size_t>(c.offset);
    // With an empty expectation no index falls inside the field, so a refused value must leave the
    // entire buffer untouched.
    const uint8_t want = (i >= at && i < at + c.expected.size()) ? c.expected[i - at] : 0xEE;
    EXPECT_EQ(buffer[i], want) << "byte " << i;
  }
}

// int16 refuses trailing text, while char takes the 42 of 42abc. A char keeps the low byte, so
// 0x141 becomes 0x41. uint32 accepts what fits an int32: -1 sets all bits, but 4294967295 writes
// nothing, even as a number. hexBinary2 and hexBinary4 text must fill the field exactly, with 2
// and 6 characters. hexBinary3 pads the number 7 to 007, whereas hexBinary4 writes nothing for it.
// int32S puts the low word first, so 131073 becomes 0, 1, 0, 2.
const EncodeCase kEncodeCases[] = {
    {"int16_text", "int16", EncodeKind::kText, "-200", 0, 4, 1, Bytes({0xFF, 0x38})},
    {"int16_text_hex", "int16", EncodeKind::kText, "0x1234", 0, 2, 0, Bytes({0x12, 0x34})},
    {"int16_text_trailing", "int16", EncodeKind::kText, "12a", 0, 2, 0, {}},
    {"int16_no_room", "int16", EncodeKind::kText, "1", 0, 2, 1, {}},
    {"int16_int_direct", "int16", EncodeKind::kInt, "", -2, 2, 0, Bytes({0xFF, 0xFE})},
    {"uint16_uint_direct", "uint16", EncodeKind::kUInt, "", 65535, 2, 0, Bytes({0xFF, 0xFF})},
    {"char_text_trailing_allowed", "char", EncodeKind::kText, "42abc", 0, 1, 0, Bytes({0x2A})},
    {"char_int", "char", EncodeKind::kInt, "", 0x141, 1, 0, Bytes({0x41})},
    {"uint24_text", "uint24", EncodeKind::kText, "1193046", 0, 3, 0, Bytes({0x12, 0x34, 0x56})},
    {"int32_int_via_text", "int32", EncodeKind::kInt, "", 65538, 4, 0, Bytes({0, 1, 0, 2})},
    {"int32S_text", "int32S", EncodeKind::kText, "131073", 0, 4, 0, Bytes({0, 1, 0, 2})},
    {"uint32_minus_one", "uint32", EncodeKind::kText, "-1", 0, 4, 0,
     Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    {"uint32_above_int32", "uint32", EncodeKind::kText, "4294967295", 0, 4, 0, {}},
    {"uint32_uint_above_int32", "uint32", EncodeKind::kUInt, "", 4294967295LL, 4, 0, {}},
    {"uint32S_text", "uint32S", EncodeKind::kText, "131073", 0, 4, 0, Bytes({0, 1, 0, 2})},
    {"int64_text", "int64", EncodeKind::kText, "2147483648", 0, 8, 0,
     Bytes({0, 0, 0, 0, 0x80, 0, 0, 0})},
    {"uint64_text", "uint64", EncodeKind::kText, "18446744073709551615", 0, 8, 0,
     Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    {"float_text", "float", EncodeKind::kText, "10", 0, 4, 0, Bytes({0x41, 0x20, 0, 0})},
    {"float_not_number", "float", EncodeKind::kText, "ten", 0, 4, 0, {}},
    {"hexBinary_int_raw", "hexBinary", EncodeKind::kInt, "", 0x41, 1, 0, Bytes({0x41})},
    {"hexBinary2_text_exact", "hexBinary2", EncodeKind::kText, "1F", 0, 2, 0, Bytes({'1', 'F'})},
    {"hexBinary2_text_short", "hexBinary2", EncodeKind::kText, "1", 0, 2, 0, {}},
    {"hexBinary3_int", "hexBinary3", EncodeKind::kInt, "", 7, 3, 0, Bytes({'0', '0', '7'})},
    {"hexBinary4_int_too_short", "hexBinary4", EncodeKind::kInt, "", 7, 6, 0, {}},
    {"hexBinary4_text_six", "hexBinary4", EncodeKind::kText, "ABCDEF", 0, 6, 0,
     Bytes({'A', 'B', 'C', 'D', 'E', 'F'})},
    {"string_writes_nothing", "string", EncodeKind::kText, "1", 0, 4, 0, {}},
    {"bitfield_writes_nothing", "bitfield16", EncodeKind::kText, "1", 0, 4, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Types, EncodeTest, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(EncodeTest, AbsentBufferOrNoRoomWritesNothing) {
  for (const char* type : {"char", "int16", "uint16", "uint24", "int32", "int32S", "uint32",
                           "uint32S", "int64", "uint64", "float", "hexBinary", "hexBinary2"}) {
    VariablePtr v = MakeVariable(A(type));
    uint8_t buffer[8] = {};
    // A null buffer is refused even though the stated room of 8 would be enough for all these
    // types.
    EXPECT_EQ(v->EncodeText("1", nullptr, 8, 0), 0) << type;
    // The buffer exists here but has no room, so the length check has to work apart from the null
    // check.
    EXPECT_EQ(v->EncodeText("1", buffer, 0, 0), 0) << type;
    EXPECT_EQ(v->EncodeInt(1, buffer, 0, 0), 0) << type;
  }
}

// ---- Comparisons and bit tests ----

enum class Op { kEquals, kBit };

struct CompareCase {
  const char* name;
  Attributes attributes;
  std::vector<uint8_t> data;
  // Null leaves the text value unset. For the string type the reply bytes are then used, as
  // string_from_bytes shows.
  const char* text_value;
  Op op;
  const char* text;
  bool expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, Answers) {
  const CompareCase& c = GetParam();
  VariablePtr v = MakeVariable(c.attributes);
  ASSERT_NE(v, nullptr);
  if (c.text_value != nullptr) v->SetTextValue(c.text_value);
  const int32_t length = static_cast<int32_t>(c.data.size());
  // Data and length are passed for the text types too. Their vectors are empty, so the answer
  // rests on the text value.
  const bool got = c.op == Op::kEquals ? v->EqualsValue(c.data.data(), length, 0, c.text)
                                       : v->TestBit(c.data.data(), length, 0, c.text);
  EXPECT_EQ(got, c.expected);
}

// Bits count from 1: bit 16 is 0x8000, and bits 0 and 17 of an int16 are false. The compared text
// is cut to 16 bits for uint16, so -200 matches 0xFF38, but char does not cut -1 to 255. For a
// bitfield EqualsValue is a bit test, so 2 asks for bit 2. bitfield8 cuts the bit number to a
// byte: 257 becomes 1. A missing value equals nothing, not even 0 or an empty text. hexBinary
// keeps 8 bits, so 1FF compares as 255.
const CompareCase kCompareCases[] = {
    {"char_trailing_allowed", A("char"), Bytes({0, 42}), nullptr, Op::kEquals, "42abc", true},
    {"int16_trailing_refused", A("int16"), Bytes({0, 42}), nullptr, Op::kEquals, "42abc", false},
    {"char_minus_one_not_255", A("char"), Bytes({0, 0xFF}), nullptr, Op::kEquals, "-1", false},
    {"char_255", A("char"), Bytes({0, 0xFF}), nullptr, Op::kEquals, "255", true},
    {"char_bit9_false", A("char"), Bytes({0xFF, 0xFF}), nullptr, Op::kBit, "9", false},
    {"int16_negative", A("int16"), Bytes({0xFF, 0x38}), nullptr, Op::kEquals, "-200", true},
    {"int16_hex_text", A("int16"), Bytes({0x12, 0x34}), nullptr, Op::kEquals, "0x1234", true},
    {"int16_empty_is_zero", A("int16"), Bytes({0, 0}), nullptr, Op::kEquals, "", true},
    {"uint16_cut", A("uint16"), Bytes({0xFF, 0x38}), nullptr, Op::kEquals, "-200", true},
    {"int16_bit16", A("int16"), Bytes({0x80, 0}), nullptr, Op::kBit, "16", true},
    {"int16_bit17_false", A("int16"), Bytes({0xFF, 0xFF}), nullptr, Op::kBit, "17", false},
    {"int16_bit0_false", A("int16"), Bytes({0xFF, 0xFF}), nullptr, Op::kBit, "0", false},
    {"uint24_equals", A("uint24"), Bytes({0x12, 0x34, 0x56}), nullptr, Op::kEquals, "1193046",
     true},
    {"uint24_no_bits", A("uint24"), Bytes({0xFF, 0xFF, 0xFF}), nullptr, Op::kBit, "1", false},
    {"int32S_equals", A("int32S"), Bytes({0, 1, 0, 2}), nullptr, Op::kEquals, "131073", true},
    {"uint32_minus_one", A("uint32"), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), nullptr, Op::kEquals, "-1",
     true},
    {"uint32_bit32", A("uint32"), Bytes({0x80, 0, 0, 0}), nullptr, Op::kBit, "32", true},
    {"int64_bit40", A("int64"), Bytes({0, 0, 0, 0x80, 0, 0, 0, 0}), nullptr, Op::kBit, "40", true},
    {"int64_bit39", A("int64"), Bytes({0, 0, 0, 0x80, 0, 0, 0, 0}), nullptr, Op::kBit, "39", false},
    {"uint64_equals", A("uint64"), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), nullptr,
     Op::kEquals, "18446744073709551615", true},
    {"float_equals", A("float"), Bytes({0x41, 0x20, 0, 0}), nullptr, Op::kEquals, "10", true},
    {"float_trailing", A("float"), Bytes({0x41, 0x20, 0, 0}), nullptr, Op::kEquals, "10abc", true},
    {"float_no_number", A("float"), Bytes({0x41, 0x20, 0, 0}), nullptr, Op::kEquals, "abc", false},
    {"float_no_bits", A("float"), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), nullptr, Op::kBit, "1", false},
    {"string_text_value", A("string", {{"Number", "3"}}), {}, "ABC", Op::kEquals, "ABC", true},
    {"string_from_bytes", A("string", {{"Number", "3"}}), Bytes({'A', 'B', 0, 'C', 'D', 'E'}),
     nullptr, Op::kEquals, "AB", true},
    {"string_empty", A("string", {{"Number", "3"}}), {}, nullptr, Op::kEquals, "", false},
    {"string_bit", A("string", {{"Number", "3"}}), {}, "4", Op::kBit, "3", true},
    {"hexBinary2_equals", A("hexBinary2"), {}, "FF", Op::kEquals, "255", true},
    {"hexBinary3_thousands", A("hexBinary3"), {}, "3E8", Op::kEquals, "1,000", true},
    {"hexBinary_cut_to_8", A("hexBinary"), {}, "1FF", Op::kEquals, "255", true},
    {"hexBinary_empty", A("hexBinary"), {}, nullptr, Op::kEquals, "0", false},
    {"hexBinary_bit3", A("hexBinary"), {}, "04", Op::kBit, "3", true},
    {"hexBinary_bit9_false", A("hexBinary"), {}, "1FF", Op::kBit, "9", false},
    {"hexBinary2_bit9", A("hexBinary2"), {}, "100", Op::kBit, "9", true},
    {"unit_bit8", A("unit"), {}, "80", Op::kBit, "8", true},
    {"unit_bit9_false", A("unit"), {}, "1FF", Op::kBit, "9", false},
    {"bitfield16_bit1", A("bitfield16"), Bytes({0x80, 0x01}), nullptr, Op::kBit, "1", true},
    {"bitfield16_bit16", A("bitfield16"), Bytes({0x80, 0x01}), nullptr, Op::kBit, "16", true},
    {"bitfield16_bit17", A("bitfield16"), Bytes({0x80, 0x01}), nullptr, Op::kBit, "17", false},
    {"bitfield16_equals_is_bit", A("bitfield16"), Bytes({0x80, 0x01}), nullptr, Op::kEquals, "2",
     false},
    {"bitfield8_low_byte", A("bitfield8"), Bytes({0xFF, 0x04}), nullptr, Op::kBit, "3", true},
    {"bitfield8_cut", A("bitfield8"), Bytes({0x00, 0x01}), nullptr, Op::kBit, "257", true},
    {"bitfield32_bit32", A("bitfield32"), Bytes({0x80, 0, 0, 0}), nullptr, Op::kEquals, "32", true},
};

INSTANTIATE_TEST_SUITE_P(Types, CompareTest, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(StringVariableTest, SizeAndText) {
  VariablePtr v = MakeVariable(A("string", {{"Number", "3"}}));
  // GetText is called through VariableString, so the base pointer is cast first and checked before
  // use.
  auto* s = dynamic_cast<VariableString*>(v.get());
  ASSERT_NE(s, nullptr);
  // Number counts registers of two bytes, so 3 gives 6 bytes.
  EXPECT_EQ(s->GetSize(), 6);
  const auto data = Bytes({0x41, 0x42, 0x00, 0x43, 0x44, 0x45});
  // The text ends at the first zero byte, so the letters after it are not part of it.
  EXPECT_EQ(s->GetText(data.data(), 6, 0), "AB");
  // One byte short gives an empty text, not the part that did arrive.
  EXPECT_EQ(s->GetText(data.data(), 5, 0), "");
  // A negative Number is taken as 0, so the size can never move an offset backwards.
  EXPECT_EQ(MakeVariable(A("string", {{"Number", "-2"}}))->GetSize(), 0);
}

TEST(StringVariableTest, DeviceTextsAreCappedAndStripped) {
  VariablePtr v = MakeVariable(A("string", {{"Number", "3"}, {"ErrLevel", "2"}}));
  // The input has 404 characters, two of them control characters. These are dropped before the
  // third letter is compared, so the text starts with E1x.
  v->SetTextValue(std::string("E1\n\x01") + std::string(400, 'x'));
  EXPECT_EQ(v->GetTextValue().size(), Variableinformation::kMaxDeviceTextLength);
  EXPECT_EQ(v->GetTextValue().substr(0, 3), "E1x");
  VariableList errors, normals;
  // Null data is allowed here because the string already has its text value and needs no reply
  // bytes.
  v->EvaluateError(nullptr, 0, 0, errors, normals, v);
  ASSERT_EQ(errors.size(), 1u);
  // A string with an ErrLevel reports its own text as the error code, so the cap and the stripping
  // reach the error list as well.
  EXPECT_EQ(errors[0]->GetErrCode(), v->GetTextValue());
}

// ---- Error evaluation ----

TEST(ErrorEvaluationTest, IndexSortsTheVariableItself) {
  struct Case {
    const char* index;
    int value;
    int errors;
    int normals;
  };
  // A value equal to the Index is an error and a different one is normal. An Index that is not a
  // number leaves both lists empty.
  for (const Case& c : {Case{"5", 5, 1, 0}, Case{"5", 4, 0, 1}, Case{"five", 5, 0, 0}}) {
    VariablePtr v = MakeVariable(A("int16", {{"Index", c.index}}));
    const auto data = Bytes({0, c.value});
    VariableList errors, normals;
    // The variable is passed once more as a shared pointer, since that is what goes into the
    // lists.
    v->EvaluateError(data.data(), 2, 0, errors, normals, v);
    EXPECT_EQ(static_cast<int>(errors.size()), c.errors) << c.index << "/" << c.value;
    EXPECT_EQ(static_cast<int>(normals.size()), c.normals) << c.index << "/" << c.value;
    if (!errors.empty()) {
      // The list holds the variable itself; copies are made when a code list is used, as in the
      // code list test.
      EXPECT_EQ(errors[0], v);
    }
  }
}

TEST(ErrorEvaluationTest, Uint32IndexReadsSixtyFourBits) {
  // The index is above the int32 range, so parsing or comparing it as a signed 32-bit number would
  // miss the match.
  VariablePtr v = MakeVariable(A("uint32", {{"Index", "4294967295"}}));
  const auto data = Bytes({0xFF, 0xFF, 0xFF, 0xFF});
  VariableList errors, normals;
  v->EvaluateError(data.data(), 4, 0, errors, normals, v);
  EXPECT_EQ(errors.size(), 1u);
}

TEST(ErrorEvaluationTest, CodeListYieldsOneCopyPerCode) {
  VariablePtr v = MakeVariable(A("uint16", {{"ErrCodeList", "L1"}, {"StopErr", "1"}}));
  // The arguments are the index, the description, the error code and the level, as the getters
  // below read them back.
  v->SetErrorCodes({std::make_shared<ErrorCode>("1", "first", "E01", "1"),
                    std::make_shared<ErrorCode>("2", "second", "E02", "2"),
                    std::make_shared<ErrorCode>("", "none", "E03", "3")});
  const auto data = Bytes({0, 2});
  VariableList errors, normals;
  // The value 2 matches the second code, which goes to the errors, and the first goes to the
  // normals. The third has an empty index and lands in neither list.
  v->EvaluateError(data.data(), 2, 0, errors, normals, v);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(normals.size(), 1u);
  EXPECT_EQ(errors[0]->GetErrCode(), "E02");
  EXPECT_EQ(errors[0]->GetErrLevel(), "2");
  EXPECT_EQ(errors[0]->GetDesc(), "second");
  // StopErr is not part of an ErrorCode; the copy takes it over from the variable.
  EXPECT_EQ(errors[0]->GetStopErr(), "1");
  EXPECT_EQ(normals[0]->GetErrCode(), "E01");
  // The result must be a copy, because every code brings its own text and level and one variable
  // could not carry several.
  EXPECT_NE(errors[0], v);
}

TEST(ErrorEvaluationTest, BitfieldSortsItsBits) {
  VariablePtr holder = MakeVariable(A("bitfield16", {{"ErrCode", "X"}, {"ErrLevel", "1"}}));
  // The holder has a code and a level of its own, yet a bitfield counts as defined through its
  // bits alone.
  EXPECT_FALSE(holder->HasErrorDefinition());
  std::vector<std::shared_ptr<VariableBit>> bits;
  for (int n : {1, 2, 16}) {
    auto bit = std::make_shared<VariableBit>("b" + std::to_string(n), "", 0, "", 0, "");
    bit->SetBit(n);
    // The code and level belong to the bit, so that HasErrorDefinition of the holder turns true
    // once bits are added.
    bit->SetProperties({{"ErrCode", "E" + std::to_string(n)}, {"ErrLevel", "2"}});
    holder->AddBitVariable(bit);
    bits.push_back(bit);
  }
  // A null bit is tolerated: the evaluation below still runs over the three real ones.
  holder->AddBitVariable(nullptr);
  EXPECT_TRUE(holder->HasErrorDefinition());
  const auto data = Bytes({0x80, 0x01});
  VariableList errors, normals;
  holder->EvaluateError(data.data(), 2, 0, errors, normals, holder);
  // 0x8001 has bits 1 and 16 set and bit 2 clear, which gives two errors and one normal, in the
  // order in which the bits were added.
  ASSERT_EQ(errors.size(), 2u);
  // The lists share the bit objects with the holder and do not get copies.
  EXPECT_EQ(errors[0], bits[0]);
  EXPECT_EQ(errors[1], bits[2]);
  ASSERT_EQ(normals.size(), 1u);
  EXPECT_EQ(normals[0], bits[1]);
}

TEST(ErrorEvaluationTest, HexbinaryOwnBit) {
  VariablePtr v = MakeVariable(A("hexBinary", {{"Bit", "3"}}));
  VariableList errors, normals;
  // 04 is binary 100, so bit 3 is set; 03 is binary 011, so it is clear.
  v->SetTextValue("04");
  EXPECT_TRUE(v->IsOwnBitSet());
  v->EvaluateError(nullptr, 0, 0, errors, normals, v);
  v->SetTextValue("03");
  // EvaluateError appends and does not clear, so both calls add up to one entry in each list.
  v->EvaluateError(nullptr, 0, 0, errors, normals, v);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(normals.size(), 1u);
  VariablePtr two = MakeVariable(A("hexBinary2", {{"Bit", "3"}}));
  two->SetTextValue("04");
  two->EvaluateError(nullptr, 0, 0, errors, normals, two);
  // hexBinary2 does not report its own Bit as an error, so the count stays at one although bit 3
  // is set in its text.
  EXPECT_EQ(errors.size(), 1u);
}

// An error code needs a level beside it, while a code list id is enough alone. For a string the
// level suffices, since its text serves as the code.
TEST(ErrorEvaluationTest, ErrorDefinitionRules) {
  EXPECT_TRUE(
      MakeVariable(A("int16", {{"ErrCode", "E1"}, {"ErrLevel", "1"}}))->HasErrorDefinition());
  EXPECT_FALSE(MakeVariable(A("int16", {{"ErrCode", "E1"}}))->HasErrorDefinition());
  EXPECT_TRUE(MakeVariable(A("int16", {{"ErrCodeListId", "L"}}))->HasErrorDefinition());
  EXPECT_TRUE(MakeVariable(A("string", {{"ErrLevel", "1"}}))->HasErrorDefinition());
}

TEST(VariableBitTest, IsSetIn) {
  VariableBit bit("b", "", 0, "", 0, "");
  const uint8_t value[2] = {0x01, 0x80};  // least significant byte first
  // Bit 1 is the lowest bit of value[0], and bit 16 is the highest of value[1]. Bit 17 lies beyond
  // the two bytes, and 0 and -1 name no bit, so these answer false without touching the array.
  for (auto [n, expected] : std::vector<std::pair<int, bool>>{
           {1, true}, {2, false}, {16, true}, {17, false}, {0, false}, {-1, false}}) {
    bit.SetBit(n);
    EXPECT_EQ(bit.IsSetIn(value, 2), expected) << n;
  }
}

// ---- Bounds: a reply one byte short of any field ----

TEST(ShortReplyTest, NoValueAndNoReadPastTheBytes) {
  for (const char* type :
       {"char",       "int16",      "uint16",  "uint24",    "int32",      "int32S",
        "uint32",     "uint32S",    "int64",   "uint64",    "float",      "bitfield8",
        "bitfield16", "bitfield32", "string",  "hexBinary", "hexBinary2", "hexBinary3",
        "hexBinary4", "unit",       "schedule"}) {
    // Index 0 gives EvaluateError something to judge. Empty lists afterwards then mean that the
    // missing byte stopped it, not the lack of a definition.
    VariablePtr v = MakeVariable(A(type, {{"Address", "1"}, {"Number", "2"}, {"Index", "0"}}));
    ASSERT_NE(v, nullptr) << type;
    // The field starts at register 1 (byte 2); the block ends one byte before its end. A heap
    // block of exactly that size lets the AddressSanitizer build catch any read beyond it.
    const int32_t needed = v->GetRegisterByteOffset(0) + v->GetSize();
    // An int16 needs 2 + 2 = 4 bytes and gets 3. The guard keeps the size from going negative
    // before the cast.
    const size_t size = static_cast<size_t>(needed > 0 ? needed - 1 : 0);
    // At least one byte is allocated, so there is always an element to fill; the length passed on
    // is still the real size.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    // With all bits set, a bit test on the leftover bytes would answer true, so false shows that
    // the length was checked.
    std::fill(block.get(), block.get() + (size == 0 ? 1 : size), 0xFF);
    const int32_t length = static_cast<int32_t>(size);
    RecordingController controller;
    v->Measure(controller, block.get(), length, 0);
    EXPECT_TRUE(controller.values.empty()) << type;
    // (char decodes by byte address, so its byte still lies inside this block.)
    int32_t error = 0;
    if (std::string(type) != "char") {
      EXPECT_EQ(v->Decode(block.get(), length, 0, &error), 0) << type;
    }
    EXPECT_FALSE(v->EqualsValue(block.get(), length, 0, "0")) << type;
    EXPECT_FALSE(v->TestBit(block.get(), length, 0, "1")) << type;
    VariableList errors, normals;
    v->EvaluateError(block.get(), length, 0, errors, normals, v);
    EXPECT_TRUE(errors.empty() && normals.empty()) << type;
    // A field that is not wholly inside the block gives null instead of a partial copy.
    EXPECT_EQ(v->ExtractBytes(block.get(), length, 0), nullptr) << type;
  }
}

TEST(ShortReplyTest, OffsetAndShortCodes) {
  VariablePtr one = MakeVariable(A("char", {{"Address", "0x0010"}}));
  const auto block = Bytes({0x11, 0x22});
  RecordingController controller;
  // Address and base are equal, so the register starts at byte 0 and Measure takes its low byte,
  // 0x22.
  one->Measure(controller, block.data(), 2, 0x0010);
  ASSERT_EQ(controller.values.size(), 1u);
  EXPECT_DOUBLE_EQ(controller.values[0].value, 0x22);
  int32_t error = 0;
  // Decode counts the address in bytes and so reads the first byte, 0x11, from the same block.
  EXPECT_EQ(one->Decode(block.data(), 2, 0x0010, &error), 0x11);
  EXPECT_EQ(one->Decode(block.data(), 2, 0x0011, &error), 0);
  // The base now lies after the address, which is reported as -1 along with a value of 0.
  EXPECT_EQ(error, -1);
  EXPECT_EQ(one->GetByteOffset(0x0011, 2), -1);
  EXPECT_EQ(MakeVariable(A("int16", {{"Address", "3"}}))->GetByteOffset(0, 2), 6);
  // One register after the base is byte 2, and a char adds one more for the low byte, which makes
  // 3.
  EXPECT_EQ(one->GetByteOffset(0x000F, 2), 3);
}

// ---- Members ----

TEST(VariableMembersTest, AccessorsAndRoles) {
  VariablePtr v = MakeVariable(A("int16", {{"DefaultValue", "None"}, {"target", "7"}}));
  EXPECT_TRUE(v->IsDefaultValueNone());
  // The word None has no digits, so the number reads as 0, the same as for a variable without a
  // default.
  EXPECT_EQ(v->GetDefaultNumber(), 0);
  EXPECT_EQ(v->GetTarget(), 7);
  VariablePtr plain = MakeVariable(A("int16"));
  EXPECT_FALSE(plain->IsDefaultValueNone());
  EXPECT_EQ(plain->GetDefaultValue(), "");
  EXPECT_EQ(plain->GetDefaultNumber(), 0);
  // The role is recognized by the Name attribute, not by the type.
  EXPECT_TRUE(MakeVariable({{"Type", "int16"}, {"Name", "SlaveAddress"}})->IsSlaveAddress());
  EXPECT_TRUE(MakeVariable({{"Type", "CSV"}})->IsCsvType());
  EXPECT_TRUE(MakeVariable({{"Type", "unknownbinary"}})->IsUnknownBinaryType());
  VariablePtr clone = v->CloneShared();
  EXPECT_NE(dynamic_cast<VariableInt16*>(clone.get()), nullptr);
  EXPECT_EQ(clone->GetName(), "V");
  // The clone keeps its typed fields, such as the name, but not the property table; whoever needs
  // the properties must set them again.
  EXPECT_TRUE(clone->GetProperties().empty());
}

// ---- Defaults of the controller contract ----

TEST(DeviceOperationInterfaceTest, DefaultsOfAControllerThatOverridesNothing) {
  // The interface can be created directly, so a controller overrides just the calls it cares about
  // and inherits harmless answers for the rest.
  DeviceOperationInterface plain;
  plain.SetMeasurementValue("00", "101", 0, 1.0, "", "", "");
  EXPECT_FALSE(plain.IsIgnoreMeasurement(1));
  // The default applies no ratio and hands the value back unchanged, so a plain controller sees
  // the measured number.
  EXPECT_DOUBLE_EQ(plain.ApplyPowerRatio(1, 2.5), 2.5);
  plain.SetMemorySaveValue("x", 3.0);
  // The default setter stores nothing, so the value given one line earlier is not returned.
  EXPECT_DOUBLE_EQ(plain.GetMemorySaveValue("x"), 0.0);
  EXPECT_EQ(plain.GetServerRate(), 100);
  EXPECT_FLOAT_EQ(plain.GetControlOutputRate(4), 100.0f);
  EXPECT_EQ(plain.GetPowerCompanyOrderValue(), 100);
  EXPECT_FLOAT_EQ(plain.GetBatteryRate(), 100.0f);
  EXPECT_EQ(plain.GetControlMode(), 100);
  EXPECT_FLOAT_EQ(plain.GetSetRate(), 100.0f);
  EXPECT_FLOAT_EQ(plain.GetRatedOutput(), 100.0f);
  EXPECT_FLOAT_EQ(plain.GetSolarBatteryPower(), 100.0f);
  plain.ChangeOutputRateToDevice(1, 1.0f);
  EXPECT_EQ(plain.GetDeviceOperation(), nullptr);
  // An unset slave address is -1, while the unit id and the channel number default to 0.
  EXPECT_EQ(plain.GetSlaveAddress(), -1);
  EXPECT_EQ(plain.GetUnitId(), 0);
  EXPECT_EQ(plain.GetChannelNumber(), 0);
  EXPECT_EQ(plain.GetName(), "");
  EXPECT_FALSE(plain.ContainInAppNameValue("x"));
  EXPECT_EQ(plain.GetInAppNameValue("x"), 0);
  plain.ExecuteAction("x", 1);
  EXPECT_EQ(plain.GetDeviceKey(), "");
  // Every typed variable can measure into it.
  const auto data = Bytes({0, 1, 0, 2, 0, 3, 0, 4});
  for (const char* type : {"int16", "float", "int64", "char"}) {
    // Eight bytes are enough for int64, the widest of the four, so each type gets as far as
    // delivering its value to the default sink.
    MakeVariable(A(type))->Measure(plain, data.data(), 8, 0);
  }
}

}  // namespace
}  // namespace velk
