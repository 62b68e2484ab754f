// Judging replies: conditions and their modes, the default condition, application variables,
// and the results of replies that fail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CheckSum.h"
#include "core/LoggerLog.h"
#include "devicedef/Condition.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/Response.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/VariableTestSupport.h"

namespace velk {
namespace {

using test::Bytes;
using test::EngineDevice;

// A Modbus RTU device whose status registers 0x6B..0x6D are read by operation 1.
class ResponseTest : public ::testing::Test {
 protected:
  // The three variables lie side by side from 0x6B, two bytes each, so in the reply's data State
  // is at offset 0, Alarm at 2 and Power at 4. State carries a status code and Alarm an error
  // code, which the tests below look for in the results.
  void SetUp() override {
    device_.AddQueryInfo(test::RtuReadQueryInfo());
    device_.AddResponseInfo(test::RtuReadResponseInfo());
    device_.SetVariables(R"(<lggrdev:Variables>
        <lggrdev:VariableInfo Name="State" Type="uint16" Address="0x6B" StatusCode="S1"/>
        <lggrdev:VariableInfo Name="Alarm" Type="uint16" Address="0x6C" Index="1" ErrCode="E1"
            ErrLevel="2"/>
        <lggrdev:VariableInfo Name="Power" Type="int16" Address="0x6D" MeasurementId="101100"/>
      </lggrdev:Variables>)");
  }

  // The body is spliced in after the ResponseId, inside the Response element, so each test writes
  // only its conditions and UndefinedStatus. An empty body gives a response without conditions.
  std::shared_ptr<Query> MakeQuery(const std::string& responseBody) {
    return device_.MakeQuery(R"(<lggrdev:OperationInfo Mode="measure" OperationId="1">
        <lggrdev:Query QueryId="1" Function="3" Address="0x6B" Number="3"/>
        <lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId>)" +
                             responseBody + "</lggrdev:Response></lggrdev:OperationInfo>");
  }

  // A reply with the three registers.
  std::shared_ptr<ResponseCondition> Judge(Query& query, int state, int alarm, int power,
                                           int byteCount = 6) {
    // Address 1, function 3, the byte count, then the registers with the high byte first. The high
    // bytes are fixed at 0, so state, alarm and power can only carry values from 0 to 255.
    reply_ = Bytes({1, 3, byteCount, 0, state, 0, alarm, 0, power});
    // Makes the data as long as the byte count says: 4 keeps 3 + 4 = 7 bytes and drops the power
    // register. This comes before the checksum, so that a shortened reply still has a valid CRC
    // and differs only in its length.
    reply_.resize(static_cast<size_t>(3 + byteCount));
    auto crc = CheckSum::Crc16Modbus(reply_.data(), static_cast<uint32_t>(reply_.size()));
    reply_.push_back(crc->data_[0]);
    reply_.push_back(crc->data_[1]);
    // The result may point into reply_, so its data pointer holds only until the next Judge call
    // builds another reply.
    return query.JudgeResponse(device_.controller, reply_.data(),
                               static_cast<int32_t>(reply_.size()));
  }

  EngineDevice device_{"ModbusRTU", ""};
  // A member rather than a local of Judge, because results refer to these bytes and some tests
  // change them or pass them to the query again.
  std::vector<uint8_t> reply_;
  ScopedLogCapture capture_;
};

// With no condition to decide, a reply that parses and has the expected length counts as normal,
// and the result says that this was implied rather than matched.
TEST_F(ResponseTest, NoConditionsIsImplicitlyNormal) {
  auto query = MakeQuery("");
  auto result = Judge(*query, 0, 0, 5);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsNormal());
  EXPECT_TRUE(result->IsImplicitNormal());
  // Three registers of two bytes each; the header and the CRC are not counted.
  EXPECT_EQ(result->GetResponseLength(), 6);
  // The data is a view into the caller's buffer, not a copy. It starts after the address, function
  // and byte count, hence the 3.
  EXPECT_EQ(result->GetResponseData(), reply_.data() + 3);
  EXPECT_EQ(result->GetStartAddress(), 0x6B);
  EXPECT_TRUE(
      capture_->Contains(kLogLevelV, "Res", "no response condition. set normal condition."));
}

