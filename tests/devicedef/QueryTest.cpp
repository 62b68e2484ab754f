// Queries: attribute parsing and per-group replacement, echo checks of writes, and the output
// and battery limit values written into requests.

#include <Poco/Data/Session.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CheckSum.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/VariableTestSupport.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/LoggingManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::Bytes;
using test::EngineDevice;
using test::Frame;

// Builds queries from small XML definitions and checks the bytes they send and how they judge
// replies. The first tests cover attributes and group replacement; the echo tests build a request
// first and then judge a reply against it, so that order matters. The limit tests go through
// LimitTest::Write, which sends one variable as the whole request and reads back the number
// written. That number depends on process-wide singletons as well as on the controller, so the
// fixture puts the singletons' modes back after each test.
std::string Operation(const std::string& queryAttributes, const std::string& inner = "") {
  return R"(<lggrdev:OperationInfo Mode="m" OperationId="1" DevGroup="0,2"><lggrdev:Query )" +
         queryAttributes + ">" + inner + "</lggrdev:Query></lggrdev:OperationInfo>";
}

TEST(QueryTest, AttributesAndAddressOffset) {
  EngineDevice device("ModbusRTU", "");
  device.AddQueryInfo(test::RtuReadQueryInfo());
  auto query = device.MakeQuery(Operation(
      R"(QueryId="1" Function="3" Address="0x100" AddressOffset="256" Number="2" DeviceNo="3"
         AddressSkip="010" WriteData="w")"));
  ASSERT_NE(query, nullptr);
  // The address is kept as configured; the offset is taken off only when the request is built,
  // where 256 - 256 gives the two zero bytes checked below.
  EXPECT_EQ(query->GetAddress(), 256);
  EXPECT_EQ(query->GetAddressOffset(), 256);
  EXPECT_EQ(query->GetNumber(), 2);
  EXPECT_EQ(query->GetDeviceNo(), 3);
  // A leading zero makes the text octal, so "010" is 8 and not 10.
  EXPECT_EQ(query->GetAddressSkip(), 8);
  EXPECT_EQ(query->GetWriteData(), "w");
  // Two registers of two bytes each.
  EXPECT_EQ(query->GetExpectedDataLength(), 4);
  auto frame = Frame(*query->BuildRequest(device.controller));
  ASSERT_EQ(frame.size(), 8u);
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(frame[3], 0);
  EXPECT_EQ(
      query->GetRequestVariableNames(device.controller),
      (std::vector<std::string>{"SlaveAddress", "Function", "Address", "Number", "ErrorCheck"}));
  // There is no query without a Query element, nor when its parent is something other than
  // OperationInfo.
  EXPECT_EQ(device.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1"/>)"), nullptr);
  EXPECT_EQ(device.MakeQuery(R"(<lggrdev:Other><lggrdev:Query/></lggrdev:Other>)"), nullptr);
}

TEST(QueryTest, GroupValuesReplaceFields) {
  const std::string groups = R"(<lggrdev:GroupValueList Name="Address">
        <lggrdev:GroupValue GroupNum="2">40</lggrdev:GroupValue></lggrdev:GroupValueList>
      <lggrdev:GroupValueList Name="WriteData">
        <lggrdev:GroupValue GroupNum="0">x</lggrdev:GroupValue>
        <lggrdev:GroupValue GroupNum="2">y</lggrdev:GroupValue></lggrdev:GroupValueList>)";
  EngineDevice device("ModbusRTU", "");
  // The operation belongs to groups 0 and 2. Address has a value only for group 2, while WriteData
  // has one for each, and the value of group 2 wins.
  auto onTwo = device.MakeQuery(Operation(R"(QueryId="1" Function="3" Address="10")", groups));
  EXPECT_EQ(onTwo->GetAddress(), 40);
  EXPECT_EQ(onTwo->GetWriteData(), "y");
  EXPECT_EQ(onTwo->GetQueryId(), "1");
  std::string other = Operation(R"(QueryId="1" Function="3" Address="10")", groups);
  // 14 is the length of the replaced attribute text, quotes included. In groups 0 and 1 no Address
  // entry matches, so the attribute's 10 stays, and WriteData takes the value of group 0.
  other.replace(other.find("DevGroup=\"0,2\""), 14, "DevGroup=\"0,1\"");
  auto onOne = device.MakeQuery(other);
  EXPECT_EQ(onOne->GetAddress(), 10);
  EXPECT_EQ(onOne->GetWriteData(), "x");
}

