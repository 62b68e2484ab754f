// The raw frame commands over running channels, with the communication-daemon simulator as the
// real peer: SendDeviceCommand (RTU slaves and a scripted device on serial channels),
// SendTCPCommand and its stop state, SendTCPDeviceCommand and SendTCPRegisterCommand (libmodbus
// units on a network channel). The simulator's record shows what reached the bus.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/ByteDataHolder.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::CommandReply;
using test::CommandRequestText;

const std::string kSample = std::string(VELK_SOURCE_DIR) + "/sample";
const std::string kSettings = "/usr/local/etc/kestahome/SettingsXML";
const std::string kDeviceXml = "/usr/local/etc/kestahome/DeviceXML";

// One address entry of a serial channel, polled with the sample PCS definition.
std::string SerialAddress(int no, int id) {
  const std::string n = std::to_string(no);
  return "<address no=\"" + n + "\"><deviceId>" + std::to_string(id) +
         "</deviceId><deviceName>Ser-" + n + "</deviceName><modbusAddress>" + n +
         "</modbusAddress><errorWaitingTime>60</errorWaitingTime><type>PCS</type>"
         "<manufacturer>SampleMaker</manufacturer><model>SP50</model>"
         "<modelVersion>1.0</modelVersion><deviceSettingFile>lggrdev_sample_pcs"
         "</deviceSettingFile><comEnabled>1</comEnabled></address>";
}

// One address entry of a network channel: host 127.0.0.<host>, its unit id.
std::string TcpAddress(int no, int id, int host, int unit) {
  const std::string n = std::to_string(no);
  return "<address no=\"" + n + "\"><deviceId>" + std::to_string(id) +
         "</deviceId><deviceName>Tcp-" + n + "</deviceName><modbusAddress>" + n +
         "</modbusAddress><errorWaitingTime>60</errorWaitingTime><ipAddressHostAddress>" +
         std::to_string(host) + "</ipAddressHostAddress><unitId>" + std::to_string(unit) +
         "</unitId><type>Controller</type><deviceSettingFile>schedule_tcp</deviceSettingFile>"
         "<comEnabled>1</comEnabled></address>";
}

std::string SerialChannel(int no, const std::string& addresses) {
  return "<channel no=\"" + std::to_string(no) +
         "\"><baudRate>9600</baudRate><receptionInterval>10</receptionInterval><addressList>" +
         addresses + "</addressList></channel>";
}

std::string TcpChannel(int no, const std::string& addresses) {
  return "<channel no=\"" + std::to_string(no) +
         "\"><baudRate>255</baudRate><receptionInterval>10</receptionInterval>"
         "<ipAddressSubnetAddress>127.0.0.</ipAddressSubnetAddress><addressList>" +
         addresses + "</addressList></channel>";
}

// Serial channels 1 (RTU slaves 1 and 5) and 2 (a scripted device at 9), network channel 3 with
// units 1 and 2 at addresses 5 and 6; the device at address 6 lists a connected device of kind 5.
const std::string kMixedChannels = SerialChannel(1, SerialAddress(1, 1) + SerialAddress(5, 2)) +
                                   SerialChannel(2, SerialAddress(9, 3)) +
                                   TcpChannel(3, TcpAddress(5, 4, 40, 1) + TcpAddress(6, 6, 41, 2));
const char kMixedScenario[] =
    "device s1 rtu channel=1 slave=1\n"
    "device s5 rtu channel=1 slave=5\n"
    "holding s5 0 1 2 3\n"
    "device asc ascii channel=2 address=9\n"
    "reply asc request=any reply=\"OK\"\n"
    "device t5 tcp channel=3 ip=127.0.0.40 port=502 unit=1\n"
    "device t6 tcp channel=3 ip=127.0.0.41 port=502 unit=2\n";

// Network channel 1 with units 3 and 4 at addresses 8 and 9, serial channel 2 with one slave.
const std::string kTcpChannels = TcpChannel(1, TcpAddress(8, 1, 40, 3) + TcpAddress(9, 2, 41, 4)) +
                                 SerialChannel(2, SerialAddress(1, 3));
