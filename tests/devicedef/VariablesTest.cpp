// Device error derivation: status variables, bitfield bits, coded registers, branch numbers,
// measurement copies, status codes and stop states.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/ErrorCodeList.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/VariableBitfield.h"
#include "devicedef/VariableTestSupport.h"
#include "devicedef/Variables.h"

namespace velk {
namespace {

using test::Bytes;

// Wraps the body in the element that FromXml accepts. Pass codes only when a variable refers to an
// ErrCodeList.
std::shared_ptr<Variables> Make(const std::string& body, const ErrorCodeList* codes = nullptr) {
  return Variables::FromXml(*test::ParseXml("<lggrdev:Variables>" + body + "</lggrdev:Variables>"),
                            codes);
}

// Keeps the order of the list, so a comparison also pins the order in which variables are
// reported.
std::vector<std::string> Codes(const VariableList& list) {
  std::vector<std::string> codes;
  for (const auto& v : list) codes.push_back(v->GetErrCode());
  return codes;
}

// A variable with Bit="Unknown" acts as a template: each bit of the byte without its own
// declaration gets a variable whose code is the template's code plus the two-digit bit number, so
// bit 4 gives E10 + 04 = E1004.
TEST(VariablesTest, UnknownBitsOfABitfield) {
  auto variables = Make(
      test::Var(R"(Name="A1" Type="bitfield8" Address="3" Bit="1" ErrCode="E01" ErrLevel="1")") +
      test::Var(R"(Name="A3" Type="bitfield8" Address="3" Bit="3" ErrCode="E03" ErrLevel="1")") +
      test::Var(R"(Name="AU" Type="bitfield8" Address="3" Bit="Unknown" ErrCode="E10"
                   ErrLevel="2" StopErr="1")"));
  ASSERT_NE(variables, nullptr);
  // One holder at the address, with the two defined bits and six made for the others.
  ASSERT_EQ(variables->GetErrorVariables().size(), 1u);
  auto* holder = dynamic_cast<VariableBitfield8*>(variables->GetErrorVariables()[0].get());
  // Stops on a failed cast, since the loop below dereferences holder.
  ASSERT_NE(holder, nullptr);
  std::vector<std::string> made;
  for (const auto& bit : holder->GetBitVariables()) {
    // ErrDetail keeps the template's code, which tells made bits from the declared E01 and E03.
    if (bit->GetErrDetail() == "E10") made.push_back(bit->GetErrCode());
  }
  EXPECT_EQ(made, (std::vector<std::string>{"E1002", "E1004", "E1005", "E1006", "E1007", "E1008"}));
  // Bits 1 and 4 set: E01 and E1004 are active.
  test::RecordingController controller;
  ResponseCondition condition(false, nullptr, nullptr);
  // Address 3 counts 16-bit registers and so covers bytes 6 and 7; the 8-bit field reads the low
  // byte, 7. There 0x09 is binary 1001, which sets bits 1 and 4, counted from 1 at the low end.
  const auto data = Bytes({0, 0, 0, 0, 0, 0, 0, 0x09});
  variables->EvaluateErrors(controller, data.data(), 8, 0, condition);
  EXPECT_EQ(Codes(*condition.GetMatchedVariables()), (std::vector<std::string>{"E01", "E1004"}));
  EXPECT_EQ(condition.GetUnmatchedVariables()->size(), 6u);
  // The template is not an entry of its own in the error list, yet a lookup by name must still
  // find it.
  EXPECT_NE(variables->FindVariable("AU"), nullptr);
}

// The register value completes the code: 0x001a is appended to F2 as four hex digits, giving
// F2001a.
TEST(VariablesTest, CodedRegisterCreatesEachCodeOnce) {
  auto variables = Make(
      test::Var(R"(Name="F" Type="uint16" Address="0" Index="Unknown" ErrCode="F2" ErrLevel="2")"));
  test::RecordingController controller;
  const auto data = Bytes({0x00, 0x1a});
  // The second round must reuse the variable made in the first. A fresh condition per round keeps
  // the matches from adding up.
  for (int round = 0; round < 2; ++round) {
    ResponseCondition condition(false, nullptr, nullptr);
    variables->EvaluateErrors(controller, data.data(), 2, 0, condition);
    EXPECT_EQ(Codes(*condition.GetMatchedVariables()), std::vector<std::string>{"F2001a"});
  }
  EXPECT_EQ(variables->GetErrorVariables().size(), 2u);
  const auto& made = variables->GetErrorVariables()[1];
  // The index holds the value in decimal, 0x1a = 26, while the code holds it in hex.
  EXPECT_EQ(made->GetIndex(), "26");
  EXPECT_EQ(made->GetErrDetail(), "F2");
  // Another value: the old code goes to the normal list.
  ResponseCondition other(false, nullptr, nullptr);
  // Zero means no error here: it matches nothing and makes no F20000.
  const auto zero = Bytes({0x00, 0x00});
  variables->EvaluateErrors(controller, zero.data(), 2, 0, other);
  EXPECT_TRUE(other.GetMatchedVariables()->empty());
  EXPECT_EQ(Codes(*other.GetUnmatchedVariables()), std::vector<std::string>{"F2001a"});
}

TEST(VariablesTest, WideCodedRegisterAndCap) {
  auto variables = Make(
      test::Var(R"(Name="F" Type="uint32" Address="0" Index="Unknown" ErrCode="F2" ErrLevel="2")"));
  test::RecordingController controller;
  ResponseCondition condition(false, nullptr, nullptr);
  // A uint32 spans two registers, high byte first, and yields eight hex digits, here 00000005.
  auto data = Bytes({0, 0, 0, 5});
  variables->EvaluateErrors(controller, data.data(), 4, 0, condition);
  EXPECT_EQ(Codes(*condition.GetMatchedVariables()), std::vector<std::string>{"F200000005"});
  // A device that reports ever new codes cannot grow the list without bound.
  ScopedLogCapture capture;
  // Offers 400 new values, 6 to 405, besides the 5 above, so 401 codes in all. The cap must stay
  // below that for the limit to be hit; a larger cap needs a longer loop. Bytes 2 and 3 carry the
  // value, so 256 is stored as 01 00.
  for (int value = 6; value < 6 + 400; ++value) {
    data[3] = static_cast<uint8_t>(value & 0xFF);
    data[2] = static_cast<uint8_t>(value >> 8);
    ResponseCondition c(false, nullptr, nullptr);
    variables->EvaluateErrors(controller, data.data(), 4, 0, c);
  }
  // The declared variable does not count towards the cap, but F200000005 does.
  EXPECT_EQ(variables->GetErrorVariables().size(), 1u + Variables::kMaxCreatedErrorsPerAddress);
  EXPECT_EQ(capture->Count("reached the limit"), 1u);
}

TEST(VariablesTest, GetOrCreateErrorVariable) {
  auto variables = Make(
      test::Var(R"(Name="F" Type="uint16" Address="0" Index="Unknown" ErrCode="F2" ErrLevel="1")"));
  // The detail F2 selects the declared variable, and the rest of the code, 001a, is parsed as hex
  // for the index. The level comes from the argument, not from the declared ErrLevel of 1.
  auto made = variables->GetOrCreateErrorVariable("2", "F2001a", "F2");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetIndex(), "26");
  EXPECT_EQ(made->GetErrLevel(), "2");
  // A code that already exists is returned as the same object, even without a detail.
  EXPECT_EQ(variables->GetOrCreateErrorVariable("2", "F2001a", ""), made);
  // No variable is made when the rest of the code is not hex, or, as in the next call, when no
  // declared variable has the detail as its code.
  EXPECT_EQ(variables->GetOrCreateErrorVariable("2", "F2zz", "F2"), nullptr);
  EXPECT_EQ(variables->GetOrCreateErrorVariable("2", "X1", "X"), nullptr);
  EXPECT_EQ(variables->GetOrCreateErrorVariable("2", "F2", "")->GetName(), "F");
}

// Variables sharing a measurement id are numbered by ascending address, not by declaration: b at
// 10 gets 01, c at 20 gets 02 and a at 30 gets 03. The id of d is used once, which gives 00.
TEST(VariablesTest, BranchNumbersAndMeasurementCopies) {
  auto variables = Make(test::Var(R"(Name="a" Type="uint16" Address="30" MeasurementId="111202")") +
                        test::Var(R"(Name="b" Type="uint16" Address="10" MeasurementId="111202")") +
                        test::Var(R"(Name="c" Type="uint16" Address="20" MeasurementId="111202")") +
                        test::Var(R"(Name="d" Type="uint16" Address="5" MeasurementId="113202")") +
                        test::Var(R"(Name="e" Type="uint16" Address="6" MeasurementId="603202")") +
                        test::Var(R"(Name="f" Type="uint16" Address="6" MeasurementId="604202")") +
                        test::Var(R"(Name="Upper limit SOC level 1" Type="uint16" Address="7")") +
                        test::Var(R"(Name="Kept" Type="uint16" Address="8" Memory="1")") +
                        test::Var(R"(Name="Plain" Type="uint16" Address="9")"));
  EXPECT_EQ(variables->FindVariable("a")->GetBranchNumber(), "03");
  EXPECT_EQ(variables->FindVariable("b")->GetBranchNumber(), "01");
  EXPECT_EQ(variables->FindVariable("c")->GetBranchNumber(), "02");
  EXPECT_EQ(variables->FindVariable("d")->GetBranchNumber(), "00");
  std::vector<std::string> ids;
  for (const auto& v : variables->GetMeasuredVariables()) ids.push_back(v->GetMeasurementId());
  // Declared variables come first, in their order; the final 114202 is a copy made from d with its
  // 113202.
  EXPECT_EQ(ids, (std::vector<std::string>{"111202", "111202", "111202", "113202", "603202",
                                           "604202", "", "", "114202"}));
  // Measuring with "all" clear skips ignored addresses and variables without an id or memory.
  class Ignoring : public test::RecordingController {
   public:
    bool IsIgnoreMeasurement(int32_t address) override { return address == 10; }
  } controller;
  // 64 bytes cover registers 0 to 31, enough for a at address 30, which reads bytes 60 and 61.
  std::vector<uint8_t> data(64, 1);
  variables->Measure(controller, data.data(), 64, 0, false);
  std::vector<std::string> measured;
  for (const auto& v : controller.values) measured.push_back(v.name);
  // Address 10 drops b, while Kept stays through its Memory flag despite having no id. The second
  // d is the copy, which keeps the name of its source.
  EXPECT_EQ(measured, (std::vector<std::string>{"a", "c", "d", "e", "f", "Kept", "d"}));
  MeasurementDevice device("0101");
  variables->RegisterMeasurementValues(device);
  EXPECT_NE(device.GetValue("03", "111202"), nullptr);
  EXPECT_NE(device.GetValue("01", "114202"), nullptr);
}

TEST(VariablesTest, StatusCodesStopStatesAndCodeLists) {
  ErrorCodeList codes;
  codes.Add("L", ErrorCodeList::ParseCodes(*test::ParseXml(
                     R"(<lggrdev:ErrCodeList Id="L"><lggrdev:Code Value="4" ErrCode="G4"
                        ErrLevel="2" Desc="four"/><lggrdev:Other/></lggrdev:ErrCodeList>)")));
  // An empty list is not stored, so the size stays 1.
  codes.Add("Empty", {});
  EXPECT_EQ(codes.Size(), 1u);
  auto variables = Make(
      test::Var(
          R"(Name="Run" Type="uint16" Address="0" Index="1" StatusCode="RUN" DeviceNumber="1")") +
          test::Var(
              R"(Name="Stop" Type="bitfield16" Address="1" Bit="2" StopErr="1" StatusCode="S")") +
          test::Var(R"(Name="Grid" Type="uint16" Address="2" ErrCodeList="L")"),
      &codes);
  EXPECT_TRUE(variables->HasStatusCode());
  test::RecordingController controller;
  // Registers 0, 1 and 2 hold 1, 2 and 4: Run matches its index 1, Stop has bit 2 set (binary 10),
  // and Grid finds the list entry with value 4.
  const auto data = Bytes({0, 1, 0, 2, 0, 4});
  const auto status = variables->GetStatusCodes(controller, data.data(), 6, 0);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].at("StatusCode"), "RUN");
  EXPECT_EQ(status[0].at("DeviceNumber"), "1");
  const auto stops = variables->GetStopErrStates(controller, data.data(), 6, 0);
  EXPECT_TRUE(stops.at("Stop"));
  ASSERT_EQ(variables->FindVariable("Grid")->GetErrorCodes().size(), 1u);
  ResponseCondition condition(false, nullptr, nullptr);
  variables->EvaluateErrors(controller, data.data(), 6, 0, condition);
  EXPECT_EQ(Codes(*condition.GetMatchedVariables()), std::vector<std::string>{"G4"});
  // An element other than lggrdev:Variables yields null rather than an empty set.
  EXPECT_EQ(Variables::FromXml(*test::ParseXml("<lggrdev:Other/>")), nullptr);
}

}  // namespace
}  // namespace velk