// ---- Echo checks ----

const char kWriteQueryInfo[] = R"(<lggrdev:QueryInfo Name="w" QueryId="2">
    <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
    <lggrdev:VariableInfo Name="Function" Type="char"/>
    <lggrdev:VariableInfo Name="Address" Type="uint16"/>
    <lggrdev:VariableInfo Name="WriteData" Type="uint16"/>
    <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>
  </lggrdev:QueryInfo>)";

// A normal reply to function 6 is the request itself, byte for byte. The test judges the exact
// echo, one with a changed check, one cut short and an exception.
TEST(EchoCheckTest, Function6RepeatsTheRequest) {
  ScopedLogCapture capture;
  EngineDevice device("ModbusRTU", "");
  device.AddQueryInfo(kWriteQueryInfo);
  auto query = device.MakeQuery(Operation(R"(QueryId="2" Function="6" Address="1" WriteData="3")"));
  const auto frame = Frame(*query->BuildRequest(device.controller));
  ASSERT_EQ(frame.size(), 8u);
  auto same = query->JudgeResponse(device.controller, frame.data(), 8);
  ASSERT_NE(same, nullptr);
  EXPECT_TRUE(same->IsNormal());
  EXPECT_EQ(same->GetFrameLength(), 8);
  auto changed = frame;
  // Swaps the two CRC bytes and leaves the six before them equal, so the difference lies in the
  // check field alone.
  std::swap(changed[6], changed[7]);
  EXPECT_FALSE(query->JudgeResponse(device.controller, changed.data(), 8)->IsNormal());
  auto shortReply = query->JudgeResponse(device.controller, frame.data(), 7);
  EXPECT_FALSE(shortReply->IsNormal());
  // The log gives the expected size first and the received size second: 8 bytes sent, 7 judged.
  EXPECT_TRUE(capture->Contains(kLogLevelE, "Query", "CheckEchoBackRequest size:8>7 fmt:"));
  // A device exception is a failed reply.
  auto exception = Bytes({1, 0x86, 2});
  // 0x86 is function 6 with the exception bit set. The CRC over these three bytes is appended to
  // make a complete five-byte RTU reply.
  auto crc = CheckSum::Crc16Modbus(exception.data(), 3);
  exception.push_back(crc->data_[0]);
  exception.push_back(crc->data_[1]);
  auto failed = query->JudgeResponse(device.controller, exception.data(), 5);
  EXPECT_TRUE(failed->IsParseError());
  EXPECT_TRUE(capture->ContainsText("device exception"));
}

TEST(EchoCheckTest, EchoIsComparedWithTheFrameSent) {
  // The limit value changes between sending and judging: the echo of what was sent is normal.
  LoggingManager::GetInstance()->ChangeActiveMode(0);
  EngineDevice device("ModbusRTU", "");
  device.AddQueryInfo(R"(<lggrdev:QueryInfo Name="w" QueryId="2">
      <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
      <lggrdev:VariableInfo Name="Function" Type="char"/>
      <lggrdev:VariableInfo Name="Address" Type="uint16"/>
      <lggrdev:VariableInfo Name="Limit" Type="uint16" Value0="0" Value100="1000"/>
      <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>
    </lggrdev:QueryInfo>)");
  auto query = device.MakeQuery(Operation(R"(QueryId="2" Function="6" Address="1")"));
  // 50 percent of the range 0 to 1000 is 500, or 0x01F4, sent high byte first.
  device.controller.control_output_rate = 50.0f;
  const auto sent = Frame(*query->BuildRequest(device.controller));
  EXPECT_EQ(sent[4], 0x01);  // 500
  EXPECT_EQ(sent[5], 0xF4);
  // A request built now would carry 600. The old echo can only pass if judging uses the frame kept
  // from BuildRequest, so that call has to come before JudgeResponse.
  device.controller.control_output_rate = 60.0f;
  EXPECT_TRUE(query->JudgeResponse(device.controller, sent.data(), 8)->IsNormal());
}

