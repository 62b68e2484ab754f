// The PCS restart and collective control commands through the executor, against the
// communication-daemon simulator: which frames reach which device, and the operator's replies.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/DaemonServices.h"
#include "polling/LoggingManager.h"
#include "polling/PollTestSupport.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;

const std::string kSample = std::string(VELK_SOURCE_DIR) + "/sample";
const std::string kSettings = "/usr/local/etc/kestahome/SettingsXML";
const std::string kDeviceXml = "/usr/local/etc/kestahome/DeviceXML/";

// The write frames of the test PCS at address 8: its "Restart_cmd" writes 2 to 0x0020, its
// "Restart" (also the error-reset sequence) writes 1; the sample PCS at address 1 writes 1 to
// 0x0101 for "Restart".
const char kRestartCmdFrame[] = "req=080600200002";
// A frame reads as device address, Modbus function, register and value: 08, 06 (write single
// register), 0020, 0001. This one and the "Restart_cmd" frame differ only in the last digit, so a
// search for one never finds the other.
const char kRestartFrame[] = "req=080600200001";
const char kSamplePcsRestart[] = "req=010601010001";

// Counts the restart requests instead of acting on them, so a test can check that a command asked
// for a restart and how often.
class CountingServices : public DaemonServices {
 public:
  void RequestLoggingRestart() override { ++restarts; }
  int restarts = 0;
};

// pcs_flow.xml with an operation of mode "Restart_cmd".
std::string DefinitionWithRestartCmd() {
  // The new operation goes in front of the "limit on" operation and leaves the existing ones,
  // "Restart" among them, in place. The PCS therefore offers both modes, and a test can tell which
  // one a command picked.
  std::string text = test::ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/pcs_flow.xml");
  const std::string anchor = "<lggrdev:OperationInfo Mode=\"limit on\"";
  const size_t at = text.find(anchor);
  // An empty result means the fixture no longer contains the anchor; SetUp stops on it rather than
  // running with a definition that lacks the mode.
  if (at == std::string::npos) return "";
  text.insert(at,
              "<lggrdev:OperationInfo Mode=\"Restart_cmd\" OperationId=\"9\">\n"
              "        <lggrdev:Query QueryId=\"2\" Function=\"6\" Address=\"0x0020\" "
              "WriteData=\"2\"/>\n"
              "      </lggrdev:OperationInfo>\n      ");
  return text;
}

// Runs commands in this process against a simulator in another one. The simulator writes the
// frames it receives to a record file, so the tests check both the reply and what was really sent.
class PcsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed first, so that a restart request made at any later point reaches the counter.
    DaemonServices::Install(&services_);
    test::InstallSampleDefinitions(root_);
    const std::string definition = DefinitionWithRestartCmd();
    ASSERT_FALSE(definition.empty());
    root_.WriteFile(kDeviceXml + "pcs_flow.xml", definition);
    root_.WriteFile(kSettings + "/LoggerSetting.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>"
                    "<BatteryModeSendZeroCommandWhenEndLogging>0"
                    "</BatteryModeSendZeroCommandWhenEndLogging></LoggerSetting>\n");
    // Channel 1: the sample PCS-1 (no error-reset sequence) and the test PCS-8; channel 2: the
    // sample's sensor and meter.
    std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
    // The first closing tag ends the address list of channel 1.
    const std::string anchor = "</addressList>";
    const size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    const size_t second = text.find("<address no=\"2\">");
    const size_t secondEnd = text.find("</address>", second) + std::string("</address>").size();
    // Makes sure the entry about to be replaced lies inside the list of channel 1 and not in that
    // of channel 2.
    ASSERT_LT(secondEnd, at);
    // The sample's second PCS gives way to PCS-8. Its number 8 forms the target "0108", and its
    // Modbus address 8 is the first byte of its frames.
    text.replace(second, secondEnd - second,
                 "<address no=\"8\"><deviceId>8</deviceId><deviceName>PCS-8</deviceName>"
                 "<modbusAddress>8</modbusAddress><errorWaitingTime>60</errorWaitingTime>"
                 "<type>PCS</type><manufacturer>VelkTest</manufacturer><model>PF10</model>"
                 "<modelVersion>3.0</modelVersion><deviceSettingFile>pcs_flow</deviceSettingFile>"
                 "<comEnabled>1</comEnabled></address>");
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());

    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
    // The simulated device must agree with the settings above: channel 1, slave address 8.
    // Otherwise frames to PCS-8 would find nobody to answer.
    const std::string scenario = test::ReadText(kSample + "/velkcd-sim.scn") +
                                 "device pcs8 rtu channel=1 slave=8\n"
                                 "holding pcs8 0 1 2305 4200 4300 0 0 0 0 0 0\n";
    const std::string path = root_.WriteFile("/scenario.scn", scenario);
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    // Sets the wait for an exchange to 5 seconds, which also matters for the test with a silent
    // device.
    manager()->SetExchangeWaitForTest(std::chrono::seconds(5));
  }
  void TearDown() override { test::EndLoggingManagerTest(&sim_); }

  static LoggingManager* manager() { return LoggingManager::GetInstance(); }

  // Each call uses a new executor and returns after the command has finished, so the record can be
  // read straight afterwards.
  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("31", command, parameters)));
  }

  // Reads the whole file on every call; the result is a snapshot that does not grow with later
  // frames.
  std::string Record() const { return test::ReadText(record_); }

  // Members are destroyed in reverse order: the simulator goes before the directory holding its
  // scenario and record, and the services go last.
  CountingServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// The target is two digits of channel and two of address: "0108" is channel 1, address 8.
