// Structures: values computed from several registers, arrays, and device clock times.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/Structures.h"
#include "devicedef/VariableTestSupport.h"
#include "support/ScopedTimeZone.h"

namespace velk {
namespace {

using test::Bytes;

// Wraps the body in the root element that FromXml accepts, so a test writes just the inner
// elements. The result can be null, which is why the parameterized test asserts on it before
// decoding.
std::shared_ptr<Structures> Make(const std::string& body) {
  return Structures::FromXml(
      *test::ParseXml("<lggrdev:Structures>" + body + "</lggrdev:Structures>"));
}

// Builds one structure with the fixed name S and id 1, which later checks compare against. The
// attributes go into the tag as raw text, so they must already be well-formed XML.
std::string Info(const std::string& attributes, const std::string& members) {
  return "<lggrdev:StructureInfo Name=\"S\" StructId=\"1\" " + attributes + ">" + members +
         "</lggrdev:StructureInfo>";
}

// Registers 0.. hold the given 16-bit values.
std::vector<uint8_t> Registers(std::initializer_list<int> values) {
  std::vector<uint8_t> data;
  // The high byte goes first, and a negative value keeps its two's complement bits: -2 becomes
  // 0xFF 0xFE.
  for (int v : values) {
    data.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    data.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  return data;
}

// Two members in registers 0 and 1, so a reply needs four bytes before both can be read; the
// short_reply case sends two and must deliver nothing.
const std::string kTwo = test::Var(R"(Name="m1" Type="int16" Address="0")") +
                         test::Var(R"(Name="m2" Type="int16" Address="1")");

struct ArithmeticCase {
  const char* name;
  std::string attributes;
  std::vector<int> registers;
  // When false, nothing may reach the controller, and value and scale are not looked at.
  bool delivered;
  double value;
  int scale;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a byte dump of the struct.
void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << c.name; }

class ArithmeticTest : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(ArithmeticTest, Computes) {
  const ArithmeticCase& c = GetParam();
  auto structures = Make(Info(c.attributes, kTwo));
  ASSERT_NE(structures, nullptr);
  std::vector<uint8_t> data;
  for (int v : c.registers) {
    // Registers takes an initializer list and cannot accept this vector, so the same
    // high-byte-first packing is done here.
    data.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    data.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  test::RecordingController controller;
  // The length counts bytes, while the last argument is the register address of the first byte.
  structures->Decode(controller, data.data(), static_cast<int32_t>(data.size()), 0);
  if (!c.delivered) {
    EXPECT_TRUE(controller.values.empty());
    return;
  }
  // At least one, not exactly one: a structure may deliver a second value under another id, as
  // ExpWithTargetAndSecondIds shows.
  ASSERT_GE(controller.values.size(), 1u);
  // A tolerance is used because factors such as 0.1 or 0.01 have no exact binary form.
  EXPECT_NEAR(controller.values[0].value, c.value, 1e-9);
  EXPECT_EQ(controller.values[0].scale, c.scale);
  EXPECT_EQ(controller.values[0].branch, "00");
  EXPECT_EQ(controller.values[0].name, "S");
}

// Divide gives 100 / 10 = 10, as the zero in m2 is skipped. Mul gives 3 * 4 * 0.1 = 1.2, delivered
// as 12 at scale 1. Exp takes m2 as a power of ten: 123 * 10^-2 = 1.23. Either a MeasurementId or
// Memory is enough to let a result out; with neither, or without a StructureType, nothing is
// delivered. Exp with a TargetValue refuses two members.
INSTANTIATE_TEST_SUITE_P(
    Types, ArithmeticTest,
    ::testing::Values(
        ArithmeticCase{"add", R"(StructureType="Add" MeasurementId="1")", {10, 2}, true, 12, 0},
        ArithmeticCase{"divide_skips_zero",
                       R"(StructureType="Divide" MeasurementId="1" TargetValue="10")",
                       {100, 0},
                       true,
                       10,
                       0},
        ArithmeticCase{"mul_scaled",
                       R"(StructureType="Mul" MeasurementId="1" TargetValue="0.1"
                                       ScaleFactor="1")",
                       {3, 4},
                       true,
                       12,
                       1},
        ArithmeticCase{"exp", R"(StructureType="Exp" MeasurementId="1")", {123, -2}, true, 1.23, 0},
        ArithmeticCase{"memory_gate", R"(StructureType="Add" Memory="1")", {1, 2}, true, 3, 0},
        ArithmeticCase{"no_id_no_memory", R"(StructureType="Add")", {1, 2}, false, 0, 0},
        ArithmeticCase{"no_type", R"(MeasurementId="1")", {1, 2}, false, 0, 0},
        ArithmeticCase{"short_reply", R"(StructureType="Add" MeasurementId="1")", {1}, false, 0, 0},
        ArithmeticCase{"exp_target_needs_one",
                       R"(StructureType="Exp" MeasurementId="1" TargetValue="2")",
                       {1, 2},
                       false,
                       0,
                       0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StructuresTest, LogLinesOfArithmetic) {
  // The capture has to exist before Decode runs, since the lines are looked up in it afterwards.
  ScopedLogCapture capture;
  test::RecordingController controller;
  const auto data = Registers({10, 2});
  Make(Info(R"(StructureType="Add" MeasurementId="1")", kTwo))
      ->Decode(controller, data.data(), 4, 0);
  // Three terms are printed though there are two members; without a TargetValue the last one is 0.
  EXPECT_TRUE(
      capture->Contains(kLogLevelV, "StructInfo", "Add 12.000000 = 10.000000+2.000000+0.000000"));
  const auto zero = Registers({100, 0});
  Make(Info(R"(StructureType="Divide" MeasurementId="1" TargetValue="10")", kTwo))
      ->Decode(controller, zero.data(), 4, 0);
  // The second register is 0, so m2 is left out of the division and reported once by name.
  EXPECT_EQ(capture->Count("Zero Divide name:m2"), 1u);
}

// With a single member the TargetValue serves as the exponent: 5 * 10^2 = 500. The id 113202 also
// brings a second value under 114202.
TEST(StructuresTest, ExpWithTargetAndSecondIds) {
  test::RecordingController controller;
  const auto data = Registers({5});
  Make(Info(R"(StructureType="Exp" MeasurementId="113202" TargetValue="2")",
            test::Var(R"(Name="m" Type="int16" Address="0")")))
      ->Decode(controller, data.data(), 2, 0);
  ASSERT_EQ(controller.values.size(), 2u);
  EXPECT_DOUBLE_EQ(controller.values[0].value, 500);
  EXPECT_EQ(controller.values[1].id, "114202");
}

TEST(StructuresTest, MemberUnitsMemoryAndScale) {
  class Memory : public test::RecordingController {
   public:
    // Answers for one name alone, so a lookup under a wrong member name would add 0 and fail the
    // sum.
    double GetMemorySaveValue(const std::string& name) override { return name == "kept" ? 7 : 0; }
  } controller;
  const auto data = Registers({2000, 0});
  Make(Info(R"(StructureType="Add" MeasurementId="1")",
            test::Var(R"(Name="w" Type="int16" Address="0" Unit="w" ScaleFactor="1")") +
                test::Var(R"(Name="kept" Type="int16" Address="1" Memory="1")")))
      ->Decode(controller, data.data(), 4, 0);
  ASSERT_EQ(controller.values.size(), 1u);
  // 2000 at scale 1 is 200 W, which enters the sum as 0.2 kW. The register of kept holds 0, so the
  // 7 can come from nowhere but the memory.
  EXPECT_DOUBLE_EQ(controller.values[0].value, 0.2 + 7);
}

TEST(StructuresTest, ArrayMeasuresEachElement) {
  auto structures =
      Make(Info(R"(StructureType="Array")", test::Var(R"(Name="cell" Type="int32" Address="100"
                                           MeasurementId="201101" Number="3")")));
  std::vector<uint8_t> data(12);
  // Each int32 takes four bytes with the lowest last, so setting byte 4 * i + 3 makes the elements
  // 1, 2 and 3.
  for (int i = 0; i < 3; ++i) data[4 * i + 3] = static_cast<uint8_t>(i + 1);
  test::RecordingController controller;
  structures->Decode(controller, data.data(), 12, 100);
  ASSERT_EQ(controller.values.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Array elements count their branches from 01, whereas the other structures here deliver on
    // 00.
    EXPECT_EQ(controller.values[i].branch, "0" + std::to_string(i + 1));
    EXPECT_DOUBLE_EQ(controller.values[i].value, i + 1);
  }
  // Measuring the elements must leave the parsed member as it was; otherwise a later Decode would
  // start at the wrong register.
  const auto& member = structures->GetList()[0]->GetMembers()[0];
  EXPECT_EQ(member->GetAddress(), 100);
  EXPECT_EQ(member->GetBranchNumber(), "00");
  // A count far beyond the data reads only what is there.
  auto huge = Make(Info(R"(StructureType="Array")",
                        test::Var(R"(Name="cell" Type="int16" Address="0" MeasurementId="1"
                                     Number="2000000000")")));
  test::RecordingController other;
  huge->Decode(other, data.data(), 12, 0);
  // Twelve bytes hold six int16 values, so the reply length ends the loop and not the Number.
  EXPECT_EQ(other.values.size(), 6u);
}

// Five registers, ten bytes, with no seconds; the Unit tells which part of the date a register
// holds.
const std::string kClock = test::Var(R"(Name="y" Type="uint16" Address="0" Unit="year")") +
                           test::Var(R"(Name="mo" Type="uint16" Address="1" Unit="month")") +
                           test::Var(R"(Name="d" Type="uint16" Address="2" Unit="day")") +
                           test::Var(R"(Name="h" Type="uint16" Address="3" Unit="hour")") +
                           test::Var(R"(Name="mi" Type="uint16" Address="4" Unit="minute")");

TEST(StructuresTest, UnixTimeIsUtcWhateverTheZone) {
  auto structures = Make(Info(R"(StructureType="UnixTime" MeasurementId="1" UTC="9")", kClock));
  const auto data = Registers({2024, 2, 30, 10, 0});
  test::RecordingController controller;
  // February 2024 has 29 days, so day 30 rolls over to 1 March, 10:00. Taking off the nine hours
  // of the UTC attribute leaves 01:00 UTC, which is 1709254800.
  EXPECT_EQ(structures->DecodeUnixTime(controller, data.data(), 10, 0), 1709254800);
  {
    test::ScopedTimeZone zone("Asia/Tokyo");
    // A conversion through the local zone of the process would shift by nine hours here.
    EXPECT_EQ(structures->DecodeUnixTime(controller, data.data(), 10, 0), 1709254800);
  }
  // Decode does not measure it.
  ScopedLogCapture capture;
  structures->Decode(controller, data.data(), 10, 0);
  EXPECT_TRUE(controller.values.empty());
  EXPECT_TRUE(capture->Contains(kLogLevelW, "StructInfo", "Not summary type:UnixTime"));
}

TEST(StructuresTest, UnixTimeFailures) {
  ScopedLogCapture capture;
  test::RecordingController controller;
  auto structures = Make(Info(R"(StructureType="UnixTime" MeasurementId="1")", kClock));
  const auto early = Registers({2019, 1, 1, 0, 0});
  // Failure is told by a time of 0; there is no separate error result.
  EXPECT_EQ(structures->DecodeUnixTime(controller, early.data(), 10, 0), 0);
  EXPECT_TRUE(capture->Contains(kLogLevelE, "StructInfo", "out of range. year:2019"));
  const auto shortData = Registers({2024, 1});
  // Four bytes cover the year and the month, so the remaining three members cannot be read.
  EXPECT_EQ(structures->DecodeUnixTime(controller, shortData.data(), 4, 0), 0);
  auto gated = Make(Info(R"(StructureType="UnixTime")", kClock));
  EXPECT_EQ(gated->DecodeUnixTime(controller, early.data(), 10, 0), 0);
  auto four = Make(Info(R"(StructureType="UnixTime" MeasurementId="1")",
                        test::Var(R"(Name="y" Type="uint16" Address="0" Unit="year")")));
  EXPECT_EQ(four->DecodeUnixTime(controller, early.data(), 10, 0), 0);
}

TEST(StructuresTest, ParsingAndRegistration) {
  auto structures = Make(Info(R"(StructureType="Add" MeasurementId="111204" Unit="kW")", kTwo) +
                         "<lggrdev:StructureInfo Name=\"x\"/><lggrdev:Other/>");
  // The second StructureInfo has no StructId, type or members and is dropped, and the unknown
  // element is passed over.
  ASSERT_EQ(structures->GetList().size(), 1u);
  EXPECT_EQ(structures->GetList()[0]->GetStructId(), 1);
  MeasurementDevice device("0101");
  structures->RegisterMeasurementValues(device);
  ASSERT_NE(device.GetValue("01", "111204"), nullptr);
  EXPECT_EQ(device.GetValue("01", "111204")->GetUnit(), "kW");
  // A root with another name yields null, not an empty list, so callers have to check the pointer.
  EXPECT_EQ(Structures::FromXml(*test::ParseXml("<lggrdev:Other/>")), nullptr);
}

}  // namespace
}  // namespace velk