TEST_F(ResponseTest, UndefinedStatusErrorGivesTheDefaultConditionAndDeviceErrors) {
  auto query = MakeQuery(R"(<lggrdev:Normal><lggrdev:Condition Mode="OR">
        <lggrdev:CompareValue><lggrdev:CompareVariableName>State</lggrdev:CompareVariableName>
          <lggrdev:CompareVariableValue>7</lggrdev:CompareVariableValue></lggrdev:CompareValue>
      </lggrdev:Condition></lggrdev:Normal>
      <lggrdev:PatternError><lggrdev:Condition/></lggrdev:PatternError>
      <lggrdev:UndefinedStatus>Error</lggrdev:UndefinedStatus>)");
  // State is 0, not 7, so the normal condition does not hold and UndefinedStatus decides. Alarm
  // reads 1, which makes it the one variable reported with its error code.
  auto result = Judge(*query, 0, 1, 5);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->IsNormal());
  EXPECT_EQ(result->GetResultCode(), -2);
  ASSERT_NE(result->GetCondition(), nullptr);
  EXPECT_TRUE(result->GetCondition()->IsDefault());
  ASSERT_NE(result->GetMatchedVariables(), nullptr);
  ASSERT_EQ(result->GetMatchedVariables()->size(), 1u);
  EXPECT_EQ(result->GetMatchedVariables()->at(0)->GetErrCode(), "E1");
  EXPECT_TRUE(capture_->Contains(kLogLevelV, "Res", "no response condition. set error condition."));
  // The state matches: the normal condition decides.
  auto normal = Judge(*query, 7, 0, 5);
  EXPECT_TRUE(normal->IsNormal());
  EXPECT_FALSE(normal->IsImplicitNormal());
  EXPECT_EQ(normal->GetStatusCode(), "S1");
}

// Both comparisons of an OR are evaluated even though the first already decides: State equals 4
// and is listed as matched, while Alarm is 0, has no bit set, and is listed as unmatched.
TEST_F(ResponseTest, OrListsMatchedAndUnmatched) {
  auto query = MakeQuery(R"(<lggrdev:Error><lggrdev:Condition Mode="OR">
      <lggrdev:CompareValue><lggrdev:CompareVariableName>State</lggrdev:CompareVariableName>
        <lggrdev:CompareVariableValue>4</lggrdev:CompareVariableValue></lggrdev:CompareValue>
      <lggrdev:CompareBit><lggrdev:CompareVariableName>Alarm</lggrdev:CompareVariableName>
        <lggrdev:CompareVariableBit>1</lggrdev:CompareVariableBit></lggrdev:CompareBit>
      </lggrdev:Condition><lggrdev:Action><lggrdev:OperationId>7</lggrdev:OperationId>
      </lggrdev:Action></lggrdev:Error>)");
  auto result = Judge(*query, 4, 0, 5);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->IsNormal());
  ASSERT_EQ(result->GetMatchedVariables()->size(), 1u);
  EXPECT_EQ(result->GetMatchedVariables()->at(0)->GetName(), "State");
  ASSERT_EQ(result->GetUnmatchedVariables()->size(), 1u);
  EXPECT_EQ(result->GetUnmatchedVariables()->at(0)->GetName(), "Alarm");
  // Asked of the query, not of the result: the ids come from the actions in its definition.
  EXPECT_EQ(query->GetActionOperationIds(), std::vector<int32_t>({7}));
}

TEST_F(ResponseTest, ApplicationVariableComparisons) {
  auto query = MakeQuery(R"(<lggrdev:Normal><lggrdev:Condition Mode="AND">
      <lggrdev:CompareBoolValue><lggrdev:CompareVariableName>Flag</lggrdev:CompareVariableName>
      </lggrdev:CompareBoolValue></lggrdev:Condition></lggrdev:Normal>
      <lggrdev:Error><lggrdev:Condition Mode="OR">
      <lggrdev:CompareBoolValue><lggrdev:CompareVariableName>Flag</lggrdev:CompareVariableName>
      </lggrdev:CompareBoolValue>
      <lggrdev:CompareGtValue><lggrdev:CompareVariableInAppName>A</lggrdev:CompareVariableInAppName>
      <lggrdev:CompareVariableInAppName>B</lggrdev:CompareVariableInAppName></lggrdev:CompareGtValue>
      </lggrdev:Condition><lggrdev:Action><lggrdev:OperationId>3</lggrdev:OperationId>
      </lggrdev:Action></lggrdev:Error>
      <lggrdev:UndefinedStatus>Other</lggrdev:UndefinedStatus>)");
  // A > B is 1 > 2 here and fails, so Flag alone makes the OR condition hold and leads to
  // operation 3.
  device_.controller.app_values = {{"Flag", 1}, {"A", 1}, {"B", 2}};
  // AND of application comparisons alone never decides; the OR one with Flag does.
  auto result = Judge(*query, 0, 0, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->IsNormal());
  EXPECT_EQ(result->GetCondition()->GetActionOperationId(), 3);
  // Flag 0, A > B: the integer comparison decides.
  device_.controller.app_values = {{"Flag", 0}, {"A", 3}, {"B", 2}};
  result = Judge(*query, 0, 0, 0);
  EXPECT_FALSE(result->IsNormal());
  EXPECT_TRUE(capture_->Contains(kLogLevelV, "CompGtValue", "<C01:01> result:1 valu1:3 valu2:2"));
  // Neither: implicitly normal (the UndefinedStatus text is not "Error").
  device_.controller.app_values = {{"Flag", 0}, {"A", 1}, {"B", 2}};
  // Flag is 0 and 1 > 2 is false, so no condition holds and the reply falls through to the implied
  // result.
  EXPECT_TRUE(Judge(*query, 0, 0, 0)->IsImplicitNormal());
  // Without such an application variable the boolean comparison never holds.
  device_.controller.app_values.clear();
  // The controller answers 0 for a name it lacks, so A > B cannot hold either: 0 > 0 is false.
  EXPECT_TRUE(Judge(*query, 0, 0, 0)->IsImplicitNormal());
}