TEST_F(PcsCommandsTest, RestartPcsSendsTheRestartCmdFrameToThatDeviceOnly) {
  manager()->StartLogging();
  const CommandReply reply = Run("RestartPcs", {"0108"});
  EXPECT_EQ(reply.status, "SUCCESS") << Record();
  EXPECT_FALSE(reply.has_detail);
  EXPECT_EQ(reply.records,
            (std::vector<std::string>{"1=0108", "2=SUCCESS", "3=コマンド発行しました"}));
  // This command works within the running logging and leaves it running.
  EXPECT_TRUE(manager()->IsRunning());
  const std::string record = Record();
  EXPECT_NE(record.find(kRestartCmdFrame), std::string::npos) << record;
  // Neither the device's other restart mode nor the other PCS on the same channel may be used.
  EXPECT_EQ(record.find(kRestartFrame), std::string::npos) << record;
  EXPECT_EQ(record.find(kSamplePcsRestart), std::string::npos) << record;
}

// The list covers wrong lengths, channel and address numbers out of range (channel 4 and 0,
// address 0 and 32), characters other than digits, and well-formed targets with no device behind
// them ("0103", "0202"). All get the same message, and the reply echoes the target unchanged.
TEST_F(PcsCommandsTest, RestartPcsWithABadOrUnknownTargetTouchesNoDevice) {
  manager()->StartLogging();
  for (const char* target : {"01081", "010", "", "0408", "0008", "0100", "0132", "a108", "01 8",
                             "+108", "0103", "0202"}) {
    SCOPED_TRACE(target);
    const CommandReply reply = Run("RestartPcs", {target});
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.records, (std::vector<std::string>{std::string("1=") + target, "2=FAILURE",
                                                       "3=該当機器がありません"}));
  }
  // A device without a restart mode (the sensor of channel 2).
  const CommandReply sensor = Run("RestartPcs", {"0201"});
  // Here the device exists, so the message differs: it does not support the restart command.
  EXPECT_EQ(sensor.status, "FAILURE");
  EXPECT_EQ(sensor.records.back(), "3=機器が再起動コマンドに対応していません");
  const std::string record = Record();
  // The prefixes stop before the low register byte and the value, so they catch a write to any
  // register 0x00xx of PCS-8, and below to any 0x01xx of PCS-1.
  EXPECT_EQ(record.find("req=080600"), std::string::npos) << record;
  EXPECT_EQ(record.find("req=010601"), std::string::npos) << record;
}

// The same target succeeds while logging runs. Without logging the reply is the one for an unknown
// device, although the settings still list it.
TEST_F(PcsCommandsTest, RestartPcsWhileLoggingIsStoppedFindsNoDevice) {
  const CommandReply reply = Run("RestartPcs", {"0108"});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.records.back(), "3=該当機器がありません");
  EXPECT_EQ(Record().find(kRestartCmdFrame), std::string::npos);
}