const char kTcpScenario[] =
    "device t8 tcp channel=1 ip=127.0.0.40 port=502 unit=3\n"
    "holding t8 16 4660 43981 7\n"
    "device t9 tcp channel=1 ip=127.0.0.41 port=502 unit=4\n"
    "device s1 rtu channel=2 slave=1\n";

class RawFrameCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    root_.WriteFile(kDeviceXml + "/lggrdev_sample_pcs.xml",
                    test::ReadText(kSample + kDeviceXml + "/lggrdev_sample_pcs.xml"));
    root_.WriteFile(kDeviceXml + "/schedule_tcp.xml",
                    test::ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/schedule_tcp.xml"));
    root_.WriteFile(kSettings + "/LoggerSetting.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>"
                    "<BatteryModeSendZeroCommandWhenEndLogging>0"
                    "</BatteryModeSendZeroCommandWhenEndLogging></LoggerSetting>\n");
    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
    manager()->SetExchangeWaitForTest(std::chrono::seconds(5));
  }
  void TearDown() override {
    manager()->StopLogging(false);
    manager()->SetExchangeWaitForTest(LoggingManager::kExchangeWait);
    if (sim_) sim_->Stop();
    DaemonServices::Install(nullptr);
    test::CloseAllLogs();
  }

  static LoggingManager* manager() { return LoggingManager::GetInstance(); }

  // The sample's settings with these channels (and device 6 connected to a kind-5 device),
  // the simulator with this scenario, and logging started.
  void StartPlant(const std::string& channels, const std::string& scenario) {
    std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
    const size_t open = text.find("<channelList");
    const size_t close = text.find("</channelList>");
    ASSERT_NE(close, std::string::npos);
    text = text.substr(0, open) + "<channelList maxDeviceId=\"9\">" + channels + text.substr(close);
    const size_t meters = text.find("<electricityMeterList>");
    ASSERT_NE(meters, std::string::npos);
    text.insert(meters,
                "<subDeviceList><subDevice no=\"1\"><deviceId>6</deviceId>"
                "<connectedDevice kind=\"5\" enabled=\"1\" name=\"Bat-1\" serial=\"B-1\" "
                "deviceNumber=\"1\"/></subDevice></subDeviceList>");
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    const std::string path = root_.WriteFile("/scenario.scn", scenario);
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    manager()->StartLogging();
    ASSERT_TRUE(manager()->IsRunning());
  }

  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("56", command, parameters)));
  }

  std::string Record() const { return test::ReadText(record_); }

  size_t Count(const std::string& text) const {
    const std::string record = Record();
    size_t count = 0;
    for (size_t at = record.find(text); at != std::string::npos; at = record.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  bool WaitForRecord(const std::string& text, milliseconds timeout = milliseconds(10000)) const {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
      if (Record().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  std::string StateFile() const { return FileUtil::GetInstance()->GetOfsStatePath(); }

  DaemonServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// A reply's FAILURE or SUCCESS with the two messages of the Modbus TCP commands.
void ExpectTcpReply(const CommandReply& reply, const std::string& status, const std::string& first,
                    const std::string& second = "") {
  EXPECT_EQ(reply.status, status);
  EXPECT_FALSE(reply.has_detail);
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=" + first, "2=" + second}));
}

// ---- SendDeviceCommand ----

TEST_F(RawFrameCommandsTest, DeviceCommandAppendsTheCheckCodeAndAnswersTheRecord) {
  StartPlant(kMixedChannels, kMixedScenario);
  // FC3 of slave 5, registers 0 and 1; CRC-16/MODBUS 0x8F85 goes low byte first.
  const CommandReply crc = Run("SendDeviceCommand", {"0105", "050300000002", "CRC"});
  ASSERT_EQ(crc.status, "SUCCESS") << crc.message;
  ASSERT_EQ(crc.records.size(), 2u);
  EXPECT_EQ(crc.records[0], "1=0800050300000002c58f");
  ASSERT_EQ(crc.records[1].size(), 2u + 882u);
  // Length 9, status 0, then slave 5's answer: registers 0 and 1 hold 1 and 2.
  EXPECT_EQ(crc.records[1].substr(0, 2 + 20), "2=09000005030400010002");
  EXPECT_TRUE(WaitForRecord(" 5 req=050300000002c58f st=00")) << Record();

  struct Case {
    const char* target;
    const char* frame;
    const char* kind;
    const char* sent;  // record 1
  };
  const Case cases[] = {
      // "crc" is no check kind: the frame goes as it is.
      {"0209", "0102030405", "crc", "05000102030405"},
      {"0209", "0102030405", "", "05000102030405"},
      // FCC: the XOR of the frame bytes, one byte; the count is n + 1.
      {"0209", "0102030405", "FCC", "0600010203040501"},
      // FCS: CRC-16/X-25 of "123456789" is 0x906E, low byte first.
      {"0209", "313233343536373839", "FCS", "0b003132333435363738396e90"},
      // Seven digits: the last one is ignored.
      {"0209", "A1B2C3D", "", "0300a1b2c3"},
      // A device number after the address; on a serial channel it changes nothing.
      {"02091", "0a0b", "", "02000a0b"},
      {"0209x", "0a0b", "", "02000a0b"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = Run("SendDeviceCommand", {c.target, c.frame, c.kind});
    EXPECT_EQ(reply.status, "SUCCESS") << c.frame << " " << c.kind << ": " << reply.message;
    ASSERT_EQ(reply.records.size(), 2u) << c.frame;
    EXPECT_EQ(reply.records[0], std::string("1=") + c.sent) << c.frame << " " << c.kind;
    EXPECT_EQ(reply.records[1].size(), 2u + 882u);
  }
}

TEST_F(RawFrameCommandsTest, DeviceCommandRefusals) {
  StartPlant(kMixedChannels, kMixedScenario);
  const std::string longest(248, 'a');  // 124 bytes, the CRC and the count: 128
  const std::string tooLong(250, 'a');  // 125 bytes: 129
  struct Case {
    std::vector<std::string> parameters;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {{"010", "0102", "CRC"}, "400", "Parameter error. [010] [0102]"},
      {{"0105", "", "CRC"}, "400", "Parameter error. [0105] []"},
      {{}, "400", "Parameter error. [] []"},
      {{"0105", "010G", "CRC"}, "400", "Data conversion failure. [0105] [010G] [CRC]"},
      // The frame is decoded before the target is read.
      {{"AB05", "0G", ""}, "400", "Data conversion failure. [AB05] [0G] []"},
      {{"AB05", "0102", ""}, "400", "Channel conversion failure. [AB05] [0102] []"},
      {{"01X5", "0102", ""}, "400", "DeviceID conversion failure. [01X5] [0102] []"},
      {{"0105", tooLong, "CRC"}, "400", "Data conversion failure. [0105] [" + tooLong + "] [CRC]"},
      {{"0105", std::string(254, 'a'), ""},
       "400",
       "Data conversion failure. [0105] [" + std::string(254, 'a') + "] []"},
      // No device at that address, no such channel.
      {{"0107", "0102", ""}, "500", "Send data failed. [0107] [0102] []"},
      {{"0905", "0102", ""}, "500", "Send data failed. [0905] [0102] []"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = Run("SendDeviceCommand", c.parameters);
    EXPECT_EQ(reply.status, "FAILURE") << c.message;
    EXPECT_EQ(reply.code, c.code) << c.message;
    EXPECT_EQ(reply.message, c.message);
  }
  // The longest frame that fits goes out whole; nothing longer ever reached the simulator.
  const CommandReply longestReply = Run("SendDeviceCommand", {"0209", longest, "CRC"});
  EXPECT_EQ(longestReply.status, "SUCCESS") << longestReply.message;
  EXPECT_TRUE(WaitForRecord(" 9 req=" + longest)) << Record();
  EXPECT_EQ(Record().find("st=80"), std::string::npos) << Record();

  manager()->StopLogging(false);
  const CommandReply stopped = Run("SendDeviceCommand", {"0105", "050300000002", "CRC"});
  EXPECT_EQ(stopped.code, "500");
  EXPECT_EQ(stopped.message, "Send data failed. [0105] [050300000002] [CRC]");
}

// ---- SendTCPCommand and the stop state ----

TEST_F(RawFrameCommandsTest, TcpCommandReachesTheNetworkDevicesByKind) {
  StartPlant(kMixedChannels, std::string(kMixedScenario) + "fault t6 mute\n");
  // Empty kind: every device of the network channel, none of the serial ones; the mute device
  // holds nothing up.
  const CommandReply all = Run("SendTCPCommand", {"", "a10100000006010300100001", "0"});
  EXPECT_EQ(all.status, "SUCCESS") << all.message;
  EXPECT_FALSE(all.has_detail);
  EXPECT_TRUE(all.has_response_data);
  EXPECT_TRUE(all.records.empty());
  ASSERT_TRUE(WaitForRecord(" 6 req=a10100000006010300100001 st=04")) << Record();
  EXPECT_EQ(Count("req=a10100000006010300100001"), 2u) << Record();
  EXPECT_EQ(Count(" 5 req=a10100000006010300100001"), 1u) << Record();

  // Kind 5: only the device that lists it. "0x5" passes the check, but no device lists that
  // text. The frames of one channel go out in order, so the last one shows the others are done.
  EXPECT_EQ(Run("SendTCPCommand", {"5", "a2", "0"}).status, "SUCCESS");
  EXPECT_EQ(Run("SendTCPCommand", {"0x5", "a3", "0"}).status, "SUCCESS");
  EXPECT_EQ(Run("SendTCPCommand", {"", "a4", "0"}).status, "SUCCESS");
  ASSERT_TRUE(WaitForRecord(" 6 req=a4 ")) << Record();
  EXPECT_EQ(Count(" 6 req=a2 "), 1u);
  EXPECT_EQ(Count(" 5 req=a2 "), 0u);
  EXPECT_EQ(Count("req=a3 "), 0u);

  // One digit: a buffer of two bytes, N = 0.
  EXPECT_EQ(Run("SendTCPCommand", {"", "7", "0"}).status, "SUCCESS");
  EXPECT_TRUE(WaitForRecord(" 6 req= st=")) << Record();
  // The longest frame that fits (126 bytes and the count).
  const std::string longest(252, 'b');
  EXPECT_EQ(Run("SendTCPCommand", {"", longest, "0"}).status, "SUCCESS");
  EXPECT_TRUE(WaitForRecord(" 6 req=" + longest)) << Record();
  EXPECT_EQ(Record().find("st=80"), std::string::npos) << Record();
  EXPECT_FALSE(FileUtil::Exists(StateFile()));
}

TEST_F(RawFrameCommandsTest, TcpCommandRefusalsAndTheStopFlag) {
  StartPlant(kMixedChannels, kMixedScenario);
  const std::string tooLong(254, 'c');
  struct Case {
    std::vector<std::string> parameters;
    std::string message;
  };
  const Case cases[] = {
      {{"6", "01", "0"}, "Parameter error. [6] [01] [0]"},
      {{"-1", "01", "0"}, "Parameter error. [-1] [01] [0]"},
      {{"x", "01", "0"}, "Parameter error. [x] [01] [0]"},
      {{"", "", "0"}, "Parameter error. [] [] [0]"},
      {{"", "01", "2"}, "Parameter error. [] [01] [2]"},
      {{"", "01", ""}, "Parameter error. [] [01] []"},
      {{"", "0G", "1"}, "Data conversion failure. [] [0G] [1]"},
      {{"", tooLong, "1"}, "Data conversion failure. [] [" + tooLong + "] [1]"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = Run("SendTCPCommand", c.parameters);
    EXPECT_EQ(reply.status, "FAILURE") << c.message;
    EXPECT_EQ(reply.code, "400") << c.message;
    EXPECT_EQ(reply.message, c.message);
  }
  EXPECT_FALSE(FileUtil::Exists(StateFile()));
  // Only the text "1" sets the stop state.
  EXPECT_EQ(Run("SendTCPCommand", {"", "01", "0x1"}).status, "SUCCESS");
  EXPECT_FALSE(FileUtil::Exists(StateFile()));
  EXPECT_EQ(Run("SendTCPCommand", {"", "01", "1"}).status, "SUCCESS");
  EXPECT_TRUE(FileUtil::Exists(StateFile()));

  manager()->StopLogging(false);
  const CommandReply stopped = Run("SendTCPCommand", {"", "01", "0"});
  EXPECT_EQ(stopped.code, "400");
  EXPECT_EQ(stopped.message, "Ch not found. [] [01] [0]");
}

TEST_F(RawFrameCommandsTest, StopStateWithoutANetworkChannelAndItsRelease) {
  StartPlant(SerialChannel(2, SerialAddress(1, 3)), "device s1 rtu channel=2 slave=1\n");
  const std::string statePath = StateFile();
  EXPECT_EQ(statePath,
            root_.path() + "/var/local/kestahome/function/output_fluctuation_suppression/state");
  const CommandReply reply = Run("SendTCPCommand", {"", "ee01", "1"});
  EXPECT_EQ(reply.status, "SUCCESS") << reply.message;
  EXPECT_TRUE(FileUtil::Exists(statePath));
  for (int i = 0; i < 2; ++i) {  // with the file, then without it
    const CommandReply release = Run("ReleaseOutputFluctuationSuppressionStopState", {});
    EXPECT_EQ(release.status, "SUCCESS");
    EXPECT_FALSE(release.has_detail);
    EXPECT_FALSE(release.has_response_data);
    EXPECT_FALSE(FileUtil::Exists(statePath));
  }
  EXPECT_EQ(Record().find("req=ee01"), std::string::npos) << Record();
}

// ---- SendTCPDeviceCommand ----

TEST_F(RawFrameCommandsTest, TcpDeviceCommandSendsOnePduToEveryDevice) {
  StartPlant(kTcpChannels, std::string(kTcpScenario) + "fault t9 mute\n");
  {
    ScopedLogCapture log;
    // A two-byte PDU: count 9, MBAP length 3, 11 bytes. No unit takes function 7 with data.
    const CommandReply reply = Run("SendTCPDeviceCommand", {"01", "0700"});
    ExpectTcpReply(reply, "FAILURE", "機器から応答がありません");
    EXPECT_TRUE(log->Contains(kLogLevelV, "SndTcpDevCmd",
                              " ch:1 add:8 data:0900000100000003030700 size:11"));
    EXPECT_TRUE(log->Contains(kLogLevelV, "SndTcpDevCmd",
                              " ch:1 add:9 data:0900000100000003040700 size:11"));
    EXPECT_TRUE(log->Contains(kLogLevelE, "SndTcpDevCmd", "msg1:機器から応答がありません msg2:"));
  }
  EXPECT_TRUE(WaitForRecord(" 8 req=000100000003030700 st=04")) << Record();
  // A read: unit 3 answers, the mute unit 4 is named.
  {
    ScopedLogCapture log;
    ExpectTcpReply(Run("SendTCPDeviceCommand", {"01", "0300100002"}), "FAILURE",
                   "以下の機器から応答がありません", "Tcp-9");
    EXPECT_TRUE(log->Contains(kLogLevelE, "SndTcpDevCmd",
                              "msg1:以下の機器から応答がありません msg2:Tcp-9"));
  }
  EXPECT_TRUE(WaitForRecord(" 8 req=000100000006030300100002 st=00 rsp=0001000000070303041234abcd"))
      << Record();

  struct Case {
    std::vector<std::string> parameters;
    const char* message;
  };
  const Case cases[] = {
      {{"04", "0700"}, "該当チャンネルが存在しません"},
      {{"1", "0700"}, "該当チャンネルが存在しません"},
      {{"02", "0700"}, "該当チャンネルがModbusTCPの設定ではありません"},
      {{"03", "0700"}, "該当機器がありません"},
      {{"01", "070G"}, "コマンドが16進数変換できません"},
      {{"01", std::string(240, '1')}, "コマンドが16進数変換できません"},  // 120 bytes
  };
  for (const Case& c : cases) {
    ExpectTcpReply(Run("SendTCPDeviceCommand", c.parameters), "FAILURE", c.message);
  }
  // The longest PDU that fits: 119 bytes.
  const std::string longest = "07" + std::string(236, '2');
  Run("SendTCPDeviceCommand", {"01", longest});
  EXPECT_TRUE(WaitForRecord(" 8 req=00010000007803" + longest)) << Record();
  EXPECT_EQ(Record().find("st=80"), std::string::npos) << Record();
}

TEST_F(RawFrameCommandsTest, TcpDeviceCommandWithoutAnswersOrChannels) {
  StartPlant(kTcpChannels, std::string(kTcpScenario) + "fault t8 mute\nfault t9 mute\n");
  ExpectTcpReply(Run("SendTCPDeviceCommand", {"01", "0700"}), "FAILURE",
                 "機器から応答がありません");
  manager()->StopLogging(false);
  ExpectTcpReply(Run("SendTCPDeviceCommand", {"01", "0700"}), "FAILURE", "該当機器がありません");
  ExpectTcpReply(Run("SendTCPRegisterCommand", {"0108", "10", "2", "0x03"}), "FAILURE",
                 "該当機器がありません");
}

// ---- SendTCPRegisterCommand ----

TEST_F(RawFrameCommandsTest, TcpRegisterCommandReadsAndWrites) {
  StartPlant(kTcpChannels, std::string(kTcpScenario) + "fault t9 exception code=2\n");
  {
    ScopedLogCapture log;
    const CommandReply reply = Run("SendTCPRegisterCommand", {"0108", "0x10", "2", "0x03"});
    ExpectTcpReply(reply, "SUCCESS", "コマンド発行しました", "1234 abcd");
    EXPECT_TRUE(log->Contains(kLogLevelV, "SndTcpRegCmd",
                              " ch:1 add:8 data:0c00000100000006030300100002 size:14"));
  }
  // Count 3 reads the third register too; an input register read goes as function 4.
  ExpectTcpReply(Run("SendTCPRegisterCommand", {"0108", "10", "3", "0x03"}), "SUCCESS",
                 "コマンド発行しました", "1234 abcd 0007");
  EXPECT_EQ(Run("SendTCPRegisterCommand", {"0108", "10", "1", "0x04"}).status, "SUCCESS");
  EXPECT_TRUE(WaitForRecord(" 8 req=000100000006030400100001")) << Record();
  // An exception answer: the digits at the same places (after function 0x83 and code 2, the
  // empty rest of the record).
  ExpectTcpReply(Run("SendTCPRegisterCommand", {"0109", "10", "2", "0x03"}), "SUCCESS",
                 "コマンド発行しました", "0000 0000");
  EXPECT_TRUE(WaitForRecord(" 9 req=000100000006040300100002 st=00 rsp=000100000003048302"))
      << Record();
  // A count beyond the record's end takes the digits as far as the record reaches.
  const CommandReply huge = Run("SendTCPRegisterCommand", {"0108", "0", "7FFFFFFF", "0x03"});
  EXPECT_EQ(huge.status, "SUCCESS");
  ASSERT_EQ(huge.records.size(), 2u);
  EXPECT_EQ(huge.records[1].size(), 2u + 858u + 214u);

  // Writes: 0x10 with the values 1 and ABCD, count 17, MBAP length 11.
  {
    ScopedLogCapture log;
    ExpectTcpReply(Run("SendTCPRegisterCommand", {"0108", "20", "2", "0x10", "1,ABCD"}), "SUCCESS",
                   "コマンド発行しました");
    EXPECT_TRUE(log->Contains(kLogLevelV, "SndTcpRegCmd",
                              " ch:1 add:8 data:110000010000000b031000200002040001abcd size:19"));
  }
  // Read back what was written.
  ExpectTcpReply(Run("SendTCPRegisterCommand", {"0108", "20", "2", "0x03"}), "SUCCESS",
                 "コマンド発行しました", "0001 abcd");
  // A count of A writes ten registers; a trailing comma adds no value; longer values keep
  // their last four digits.
  EXPECT_EQ(
      Run("SendTCPRegisterCommand", {"0108", "30", "A", "0x10", "1,2,3,4,5,6,7,8,9,1A,"}).status,
      "SUCCESS");
  ExpectTcpReply(Run("SendTCPRegisterCommand", {"0108", "30", "A", "0x03"}), "SUCCESS",
                 "コマンド発行しました", "0001 0002 0003 0004 0005 0006 0007 0008 0009 001a");
  EXPECT_EQ(Run("SendTCPRegisterCommand", {"0108", "40", "1", "0x06", "12345"}).status, "SUCCESS");
  EXPECT_TRUE(WaitForRecord(" 8 req=000100000006030600402345")) << Record();
  // 56 registers fit the entry.
  std::string values;
  for (int i = 0; i < 56; ++i) values += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(Run("SendTCPRegisterCommand", {"0108", "100", "38", "0x10", values}).status, "SUCCESS");
  EXPECT_EQ(Record().find("st=80"), std::string::npos) << Record();
}

TEST_F(RawFrameCommandsTest, TcpRegisterCommandRefusals) {
  StartPlant(kTcpChannels, kTcpScenario);
  std::string tooMany;
  for (int i = 0; i < 57; ++i) tooMany += (i ? "," : "") + std::to_string(i);
  struct Case {
    std::vector<std::string> parameters;
    const char* message;
  };
  const Case cases[] = {
      {{"108", "10", "1", "0x03"}, "該当機器がありません"},
      {{"01080", "10", "1", "0x03"}, "該当機器がありません"},
      {{"0408", "10", "1", "0x03"}, "該当機器がありません"},
      {{"0100", "10", "1", "0x03"}, "該当機器がありません"},
      {{"0132", "10", "1", "0x03"}, "該当機器がありません"},
      {{"0107", "10", "1", "0x03"}, "該当機器がありません"},  // no device at 7
      {{"0108", "1G", "1", "0x03"}, "レジスタアドレスが16進数変換できません"},
      {{"0108", "10", "", "0x03"}, "レジスタ数指定が16進数変換できません"},
      {{"0108", "10", "1", "x3"}, "ファンクションが16進数変換できません"},
      // The function text is judged only after the device was found.
      {{"0107", "10", "1", "3"}, "該当機器がありません"},
      {{"0108", "10", "1", "3"}, "コマンド指定が正しくありません"},
      {{"0108", "10", "1", "0x3"}, "コマンド指定が正しくありません"},
      {{"0201", "10", "1", "0x03"}, "該当チャンネルがModbusTCPの設定ではありません"},
      {{"0108", "10", "0x1", "0x06", "1"}, "レジスタ数を1にしてください"},
      {{"0108", "10", "2", "0x06", "1,2"}, "レジスタ数を1にしてください"},
      {{"0108", "10", "2", "0x10", "1"}, "コマンド指定が正しくありません"},
      {{"0108", "10", "2", "0x10", "1,2,3"}, "コマンド指定が正しくありません"},
      {{"0108", "10", "39", "0x10", tooMany}, "コマンド指定が正しくありません"},
      {{"0108", "10", "2", "0x10", "1,G"}, "送信値が16進数変換できません"},
  };
  for (const Case& c : cases) {
    ExpectTcpReply(Run("SendTCPRegisterCommand", c.parameters), "FAILURE", c.message);
  }
  EXPECT_EQ(Record().find("st=80"), std::string::npos) << Record();
}

}  // namespace
}  // namespace velk