// A reply to function 16 repeats only part of the request, so the whole frames cannot be compared.
// The request has 6 header bytes plus the 9 counted by Length, 15 in all, while the reply stops
// after the register count at 12.
TEST(EchoCheckTest, TcpFunction16ComparesUnitIdToCount) {
  EngineDevice device("ModbusTCP", "");
  device.AddQueryInfo(R"(<lggrdev:QueryInfo Name="w" QueryId="3">
      <lggrdev:VariableInfo Name="TransactionID" Type="uint16" DefaultValue="7"/>
      <lggrdev:VariableInfo Name="ProtocolID" Type="uint16" DefaultValue="0"/>
      <lggrdev:VariableInfo Name="Length" Type="uint16" DefaultValue="9"/>
      <lggrdev:VariableInfo Name="UnitID" Type="char"/>
      <lggrdev:VariableInfo Name="Function" Type="char"/>
      <lggrdev:VariableInfo Name="Address" Type="uint16"/>
      <lggrdev:VariableInfo Name="Number" Type="uint16"/>
      <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
      <lggrdev:VariableInfo Name="WriteData" Type="uint16"/>
    </lggrdev:QueryInfo>)");
  auto query = device.MakeQuery(
      Operation(R"(QueryId="3" Function="16" Address="5" Number="1" WriteData="9")"));
  const auto sent = Frame(*query->BuildRequest(device.controller));
  ASSERT_EQ(sent.size(), 15u);
  // The reply header differs only in the transaction id and length.
  auto reply = Bytes({0, 8, 0, 0, 0, 6, 1, 16, 0, 5, 0, 1});
  EXPECT_TRUE(query->JudgeResponse(device.controller, reply.data(), 12)->IsNormal());
  // The low byte of the register count: the reply now confirms two registers where one was
  // written.
  reply[11] = 2;
  EXPECT_FALSE(query->JudgeResponse(device.controller, reply.data(), 12)->IsNormal());
  // Five bytes end before the unit id, so there is nothing to compare, and the reply must still be
  // judged as failed.
  EXPECT_FALSE(query->JudgeResponse(device.controller, reply.data(), 5)->IsNormal());
  EXPECT_TRUE(query->GetStatusCodes(device.controller, reply.data(), 12).empty());
}

// ---- Limit values ----

class LimitTest : public ::testing::Test {
 protected:
  // Both managers are singletons that outlive the test; a mode left behind would change the limits
  // computed by later tests.
  void TearDown() override {
    LoggingManager::GetInstance()->ChangeActiveMode(0);
    OutputControlManager::GetInstance()->SetStepControlForTest(false);
  }
  // Returns the value as a signed 16-bit number. -99999 lies outside that range, so it cannot be
  // mistaken for a written value; it means the request was not exactly two bytes long.
  int32_t Write(const std::string& variable) {
    EngineDevice device("ModbusTCP", "");
    device.controller = controller_;
    // The copy above also took over the pointer held by controller_, so it must be pointed at this
    // device's own operation.
    device.controller.device_operation = &device.operation;
    device.AddQueryInfo(R"(<lggrdev:QueryInfo Name="l" QueryId="4">)" + variable +
                        "</lggrdev:QueryInfo>");
    auto query = device.MakeQuery(Operation(R"(QueryId="4" Function="6")"));
    const auto frame = Frame(*query->BuildRequest(device.controller));
    // Copied out because the device and its controller end with this call.
    changed_ = device.controller.changed;
    if (frame.size() != 2) return -99999;
    return static_cast<int16_t>((frame[0] << 8) | frame[1]);
  }
  // Holds the inputs a test sets. Write works on a copy, so what a request records in its
  // controller does not build up here between calls.
  test::RecordingController controller_;
  std::vector<std::pair<int32_t, float>> changed_;
};