// The parameter names a channel, not a device. PCS-8 has the error-reset sequence and gets its
// frame; PCS-1 has none, is skipped and is named from record 2 on. A skipped device does not turn
// the reply into a failure.
TEST_F(PcsCommandsTest, SendRestartCommandListsThePcsWithoutTheSequence) {
  manager()->StartLogging();
  const CommandReply reply = Run("SendRestartCommand", {"01"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(reply.records,
            (std::vector<std::string>{
                "1=コマンド発行しました。以下のPCSはエラーリセット再起動コマンドに対応していません",
                "2=PCS-1"}));
  const std::string record = Record();
  EXPECT_NE(record.find(kRestartFrame), std::string::npos) << record;
  EXPECT_EQ(record.find(kSamplePcsRestart), std::string::npos) << record;
  // Logging was running, so it runs again.
  EXPECT_TRUE(manager()->IsRunning());
}

// Two kinds of refusal: "02" and "03" are accepted as channels but have no PCS to restart, while
// "04", "1" and "" are no channel at all. A channel needs both digits, so "1" is not read as "01".
TEST_F(PcsCommandsTest, SendRestartCommandRefusals) {
  manager()->StartLogging();
  struct Case {
    const char* channel;
    const char* message;
  };
  for (const Case& c :
       {Case{"02", "該当機器がありません"}, Case{"03", "該当機器がありません"},
        Case{"04", "該当チャンネルが存在しません"}, Case{"1", "該当チャンネルが存在しません"},
        Case{"", "該当チャンネルが存在しません"}}) {
    SCOPED_TRACE(c.channel);
    const CommandReply reply = Run("SendRestartCommand", {c.channel});
    EXPECT_EQ(reply.status, "FAILURE");
    // Record 2, the place for device names, is present but empty in a refusal.
    EXPECT_EQ(reply.records, (std::vector<std::string>{std::string("1=") + c.message, "2="}));
  }
  // A refused command must not leave logging stopped.
  EXPECT_TRUE(manager()->IsRunning());
  // Stopped: no channel controllers, nothing goes out.
  manager()->StopLogging(false);
  const CommandReply stopped = Run("SendRestartCommand", {"01"});
  EXPECT_EQ(stopped.status, "FAILURE");
  EXPECT_EQ(stopped.records, (std::vector<std::string>{"1=該当機器がありません", "2="}));
  // Covers the refusals above as well, since the record holds everything sent since the simulator
  // started.
  EXPECT_EQ(Record().find(kRestartFrame), std::string::npos);
  // Logging comes back only if it was running before; the command must not start it by itself.
  EXPECT_FALSE(manager()->IsRunning());
}

TEST_F(PcsCommandsTest, SendRestartCommandWhenTheOnlyTargetDoesNotAnswer) {
  manager()->StartLogging();
  // Overwrites the scenario file the simulator was started with. PCS-8 stays on the channel but no
  // longer answers.
  root_.WriteFile("/scenario.scn", test::ReadText(kSample + "/velkcd-sim.scn") +
                                       "device pcs8 rtu channel=1 slave=8\n"
                                       "fault pcs8 mute\n");
  ASSERT_TRUE(sim_->Signal(SIGHUP));
  // The reload happens in the other process, so the test waits for its message; a command sent
  // earlier could still get an answer.
  ASSERT_TRUE(sim_->WaitForOutput("scenario reloaded", std::chrono::seconds(10))) << sim_->Output();
  // PCS-1 has no sequence, which leaves PCS-8 as the only target. With no successful send the
  // whole command fails, and PCS-1 is not listed as it would be in a success.
  const CommandReply reply = Run("SendRestartCommand", {"01"});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=コマンド発行できませんでした", "2="}));
}

TEST_F(PcsCommandsTest, CollectiveControls) {
  // Without a mode: FAILURE alone.
  CommandReply reply = Run("ControlPcsCollectively", {""});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_FALSE(reply.has_response_data);
  EXPECT_FALSE(reply.has_detail);
  // Stopped: no channel controllers.
  reply = Run("ControlPcsCollectively", {"Restart"});
  EXPECT_EQ(reply.status, "FAILURE");
  // Unlike the call without a mode, this failure carries a message.
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=velkd starting error."}));

  // Running: "Restart_cmd" where the device has it, else "Restart"; logging restarts after.
  manager()->StartLogging();
  // The one mode "Restart" leads to different frames: PCS-8 has "Restart_cmd" and gets value 2,
  // PCS-1 falls back to its "Restart".
  reply = Run("ControlPcsCollectively", {"Restart"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_response_data);
  const std::string record = Record();
  EXPECT_NE(record.find(kRestartCmdFrame), std::string::npos) << record;
  EXPECT_NE(record.find(kSamplePcsRestart), std::string::npos) << record;
  // The count covers all three calls, so the two failed ones asked for no restart.
  EXPECT_EQ(services_.restarts, 1);
}

// The first two requests are made with logging stopped: an unsupported mode is refused by name,
// and "Stop" reports that there is no device to send to.
TEST_F(PcsCommandsTest, ControlPcsCollectivelyForOMReplies) {
  CommandReply reply = Run("ControlPcsCollectivelyForOM", {"OControl", "50"});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=OControlは非サポートの制御要求です。"}));
  reply = Run("ControlPcsCollectivelyForOM", {"Stop", "0"});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.records,
            (std::vector<std::string>{"1=停止コマンドの送信対象機器がありません。"}));
  // Logging has not run yet, so there is no polling traffic and the record must hold no request at
  // all.
  EXPECT_EQ(Record().find("req="), std::string::npos);

  // A rate that is no number (or none a device rate can hold) reads as a number, never a crash.
  for (const char* rate : {"abc", "nan", "1e999", "-1e999", "12.5x"}) {
    SCOPED_TRACE(rate);
    // The restart that follows a control only reaches the counter in this fixture, so each round
    // starts logging itself.
    manager()->StartLogging();
    reply = Run("ControlPcsCollectivelyForOM", {"Restart", rate});
    // 1e999 and -1e999 exceed the range of a double, and "12.5x" has trailing text; none of them
    // may keep the restart from going out.
    EXPECT_EQ(reply.status, "SUCCESS");
    EXPECT_EQ(
        reply.records,
        (std::vector<std::string>{"1=すべての機器に対して起動コマンドの送信が成功しました。"}));
  }
}

}  // namespace
}  // namespace velk