// Conditions keep their XML order, so index 0 is TIMEOUT, 1 is FALSE and 2 is TRUE. A received
// reply passes over the first two, although they come earlier, and is decided by TRUE.
TEST_F(ResponseTest, TimeoutTrueAndFalseModes) {
  auto query = MakeQuery(R"(<lggrdev:Error><lggrdev:Condition Mode="TIMEOUT"/>
      <lggrdev:Action><lggrdev:OperationId>9</lggrdev:OperationId></lggrdev:Action></lggrdev:Error>
      <lggrdev:Error><lggrdev:Condition Mode="FALSE"/><lggrdev:Action>
      <lggrdev:SetVariableInApp Name="X" Value="True"/></lggrdev:Action></lggrdev:Error>
      <lggrdev:Normal><lggrdev:Condition Mode="TRUE"/><lggrdev:Action>
      <lggrdev:SetVariableInApp Name="Y" Value="12"/><lggrdev:SetVariableInApp Name="Z" Value="x"/>
      <lggrdev:SequenceId>4</lggrdev:SequenceId></lggrdev:Action></lggrdev:Normal>)");
  auto result = Judge(*query, 0, 0, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsNormal());
  const auto& conditions = query->GetResponse()->GetConditions();
  ASSERT_EQ(conditions.size(), 3u);
  // "True" is not a number, so the assignment to X is left out instead of being stored as 1 or 0.
  EXPECT_TRUE(conditions[1]->GetAppVariables().empty());
  const auto vars = conditions[2]->GetAppVariables();
  // Z is left out for the same reason, its value being "x". The SequenceId element joins the map
  // under its own name, next to the variables set explicitly.
  EXPECT_EQ(vars, (std::map<std::string, int32_t>{{"Y", 12}, {"SequenceId", 4}}));
  // A timeout has no reply bytes to judge, so only the controller is passed and the TIMEOUT
  // condition is the one chosen.
  auto timeout = query->JudgeTimeout(device_.controller);
  ASSERT_NE(timeout, nullptr);
  EXPECT_FALSE(timeout->IsNormal());
  // Compares addresses: the result refers to the condition held in the response's list, so the
  // query has to stay alive while the result is used.
  EXPECT_EQ(timeout->GetCondition(), conditions[0].get());
}

TEST_F(ResponseTest, WrongDataLengthAndFailedParse) {
  auto query = MakeQuery("");
  // The CRC is valid but 4 data bytes arrive where 3 registers need 6. That gives no result at
  // all, unlike the failed parse below, which gives an error result.
  EXPECT_EQ(Judge(*query, 0, 0, 0, 4), nullptr);
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "Res",
                                 "[0101] could not get expected dat len. Rcv:[4] Expected[6]"));
  // Flipping all bits of the last CRC byte is sure to change it, so the checksum cannot match. The
  // byte count is still 4, so getting a parse error instead of null shows that the checksum is
  // judged before the length.
  reply_[reply_.size() - 1] ^= 0xFF;
  // Calls the query directly, since Judge would build the reply anew with a correct CRC.
  auto failed =
      query->JudgeResponse(device_.controller, reply_.data(), static_cast<int32_t>(reply_.size()));
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->IsError());
  EXPECT_TRUE(failed->IsParseError());
  EXPECT_EQ(failed->GetCondition(), nullptr);
}

