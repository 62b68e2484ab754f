// The raw frame commands of the real velkd, posted with curl to its local HTTP port while
// logging runs: the sample plant's serial channels and a Modbus TCP unit on channel 3, all
// served by the communication-daemon simulator, whose record shows what reached the devices.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "core/ProcessRunner.h"
#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::seconds;
using test::CommandReply;
using test::CommandRequestText;
using test::DaemonProcess;
using test::ReadText;
using test::ReplaceAll;
using test::WriteText;

const char kStatePath[] = "/var/local/kestahome/function/output_fluctuation_suppression/state";

class RawFrameCommandSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("rawframe");
    ASSERT_FALSE(root_.empty());
    std::string text = test::SampleSettingsWithInterval(root_, 2);
    text = ReplaceAll(text, "<cloudCooperation>1</cloudCooperation>",
                      "<cloudCooperation>0</cloudCooperation>");
    text = ReplaceAll(text, "\t</channelList>",
                      std::string(test::kScheduleTcpChannel) + "\t</channelList>");
    text = ReplaceAll(text, "maxDeviceId=\"4\"", "maxDeviceId=\"5\"");
    WriteText(test::SystemSettingPath(root_), text);
    WriteText(root_ + "/usr/local/etc/kestahome/DeviceXML/schedule_tcp.xml",
              ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/schedule_tcp.xml"));
    const std::string scenario = root_ + "/velkcd-sim.scn";
    WriteText(scenario, ReadText(std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn") +
                            "device ctl tcp channel=3 ip=127.0.0.40 port=502 unit=1\n"
                            "holding ctl 16 4660 43981\n");
    record_ = root_ + "/velkcd-sim.record";
    sim_ =
        test::MakeCommunicationSimulator(root_, test::kComSocket, scenario, {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    port_ = DaemonProcess::FreePort();
    daemon_ = test::MakeDaemon(root_, port_);
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  // Posts the command with curl; the parsed reply.
  CommandReply Command(const std::string& name, const std::vector<std::string>& parameters) {
    const std::string body = root_ + "/curl.request";
    WriteText(body, CommandRequestText("57", name, parameters));
    ProcessRunner::Options options;
    options.capture_output = true;
    const ProcessResult result =
        ForkExecProcessRunner().Run({"/usr/bin/curl", "-s", "--max-time", "40", "--data-binary",
                                     "@" + body, "http://127.0.0.1:" + std::to_string(port_) + "/"},
                                    options);
    return CommandReply::Parse(result.output);
  }

  bool WaitRecord(const std::string& text, seconds timeout) const {
    return test::PollUntil([&] { return ReadText(record_).find(text) != std::string::npos; },
                           timeout);
  }

  std::string root_;
  std::string record_;
  int port_ = -1;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(RawFrameCommandSystemTest, RawFramesReachTheDevicesWhileLoggingRuns) {
  // Logging runs once the network unit is polled; the HTTP port is open by then too.
  ASSERT_TRUE(WaitRecord(" 5 req=", seconds(40))) << ReadText(record_) << daemon_->Output();
  ASSERT_TRUE(test::PollUntil([&] { return DaemonProcess::CanConnect(port_); }, seconds(20)));

  // FC3 of slave 1 on channel 1 with its CRC, and the device's record.
  const CommandReply device = Command("SendDeviceCommand", {"0101", "010300000002", "CRC"});
  ASSERT_EQ(device.status, "SUCCESS") << device.message;
  ASSERT_EQ(device.records.size(), 2u);
  EXPECT_EQ(device.records[0], "1=0800010300000002c40b");
  EXPECT_EQ(device.records[1].size(), 2u + 882u);
  EXPECT_TRUE(WaitRecord(" 1 req=010300000002c40b st=00", seconds(10))) << ReadText(record_);

  const CommandReply read = Command("SendTCPRegisterCommand", {"0305", "0x10", "2", "0x03"});
  EXPECT_EQ(read.status, "SUCCESS");
  EXPECT_EQ(read.records, (std::vector<std::string>{"1=コマンド発行しました", "2=1234 abcd"}));
  const CommandReply pdu = Command("SendTCPDeviceCommand", {"03", "0300100001"});
  EXPECT_EQ(pdu.records, (std::vector<std::string>{"1=コマンド発行しました", "2="}));
  EXPECT_EQ(Command("SendTCPDeviceCommand", {"01", "0300100001"}).records[0],
            "1=該当チャンネルがModbusTCPの設定ではありません");

  // The frame goes to the network unit only, and the stop state is set, then released.
  const CommandReply tcp = Command("SendTCPCommand", {"", "5a5a00000006010300100001", "1"});
  EXPECT_EQ(tcp.status, "SUCCESS") << tcp.message;
  EXPECT_TRUE(WaitRecord(" 5 req=5a5a00000006010300100001 ", seconds(10))) << ReadText(record_);
  EXPECT_TRUE(std::filesystem::exists(root_ + kStatePath));
  EXPECT_EQ(Command("ReleaseOutputFluctuationSuppressionStopState", {}).status, "SUCCESS");
  EXPECT_FALSE(std::filesystem::exists(root_ + kStatePath));

  // Frames longer than the request block's entry are answered and never passed on.
  const std::string tooLong(250, 'f');
  const CommandReply refused = Command("SendDeviceCommand", {"0101", tooLong, "CRC"});
  EXPECT_EQ(refused.code, "400");
  EXPECT_EQ(refused.message, "Data conversion failure. [0101] [" + tooLong + "] [CRC]");
  EXPECT_EQ(Command("SendTCPCommand", {"", tooLong + "ffff", "0"}).code, "400");
  EXPECT_EQ(Command("SendTCPDeviceCommand", {"03", tooLong}).records[0],
            "1=コマンドが16進数変換できません");
  EXPECT_EQ(ReadText(record_).find("st=80"), std::string::npos) << ReadText(record_);
  EXPECT_TRUE(DaemonProcess::CanConnect(port_));
}

}  // namespace
}  // namespace velk
