// LoggingManager over the sample plant's settings and devices, with the communication-daemon
// simulator as the real peer on the daemon's socket: the channels it builds and polls, its stop
// and zero-command choice, the errors it restores from the status log, and the maintenance
// entry points that work on the channels.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceResults.h"
#include "settings/LoggerSettingXmlManager.h"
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

const std::string kSample = std::string(VELK_SOURCE_DIR) + "/sample";
const std::string kSettings = "/usr/local/etc/kestahome/SettingsXML";

class ModeServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return mode; }
  void RequestLoggingRestart() override { ++restarts; }
  int mode = 0;
  int restarts = 0;
};

// A channel of SystemSetting.xml with one address of the sample PCS.
std::string ExtraChannel(int no, bool withDevice) {
  std::string text = "<channel no=\"" + std::to_string(no) +
                     "\"><baudRate>9600</baudRate><receptionInterval>10</receptionInterval>"
                     "<addressList>";
  if (withDevice) {
    text +=
        "<address no=\"7\"><deviceId>9</deviceId><deviceName>PCS-X</deviceName>"
        "<modbusAddress>7</modbusAddress><errorWaitingTime>60</errorWaitingTime><type>PCS</type>"
        "<manufacturer>SampleMaker</manufacturer><model>SP50</model>"
        "<modelVersion>1.0</modelVersion><deviceSettingFile>lggrdev_sample_pcs</deviceSettingFile>"
        "<comEnabled>1</comEnabled></address>";
  }
  return text + "</addressList></channel>";
}

class LoggingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    for (const char* file :
         {"lggrdev_sample_pcs.xml", "lggrdev_sample_irr.xml", "lggrdev_sample_meter.xml"}) {
      root_.WriteFile("/usr/local/etc/kestahome/DeviceXML/" + std::string(file),
                      test::ReadText(kSample + "/usr/local/etc/kestahome/DeviceXML/" + file));
    }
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

  // The sample's SystemSetting.xml, with `extra` channels added to its channel list and, when
  // given, another reception interval (seconds) for the sample's channels.
  void LoadSettings(const std::string& extra = "", bool keepSampleChannels = true,
                    int receptionSeconds = 0) {
    std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
    if (receptionSeconds > 0) {
      const std::string sample = "<receptionInterval>10</receptionInterval>";
      const std::string wanted =
          "<receptionInterval>" + std::to_string(receptionSeconds) + "</receptionInterval>";
      for (size_t at = text.find(sample); at != std::string::npos; at = text.find(sample, at)) {
        text.replace(at, sample.size(), wanted);
      }
    }
    const size_t open = text.find("<channelList");
    const size_t body = text.find('>', open) + 1;
    const size_t close = text.find("</channelList>");
    ASSERT_NE(close, std::string::npos);
    const std::string channels = keepSampleChannels ? text.substr(body, close - body) : "";
    text = text.substr(0, body) + channels + extra + text.substr(close);
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  }

  void StartSimulator(const std::string& extraScenario = "") {
    std::string scenario = test::ReadText(kSample + "/velkcd-sim.scn") + extraScenario;
    const std::string path = root_.WriteFile("/scenario.scn", scenario);
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  std::string Record() const { return test::ReadText(record_); }

  bool WaitForRecord(const std::string& text, milliseconds timeout) const {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
      if (Record().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  ModeServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

TEST_F(LoggingManagerTest, StartPollsEveryUsableChannelAndStopDropsThem) {
  ScopedLogCapture log;
  StartSimulator();
  // Channel 4 belongs to ECHONET Lite; channel 5 has no device: neither gets a controller.
  LoadSettings(ExtraChannel(4, true) + ExtraChannel(5, false));
  manager()->StartLogging();
  ASSERT_TRUE(manager()->IsRunning());
  auto channels = manager()->GetRs485ChannelControllers();
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 2u);
  EXPECT_EQ((*channels)[0]->GetChannelNumber(), 1);
  EXPECT_EQ((*channels)[1]->GetChannelNumber(), 2);
  EXPECT_TRUE(WaitForRecord("channel=1 type=1", std::chrono::seconds(5))) << Record();
  EXPECT_TRUE(WaitForRecord("channel=2 type=1", std::chrono::seconds(5))) << Record();
  EXPECT_TRUE(log->ContainsText(" output_mode:NONE active_func_mode:NONE"));
  EXPECT_TRUE(log->ContainsText("Islogging:1, Interrupted:0, IsBackwardFlow:0"));

  // A second start changes nothing.
  manager()->StartLogging();
  EXPECT_EQ(manager()->GetRs485ChannelControllers(), channels);

  const auto start = steady_clock::now();
  manager()->StopLogging(true);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(manager()->IsRunning());
  EXPECT_FALSE(manager()->GetRs485ChannelControllers());
  EXPECT_TRUE(log->ContainsText("StopLogging mode:NONE, active:NONE"));
  EXPECT_TRUE(log->ContainsText("StopLogging mode:not 0 ctl"));
  // A snapshot taken while running keeps its controllers alive and stopped.
  for (const auto& channel : *channels) EXPECT_FALSE(channel->IsRunning());
}

TEST_F(LoggingManagerTest, ChannelsWithoutPollingLeaveAnEmptyListThatRuns) {
  LoadSettings(ExtraChannel(4, true) + ExtraChannel(6, false), false);
  manager()->StartLogging();
  EXPECT_TRUE(manager()->IsRunning());
  const auto channels = manager()->GetRs485ChannelControllers();
  ASSERT_TRUE(channels);
  EXPECT_TRUE(channels->empty());
  // Stopping twice sends nothing the second time and stays stopped.
  manager()->StopLogging(true);
  ScopedLogCapture log;
  manager()->StopLogging(true);
  EXPECT_FALSE(manager()->IsRunning());
  EXPECT_FALSE(log->ContainsText("StopLogging mode:"));
}

TEST_F(LoggingManagerTest, ModeTwelveStartsChannelsAsOutputControl) {
  ScopedLogCapture log;
  services_.mode = 12;
  LoadSettings();
  manager()->StartLogging();
  // The channels start as output control; output control then picks the mode that rules (with
  // no output-control plant configured, fluctuation suppression).
  EXPECT_TRUE(log->ContainsText(" output_mode:OC_OFS active_func_mode:OC"));
  EXPECT_TRUE(log->ContainsText("OCCtl StartLogging"));
  EXPECT_FALSE(manager()->GetOutputControlDeviceManager());
  const int active = manager()->GetActiveFuncMode();
  EXPECT_TRUE(active == 4 || active == 8) << active;
  // A switch to the mode in force logs its first line and changes nothing.
  ScopedLogCapture again;
  manager()->ChangeOutputControlMode(active);
  EXPECT_EQ(again->Count("change mode"), 1u);
  EXPECT_EQ(manager()->GetActiveFuncMode(), active);
}

TEST_F(LoggingManagerTest, ModeTwelveSwitchesKeepThePollingGoing) {
  services_.mode = 12;
  StartSimulator();
  LoadSettings("", true, 1);
  manager()->StartLogging();
  ASSERT_TRUE(manager()->IsRunning());
  auto blocks = [this] {
    std::istringstream record(Record());
    size_t count = 0;
    for (std::string line; std::getline(record, line);) {
      if (line.find("channel=1 ") != std::string::npos) ++count;
    }
    return count;
  };
  // Each switch stops the running mode's passes (the cycle thread on standby, or the timer) and
  // sets the other mode up while the channel's threads live on; its devices are reached in both.
  for (const int mode : {4, 8, 4, 8}) {
    manager()->ChangeOutputControlMode(mode);
    EXPECT_EQ(manager()->GetActiveFuncMode(), mode);
    const size_t before = blocks();
    // Generous: a pass comes every second, but a loaded machine may hold the switch up long.
    const auto end = steady_clock::now() + std::chrono::seconds(30);
    while (blocks() <= before && steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_GT(blocks(), before) << "mode " << mode;
  }
  manager()->StopLogging(true);
  EXPECT_FALSE(manager()->IsRunning());
}

TEST_F(LoggingManagerTest, BatteryModeStopWithoutZeroCommandSetting) {
  ScopedLogCapture log;
  services_.mode = 32;
  LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  LoadSettings();
  manager()->StartLogging();
  manager()->StopLogging(true);
  EXPECT_TRUE(log->ContainsText("StopLogging mode:BMC not 0 ctl"));
  EXPECT_FALSE(log->ContainsText("StopLogging mode:BMC 0 ctl"));
  // The battery-mode active mode ignores output-control switches.
  ScopedLogCapture after;
  manager()->ChangeOutputControlMode(8);
  EXPECT_FALSE(after->ContainsText("change mode"));
}

TEST_F(LoggingManagerTest, BackwardFlowWhileInterruptedWaitsForTheNextStart) {
  LoadSettings("", false);
  manager()->SetInterrupted();
  EXPECT_FALSE(manager()->BackwardFlowOperation());
  EXPECT_TRUE(manager()->IsBackwardFlow());
  ScopedLogCapture log;
  manager()->StartLogging();
  EXPECT_FALSE(manager()->IsInterrupted());
  EXPECT_TRUE(log->ContainsText("Islogging:1, Interrupted:0, IsBackwardFlow:1"));
  EXPECT_TRUE(log->ContainsText("BackwardFlowOperation inter:0"));
}

TEST_F(LoggingManagerTest, ForwardersToleratePowerEventsNeedRunningChannels) {
  // Stopped: every forwarder returns quietly and the power events are refused.
  manager()->SetPvPcsLimitOn(40.0);
  manager()->StopPvPcs();
  manager()->RestartPvPcs();
  manager()->SetBatteryLimitOn({{"0201", 10.0}});
  manager()->StopBattery();
  manager()->RestartBattery();
  manager()->SetBatteryLimitOnForFcr({{"0201", 10.0}});
  manager()->SetPcsLimitOn({{"0101", 50.0}});
  manager()->SetBatteryLimitOnBat({{"0201", 10.0}});
  manager()->RequestDeviceControl(1, "Stop");
  manager()->SetFpgaCommand(2);
  manager()->SetFpgaCommand(0);
  EXPECT_FALSE(manager()->RequestPowerOutage());
  EXPECT_FALSE(manager()->RequestPowerRestoration());
  EXPECT_TRUE(manager()->GetConnectedSubDeviceNames().empty());
  EXPECT_EQ(manager()->ExecuteEchonetRequest({}), 0);
  EXPECT_EQ(manager()->GetEchonetValueText({}), "");
  {
    ScopedLogCapture log;
    manager()->RequestExecute();
    EXPECT_TRUE(log->Contains(kLogLevelE, LoggingManager::kLogTag,
                              "RequestExecute return not ana setting"));
  }
  // Running: the devices of every channel take the power events.
  StartSimulator();
  LoadSettings();
  manager()->StartLogging();
  // No sample definition has a "PowerOutage" or "PowerRestoration" sequence: nobody accepts.
  EXPECT_FALSE(manager()->RequestPowerOutage());
  EXPECT_FALSE(manager()->RequestPowerRestoration());
  EXPECT_EQ(manager()->GetPhysicalIdList(),
            (std::vector<std::string>{"0101", "0102", "0201", "0204"}));
}

TEST_F(LoggingManagerTest, WalkersKeepTheirChannelsWhileStartAndStopReplaceThem) {
  StartSimulator();
  LoadSettings();
  std::atomic<bool> done{false};
  std::thread walker([&done] {
    auto time = TimeStamp::Now();
    while (!done) {
      manager()->OutputErrorRateLog(time);
      manager()->SetPvPcsLimitOn(50.0);
      if (const auto channels = manager()->GetRs485ChannelControllers()) {
        for (const auto& channel : *channels) {
          for (const auto& device : channel->GetDevices()) EXPECT_GT(device->GetAddress(), 0);
        }
      }
    }
  });
  for (int i = 0; i < 10; ++i) {
    manager()->StartLogging();
    std::this_thread::sleep_for(milliseconds(20));
    manager()->StopLogging(i % 2 == 0);
  }
  done = true;
  walker.join();
  EXPECT_FALSE(manager()->IsRunning());
}

TEST_F(LoggingManagerTest, SendCommandReachesOnlyARunningDevice) {
  StartSimulator();
  const std::vector<uint8_t> read = test::RtuFrame(1, 3, 0, 2);
  std::vector<uint8_t> entry{static_cast<uint8_t>(read.size()), 0};
  entry.insert(entry.end(), read.begin(), read.end());
  {
    ScopedLogCapture log;
    EXPECT_FALSE(manager()->SendCommand(1, 1, entry.data(), static_cast<int>(entry.size()), 0));
    EXPECT_TRUE(log->Contains(kLogLevelE, LoggingManager::kLogTag, "Channel none."));
  }
  LoadSettings();
  manager()->StartLogging();
  auto reply = manager()->SendCommand(1, 1, entry.data(), static_cast<int>(entry.size()), 0);
  ASSERT_TRUE(reply);
  // The record: length, receive status, then the FC3 answer of slave 1.
  EXPECT_EQ(reply->data_[2], 0);
  EXPECT_EQ(reply->data_[3], 1);
  EXPECT_EQ(reply->data_[4], 3);

  struct Case {
    int channel;
    int address;
    int length;
    const char* log;
  };
  const Case cases[] = {
      {1, 3, 10, "Channel none."},     // a channel without that address
      {3, 1, 10, "Channel none."},     // no such channel
      {1, 0, 10, "Channel none."},     // outside 1..31
      {1, 1, 129, "Device not set."},  // longer than the entry holds: refused, not cut
      {1, 1, 0, "Device not set."},
  };
  std::vector<uint8_t> big(200, 0x11);
  for (const Case& c : cases) {
    ScopedLogCapture log;
    EXPECT_FALSE(manager()->SendCommand(c.channel, c.address, big.data(), c.length, 0))
        << c.channel << ":" << c.address << ":" << c.length;
    // QueueCommand places the frame the same way and refuses the same.
    EXPECT_FALSE(manager()->QueueCommand(c.channel, c.address, big.data(), c.length))
        << c.channel << ":" << c.address << ":" << c.length;
    EXPECT_EQ(log->Count(c.log), 2u) << c.log;
  }
  EXPECT_EQ(Record().find("st=80"), std::string::npos) << Record();
}

TEST_F(LoggingManagerTest, SendCommandGivesUpWithinItsBound) {
  StartSimulator("fault pcs1 delay ms=3000\n");
  LoadSettings();
  manager()->StartLogging();
  manager()->SetExchangeWaitForTest(milliseconds(500));
  const std::vector<uint8_t> read = test::RtuFrame(1, 3, 0, 2);
  std::vector<uint8_t> entry{static_cast<uint8_t>(read.size()), 0};
  entry.insert(entry.end(), read.begin(), read.end());
  const auto start = steady_clock::now();
  EXPECT_FALSE(manager()->SendCommand(1, 1, entry.data(), static_cast<int>(entry.size()), 0));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LoggingManagerTest, QueueCommandHandsTheFrameOnWithoutTheAnswer) {
  // A mute device: SendCommand would wait for it, QueueCommand only hands the frame on.
  StartSimulator("fault pcs1 mute\n");
  const std::vector<uint8_t> read = test::RtuFrame(1, 3, 0x77, 1);
  const std::vector<uint8_t> entry = test::WithCount(read);
  const int size = static_cast<int>(entry.size());
  EXPECT_FALSE(manager()->QueueCommand(1, 1, entry.data(), size));  // logging stopped
  LoadSettings();
  manager()->StartLogging();
  manager()->SetExchangeWaitForTest(std::chrono::seconds(60));
  EXPECT_TRUE(manager()->QueueCommand(1, 1, entry.data(), size));
  const std::string hex = HexUtil::BytesToHex(read.data(), read.size());
  EXPECT_TRUE(WaitForRecord(" 1 req=" + hex + " st=04", std::chrono::seconds(10))) << Record();
}

TEST_F(LoggingManagerTest, OneShotJobsWithoutAnAnswer) {
  StartSimulator();
  LoadSettings();
  // The sample's PCS definition has no serial operation: no bus traffic at all.
  const LoggingManager::KeyTable pcs = {
      {"Manufacture", "SampleMaker"}, {"ModelName", "SP50"}, {"ModelVersion", "1.0"},
      {"ChannelNumber", "1"},         {"485Address", "9"},   {"ModbusAddress", "9"}};
  const auto serial = manager()->GetSrlFromDev(pcs);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->GetResultCode(), 3);
  EXPECT_EQ(serial->GetSerialNumber(), "");
  const LoggingManager::KeyTable unknown = {{"Manufacture", "Nobody"}};
  EXPECT_EQ(manager()->GetSrlFromDev(unknown)->GetResultCode(), 1);
  // Nothing answers at address 9: every candidate fails, the scan gives 5.
  const auto scan = manager()->ScanDevice(pcs);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->GetResultCode(), 5);
  EXPECT_FALSE(manager()->IsRunning());
}

TEST_F(LoggingManagerTest, ConnectionCheckRunsEveryChannelBesideNothingElse) {
  StartSimulator();
  LoadSettings(ExtraChannel(4, true));
  std::vector<std::shared_ptr<RS485DeviceConnectionResult>> results;
  const auto start = steady_clock::now();
  manager()->ConfirmDeviceConnection(results);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  // Both polled channels exchanged at least one block; the ECHONET Lite channel none.
  const std::string record = Record();
  EXPECT_NE(record.find("channel=1 type=1"), std::string::npos) << record;
  EXPECT_NE(record.find("channel=2 type=1"), std::string::npos) << record;
  EXPECT_EQ(record.find("channel=4 "), std::string::npos) << record;
  for (const auto& result : results) EXPECT_NE(result->GetChannelNumber(), 4);
  EXPECT_FALSE(manager()->IsRunning());
  EXPECT_FALSE(manager()->GetRs485ChannelControllers());
}

TEST_F(LoggingManagerTest, DeviceSettingConnectionStopsAtTheFirstMissingReply) {
  StartSimulator();
  LoadSettings();
  auto entryOf = [](std::vector<uint8_t> frame) {
    std::vector<uint8_t> entry{static_cast<uint8_t>(frame.size()), 0};
    entry.insert(entry.end(), frame.begin(), frame.end());
    return entry;
  };
  // Write single register (06): slave 1 echoes it; the second goes to a slave that is not there.
  const LoggingManager::FrameList frames = {
      entryOf(test::WithCrc({1, 6, 0, 20, 0, 7})),
      entryOf(test::WithCrc({3, 6, 0, 21, 0, 8})),
      entryOf(test::WithCrc({1, 6, 0, 22, 0, 9})),
  };
  const std::vector<int> lengths = {10, 10, 10};
  ScopedLogCapture log;
  EXPECT_FALSE(manager()->DeviceSettingConnection(1, 1, frames, lengths));
  EXPECT_TRUE(log->ContainsText("snd dat res OK"));
  EXPECT_TRUE(log->ContainsText(" rcv dat null"));
  const std::string record = Record();
  EXPECT_NE(record.find("req=01060014"), std::string::npos) << record;
  EXPECT_NE(record.find("req=03060015"), std::string::npos) << record;
  EXPECT_EQ(record.find("req=01060016"), std::string::npos) << record;
  EXPECT_FALSE(manager()->GetRs485ChannelControllers());

  ScopedLogCapture sizes;
  EXPECT_FALSE(manager()->DeviceSettingConnection(1, 1, {frames[0], frames[1]}, lengths));
  EXPECT_TRUE(
      sizes->ContainsText("DeviceSettingConnection datlist sizelist not equal dat:2, size:3"));
  // Refused while logging runs: the running channels are never replaced.
  manager()->StartLogging();
  EXPECT_FALSE(manager()->DeviceSettingConnection(1, 1, frames, lengths));
  EXPECT_TRUE(manager()->IsRunning());
  EXPECT_EQ(manager()->GetRs485ChannelControllers()->size(), 2u);
}

TEST_F(LoggingManagerTest, CollectiveControlWithoutTargetsOrChannels) {
  ScopedLogCapture log;
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Stop", 0.0), "velkd starting error.");
  EXPECT_EQ(manager()->ControlPcsCollectively("Stop"), "velkd starting error.");
  StartSimulator();
  LoadSettings();
  manager()->StartLogging();
  // A mode no device offers: no step at all.
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Bogus", 0.0), "__Not Device__");
  EXPECT_FALSE(manager()->IsRunning());
  EXPECT_EQ(services_.restarts, 1);
  // Both PCS of the sample take the stop and answer it: no device failed.
  manager()->StartLogging();
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Stop", 0.0), "");
  EXPECT_EQ(services_.restarts, 2);
}

TEST_F(LoggingManagerTest, CollectiveStopReachesEveryPcsInOneBlock) {
  StartSimulator("fault pcs2 mute\n");
  LoadSettings();
  manager()->StartLogging();
  ScopedLogCapture log;
  // The muted PCS is named; the other answered its stop frame as expected.
  EXPECT_EQ(manager()->ControlPcsCollectively("Stop"), "PCS-2");
  EXPECT_TRUE(log->ContainsText("[0101] snd dat res OK"));
  EXPECT_TRUE(log->Contains(kLogLevelE, LoggingManager::kLogTag, "[0102] snd dat res err"));
  // One block to channel 1 holding both write frames (06 at register 0x0101, value 0).
  bool both = false;
  std::istringstream record(Record());
  std::string line;
  while (std::getline(record, line)) {
    if (line.find("channel=1") != std::string::npos &&
        line.find("entries=2") != std::string::npos &&
        line.find("req=010601010000") != std::string::npos &&
        line.find("req=020601010000") != std::string::npos) {
      both = true;
    }
  }
  EXPECT_TRUE(both) << Record();
  // Logging stopped for the command and comes back through the restart request.
  EXPECT_FALSE(manager()->IsRunning());
  EXPECT_FALSE(manager()->GetRs485ChannelControllers());
  EXPECT_EQ(services_.restarts, 1);
}

TEST_F(LoggingManagerTest, PcsCommandStepReportsTheDevicesThatFailed) {
  StartSimulator("fault pcs2 mute\n");
  LoadSettings();
  manager()->StartLogging();
  auto frame = [](uint8_t slave) {
    const std::vector<uint8_t> write = test::WithCrc({slave, 6, 1, 1, 0, 0});
    auto holder = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(write.size() + 2));
    holder->data_[0] = static_cast<uint8_t>(write.size());
    holder->data_[1] = 0;
    std::copy(write.begin(), write.end(), holder->data_ + 2);
    return holder;
  };
  ScopedLogCapture log;
  const auto failed = manager()->SendPcsCommandToChannel({{"0101", frame(1)}, {"0102", frame(2)}});
  EXPECT_EQ(failed, std::vector<std::string>{"0102"});
  EXPECT_TRUE(log->ContainsText("result error?:0102"));
  ScopedLogCapture none;
  EXPECT_EQ(manager()->SendPcsCommandToChannel({{"0102", frame(2)}}),
            std::vector<std::string>{"0102"});
  EXPECT_TRUE(none->ContainsText("result error?:0000"));
}

}  // namespace
}  // namespace velk