// Two gaps are told apart: a response whose id 5 has no response info, which is logged, and an
// operation with no Response element. Both give null for a reply, so callers must check before
// using the result.
TEST_F(ResponseTest, MissingDefinitions) {
  auto noInfo = device_.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
      <lggrdev:Query QueryId="1" Function="3" Address="0x6B" Number="3"/>
      <lggrdev:Response><lggrdev:ResponseId>5</lggrdev:ResponseId></lggrdev:Response>
      </lggrdev:OperationInfo>)");
  EXPECT_EQ(Judge(*noInfo, 0, 0, 0), nullptr);
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "Res", "[0101] Res info does not exist."));
  auto noResponse = device_.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
      <lggrdev:Query QueryId="1" Function="3" Address="0x6B" Number="3"/></lggrdev:OperationInfo>)");
  EXPECT_EQ(Judge(*noResponse, 0, 0, 0), nullptr);
  // Without a response there is no TIMEOUT condition to choose either, so a timeout also gives
  // null, and the list of action ids is empty rather than an error.
  EXPECT_EQ(noResponse->JudgeTimeout(device_.controller), nullptr);
  EXPECT_TRUE(noResponse->GetActionOperationIds().empty());
}

TEST_F(ResponseTest, StatusCodes) {
  device_.SetVariables(R"(<lggrdev:Variables>
      <lggrdev:VariableInfo Name="Run" Type="uint16" Address="0x6B" Index="1" StatusCode="R"
          DeviceNumber="2"/>
      <lggrdev:VariableInfo Name="Stop" Type="bitfield16" Address="0x6C" Bit="3" StatusCode="S"/>
    </lggrdev:Variables>)");
  auto query = MakeQuery("");
  // Called to fill reply_; its result is not needed. Run's register holds 1, equal to its Index.
  // Stop's holds 4, binary 100, which is Bit 3 because bits are counted from 1.
  Judge(*query, 1, 4, 0);
  // Takes the whole frame with header and CRC, not just the data. The codes come back in the order
  // in which the variables are defined.
  const auto codes =
      query->GetStatusCodes(device_.controller, reply_.data(), static_cast<int32_t>(reply_.size()));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].at("StatusCode"), "R");
  EXPECT_EQ(codes[0].at("DeviceNumber"), "2");
  EXPECT_EQ(codes[1].at("StatusCode"), "S");
}

TEST(ResponseConditionTest, ToString) {
  auto condition = Condition::FromXml(*test::ParseXml(
      R"(<lggrdev:Normal><lggrdev:Condition Mode="TRUE"/><lggrdev:Action>
         <lggrdev:OperationId>7</lggrdev:OperationId></lggrdev:Action></lggrdev:Normal>)"));
  ASSERT_NE(condition, nullptr);
  test::RecordingController controller;
  // A TRUE condition reads no reply, so null pointers and zero lengths are enough here.
  auto result = condition->Judge(controller, nullptr, nullptr, 0, 0);
  ASSERT_NE(result, nullptr);
  result->SetOperationId(12);
  EXPECT_EQ(result->ToString(),
            "OperationId [12] IsNormal[1]  ConditionType [lggrdev:Normal] Action[7]");
  // With no condition the type and action parts are left out, but the space after IsNormal stays.
  // The operation id is -1 until SetOperationId is called.
  ResponseCondition bare(false, nullptr, nullptr);
  EXPECT_EQ(bare.ToString(), "OperationId [-1] IsNormal[0] ");
}

// CompareGeValue has one operand where it needs two, CompareBoolValue names no variable and
// Unknown is no comparison, so only CompareNotBoolValue is kept. The condition itself is still
// built, even without a Mode.
TEST(CompareValueTest, IncompleteComparisonsAreDropped) {
  auto condition = Condition::FromXml(*test::ParseXml(
      R"(<lggrdev:Normal><lggrdev:Condition>
         <lggrdev:CompareGeValue><lggrdev:CompareVariableInAppName>A</lggrdev:CompareVariableInAppName>
         </lggrdev:CompareGeValue>
         <lggrdev:CompareBoolValue/>
         <lggrdev:CompareNotBoolValue><lggrdev:CompareVariableName>F</lggrdev:CompareVariableName>
         </lggrdev:CompareNotBoolValue>
         <lggrdev:Unknown/></lggrdev:Condition></lggrdev:Normal>)"));
  ASSERT_NE(condition, nullptr);
  ASSERT_EQ(condition->GetComparisons().size(), 1u);
  EXPECT_TRUE(condition->GetComparisons()[0]->IsValid());
  EXPECT_EQ(Condition::FromXml(*test::ParseXml("<lggrdev:Other/>")), nullptr);
  // UndefinedStatus stands beside the conditions in a response but is not one, so it gives null
  // just as an unknown element does.
  EXPECT_EQ(
      Condition::FromXml(*test::ParseXml("<lggrdev:UndefinedStatus>x</lggrdev:UndefinedStatus>")),
      nullptr);
}

}  // namespace
}  // namespace velk