TEST_F(LimitTest, OutputControlLimit) {
  LoggingManager::GetInstance()->ChangeActiveMode(4);
  controller_.server_rate = 50;
  controller_.rated_output = 100.0f;
  controller_.solar_battery_power = 80.0f;
  const std::string limit = test::Var(R"(Name="Limit" Type="int16" Value0="0" Value100="1000")");
  // The server rate is scaled by battery power over rated output: 50 * 80 / 100 = 40 percent,
  // which is 400 on the range 0 to 1000. The controller is told both the written value and the
  // percentage.
  EXPECT_EQ(Write(limit), 400);
  ASSERT_EQ(changed_.size(), 1u);
  EXPECT_EQ(changed_[0].first, 400);
  EXPECT_FLOAT_EQ(changed_[0].second, 40.0f);
  // The same 400 is raised to the lower bound ValueMin.
  EXPECT_EQ(Write(test::Var(R"(Name="Limit" Type="int16" Value0="0" Value100="1000"
                               ValueMin="500")")),
            500);
  // Step control takes the plant rate times the capacity conversion.
  OutputControlManager::GetInstance()->SetStepControlForTest(true);
  OutputControlManager::GetInstance()->SetCapacityConversion(1.5);
  // 50 * 1.5 = 75 percent, so 750; the scaling by battery power does not apply here.
  EXPECT_EQ(Write(limit), 750);
  // A rated output of 0 cannot scale the rate (no division by zero).
  OutputControlManager::GetInstance()->SetStepControlForTest(false);
  controller_.rated_output = 0.0f;
  controller_.solar_battery_power = -5.0f;
  // The rate is used unscaled, so 50 percent gives 500, and the negative battery power plays no
  // part.
  EXPECT_EQ(Write(limit), 500);
  // A bound that is not a number writes nothing.
  EXPECT_EQ(Write(test::Var(R"(Name="Limit" Type="int16" Value0="x" Value100="1000")")), -99999);
}

TEST_F(LimitTest, OtherModesUseTheControlRate) {
  LoggingManager::GetInstance()->ChangeActiveMode(8);
  controller_.control_output_rate = 30.0f;
  // 100.04 + 0.3 * (1100 - 100.04) is about 400.03 and is written as 400. The bounds may have
  // decimals although the field is an integer.
  EXPECT_EQ(Write(test::Var(R"(Name="Limit" Type="int16" Value0="100.04" Value100="1100")")), 400);
}

TEST_F(LimitTest, BatteryLimitIsClamped) {
  const std::string bat =
      test::Var(R"(Name="Limit_Bat" Type="int16" Value-100="-3000" Value100="3000")");
  // The control mode is taken as the value itself, not as a percentage: 5000 and -5000 stop at the
  // bounds, and 1200 passes unchanged.
  for (auto [mode, expected] :
       std::vector<std::pair<int, int>>{{5000, 3000}, {-5000, -3000}, {1200, 1200}}) {
    controller_.control_mode = mode;
    EXPECT_EQ(Write(bat), expected) << mode;
    // A battery limit is not reported to the controller as a changed output limit.
    EXPECT_TRUE(changed_.empty());
  }
  EngineDevice device("ModbusTCP", "");
  device.AddQueryInfo(R"(<lggrdev:QueryInfo Name="l" QueryId="4">)" + bat + "</lggrdev:QueryInfo>");
  auto query = device.MakeQuery(Operation(R"(QueryId="4" Function="6")"));
  int32_t lower = 0;
  int32_t upper = 0;
  // The bounds can be asked for without building a request.
  EXPECT_TRUE(query->GetLimitBatRange(device.controller, &lower, &upper));
  EXPECT_EQ(lower, -3000);
  EXPECT_EQ(upper, 3000);
}

// Stands in for the daemon's services. `ar` starts as true, so the first check for false in the
// test proves that SetArControl was called.
class FuncModeServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return mode; }
  void SetArControl(bool value) override { ar = value; }
  int mode = 4;
  bool ar = true;
};

TEST_F(LimitTest, ArControlAndLimitSet) {
  FuncModeServices services;
  // The services object is on the stack, so it has to be uninstalled before the test returns.
  DaemonServices::Install(&services);
  const std::string ar = test::Var(R"(Name="ARControl" Type="int16" ControlOff="0" ControlOn="1")");
  EXPECT_EQ(Write(ar), 0);
  EXPECT_FALSE(services.ar);
  controller_.power_company_order = 50;
  EXPECT_EQ(Write(ar), 1);
  EXPECT_TRUE(services.ar);
  services.mode = 8;
  // In function mode 8 the request still carries the "on" value, but the AR control flag goes to
  // false: the two are decided separately.
  EXPECT_EQ(Write(ar), 1);
  EXPECT_FALSE(services.ar);
  DaemonServices::Install(nullptr);

  const std::string set = test::Var(R"(Name="LimitSet" Type="int16" ValueOff="0" ValueOn="1")");
  LoggingManager::GetInstance()->ChangeActiveMode(8);
  EXPECT_EQ(Write(set), 0);
  controller_.control_output_rate = 99.0f;
  EXPECT_EQ(Write(set), 1);
  // Output control: "ValueOn" only with a stored plant id.
  test::TempRoot root;
  // The control rate is still 99, which gave 1 in mode 8, so the 0 here comes from the missing
  // plant id.
  LoggingManager::GetInstance()->ChangeActiveMode(4);
  EXPECT_EQ(Write(set), 0);
}

}  // namespace
}  // namespace velk
