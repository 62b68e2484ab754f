// LoggingManager's one-shot maintenance jobs with the device states answering for real: the
// connection check, the scan and the serial read against the communication-daemon simulator, in
// the plain polling modes and in the timer-driven control modes (which must not starve a job),
// and the collective PCS commands' "__All Failed__" verdict.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/LoggingManager.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceResults.h"
#include "server/SummaryManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/LogTestRoot.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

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

// `count` power conditioners of the test definition (state 1 = normal, serial "SN123456") on
// channel 1; `extra` adds faults.
std::string Scenario(const std::string& extra, int count = 3) {
  std::string text;
  for (int slave = 1; slave <= count; ++slave) {
    const std::string name = "p" + std::to_string(slave);
    text += "device " + name + " rtu channel=1 slave=" + std::to_string(slave) + "\n";
    text += "holding " + name + " 0 1 2305 4200 4300 0 0 0 0 0 0\n";
    text += "holding " + name + " 0x100 0x534E 0x3132 0x3334 0x3536\n";
  }
  return text + extra;
}

class LoggingManagerJobsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    services_.mode = GetParam();
    DaemonServices::Install(&services_);
    socket_ = test::PrepareComSocketPath();
    root_.WriteFile(kSettings + "/LoggerSetting.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>"
                    "<BatteryModeSendZeroCommandWhenEndLogging>0"
                    "</BatteryModeSendZeroCommandWhenEndLogging></LoggerSetting>\n");
    manager()->SetExchangeWaitForTest(std::chrono::seconds(5));
  }
  void TearDown() override { test::EndLoggingManagerTest(&sim_); }

  static LoggingManager* manager() { return LoggingManager::GetInstance(); }

  // The sample's SystemSetting.xml with channel 1 holding `count` PCS alone, and the test
  // definition `definition` (pcs_flow.xml, possibly edited) installed.
  void Setup(const std::string& extraScenario, const std::string& definition = "", int count = 3) {
    test::InstallDefinition(root_, "pcs_flow.xml");
    if (!definition.empty()) {
      root_.WriteFile("/usr/local/etc/kestahome/DeviceXML/pcs_flow.xml", definition);
    }
    std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
    const size_t open = text.find("<channelList");
    const size_t body = text.find('>', open) + 1;
    const size_t close = text.find("</channelList>");
    ASSERT_NE(close, std::string::npos);
    const std::string tail = text.substr(close);
    text = text.substr(0, body) +
           "<channel no=\"1\"><baudRate>9600</baudRate><receptionInterval>1</receptionInterval>"
           "<addressList>";
    for (int no = 1; no <= count; ++no) text += test::PcsFlowAddress(no);
    text += "</addressList></channel>" + tail;
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    const std::string path = root_.WriteFile("/scenario.scn", Scenario(extraScenario, count));
    record_ = root_.path() + "/record.txt";
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  ModeServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// The keys a maintenance command gives for the PCS at `address` of channel 1.
LoggingManager::KeyTable Keys(int address) {
  const std::string a = std::to_string(address);
  return {{"Manufacture", "VelkTest"}, {"ModelName", "PF10"}, {"ModelVersion", "3.0"},
          {"ChannelNumber", "1"},      {"485Address", a},     {"ModbusAddress", a}};
}

// Each job delivers what the devices answered, well inside its bound, whatever the function mode.
TEST_P(LoggingManagerJobsTest, OneShotJobsDeliverTheDevicesAnswers) {
  Setup("fault p2 mute\n");

  auto start = steady_clock::now();
  std::vector<std::shared_ptr<RS485DeviceConnectionResult>> results;
  manager()->ConfirmDeviceConnection(results);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(8));
  std::vector<int> connected;
  std::vector<int> addresses;
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetChannelNumber(), 1);
    addresses.push_back(result->GetAddress());
    connected.push_back(result->GetConnected());
  }
  EXPECT_EQ(addresses, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(connected, (std::vector<int>{1, 0, 1}));

  start = steady_clock::now();
  const auto scan = manager()->ScanDevice(Keys(3));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(8));
  ASSERT_TRUE(scan);
  std::vector<std::string> list;
  scan->ToStringList(&list);
  EXPECT_EQ(list, (std::vector<std::string>{"SUCCESS", "VelkTest", "PF10", "3.0", "SN123456", "PCS",
                                            "PV"}));

  start = steady_clock::now();
  const auto serial = manager()->GetSrlFromDev(Keys(1));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(8));
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->GetResultCode(), 0);
  EXPECT_EQ(serial->GetSerialNumber(), "SN123456");

  // The muted device: the serial read reports its time-out, the scan finds nothing.
  const auto mute = manager()->GetSrlFromDev(Keys(2));
  ASSERT_TRUE(mute);
  EXPECT_NE(mute->GetResultCode(), 0);
  EXPECT_EQ(mute->GetSerialNumber(), "");
  EXPECT_EQ(manager()->ScanDevice(Keys(2))->GetResultCode(), 5);
  EXPECT_FALSE(manager()->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Modes, LoggingManagerJobsTest, ::testing::Values(0, 1, 4, 8, 12, 16, 32),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "mode" + std::to_string(info.param);
                         });

class LoggingManagerRunTest : public LoggingManagerJobsTest {};

TEST_P(LoggingManagerRunTest, AllFailedOnlyWhenEveryDeviceOfTheFirstStepFailed) {
  // A two-step restart sequence (stop, then restart) in the test definition.
  std::string definition =
      test::ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/pcs_flow.xml");
  const std::string from =
      "<lggrdev:OperationSequence Mode=\"ResetAndRestart\" SequenceId=\"2\">\n"
      "        <lggrdev:OperationId>5</lggrdev:OperationId>";
  const size_t at = definition.find(from);
  ASSERT_NE(at, std::string::npos);
  definition.replace(at, from.size(),
                     "<lggrdev:OperationSequence Mode=\"ResetAndRestart\" SequenceId=\"2\">\n"
                     "        <lggrdev:OperationId>4</lggrdev:OperationId>\n"
                     "        <lggrdev:OperationId>5</lggrdev:OperationId>");
  Setup("fault p1 mute\nfault p2 mute\n", definition, 2);
  size_t reloads = 0;
  auto reload = [this, &reloads](const std::string& faults) {
    root_.WriteFile("/scenario.scn", Scenario(faults, 2));
    ASSERT_TRUE(sim_->Signal(SIGHUP));
    ASSERT_TRUE(sim_->WaitForOutput("scenario reloaded", std::chrono::seconds(10), ++reloads))
        << sim_->Output();
  };

  // One step, every device fails it once.
  manager()->StartLogging();
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Stop", 0.0), "__All Failed__");
  EXPECT_FALSE(manager()->IsRunning());

  // Two steps, every PCS silent through both: all failed, although each failed twice.
  manager()->StartLogging();
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Restart", 0.0), "__All Failed__");

  // Two steps, only the first PCS answers. The silent one fails twice, which makes the failure
  // list as long as the first step, yet the first PCS took both frames: it is named alone.
  reload("fault p2 mute\n");
  manager()->StartLogging();
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Restart", 0.0), "PCS-2");

  // Everything answers: no failure.
  reload("");
  manager()->StartLogging();
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Restart", 0.0), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, LoggingManagerRunTest, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "mode" + std::to_string(info.param);
                         });

// The frame entries of single-register writes (06) to slave 1, registers first.. in order.
LoggingManager::FrameList WriteFrames(int first, int count, std::vector<int>* lengths) {
  LoggingManager::FrameList frames;
  for (int i = 0; i < count; ++i) {
    const auto frame = test::WithCrc({1, 6, 0, static_cast<uint8_t>(first + i), 0, 1});
    std::vector<uint8_t> entry{static_cast<uint8_t>(frame.size()), 0};
    entry.insert(entry.end(), frame.begin(), frame.end());
    frames.push_back(entry);
    lengths->push_back(static_cast<int>(entry.size()));
  }
  return frames;
}

// Waits (bounded) until the simulator's record holds `text`.
bool WaitForRecord(const std::string& record, const std::string& text) {
  const auto end = steady_clock::now() + std::chrono::seconds(20);
  while (steady_clock::now() < end) {
    if (test::ReadText(record).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A second setting exchange waits for the first and then runs whole: the frames of the two do
// not mix on the bus.
TEST_P(LoggingManagerRunTest, SettingExchangesRunInTurn) {
  Setup("fault p1 delay ms=100\n");
  std::vector<int> firstLengths;
  std::vector<int> secondLengths;
  const auto first = WriteFrames(0x20, 4, &firstLengths);
  const auto second = WriteFrames(0x30, 4, &secondLengths);
  bool firstOk = false;
  std::thread one([&] { firstOk = manager()->DeviceSettingConnection(1, 1, first, firstLengths); });
  ASSERT_TRUE(WaitForRecord(record_, "req=01060020"));
  const bool secondOk = manager()->DeviceSettingConnection(1, 1, second, secondLengths);
  one.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  const std::string record = test::ReadText(record_);
  const size_t lastOfFirst = record.find("req=01060023");
  const size_t firstOfSecond = record.find("req=01060030");
  ASSERT_NE(lastOfFirst, std::string::npos) << record;
  ASSERT_NE(firstOfSecond, std::string::npos) << record;
  EXPECT_LT(lastOfFirst, firstOfSecond) << record;
}

// A collective control that would wait longer than twice the exchange wait for a running setting
// exchange gives up with its failure and sends nothing; the running exchange is not disturbed.
TEST_P(LoggingManagerRunTest, ASecondExchangeGivesUpAfterTwiceTheWait) {
  const auto wait = std::chrono::milliseconds(1500);
  manager()->SetExchangeWaitForTest(wait);
  // Sixteen frames of 400 ms each hold the exchange far longer than the bound.
  Setup("fault p1 delay ms=400\n");
  std::vector<int> lengths;
  const auto frames = WriteFrames(0x20, 16, &lengths);
  bool firstOk = false;
  std::thread one([&] { firstOk = manager()->DeviceSettingConnection(1, 1, frames, lengths); });
  ASSERT_TRUE(WaitForRecord(record_, "req=01060020"));
  ScopedLogCapture log;
  const auto start = steady_clock::now();
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Stop", 0.0), "__All Failed__");
  EXPECT_GE(steady_clock::now() - start, 2 * wait);
  EXPECT_TRUE(log->ContainsText("ControlPcsCollectivelyForOM another exchange is still running"));
  one.join();
  EXPECT_TRUE(firstOk);
  EXPECT_FALSE(manager()->IsRunning());
}

// Logging through the manager counts one request per device and cycle, re-polls of the silent
// device included in that one: after N cycles every device counted N.
TEST_P(LoggingManagerRunTest, ErrorRatesCountOneRequestPerCycle) {
  Setup("fault p2 mute\n");
  manager()->StartLogging();
  const auto channels = manager()->GetRs485ChannelControllers();
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 1u);
  // A cycle's first block carries all three devices, its re-polls only the silent one.
  const auto countCycles = [this] {
    std::ifstream in(record_);
    uint32_t cycles = 0;
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("entries=3") != std::string::npos) ++cycles;
    }
    return cycles;
  };
  EXPECT_TRUE(
      test::LogTestRoot::WaitFor([&] { return countCycles() >= 3; }, std::chrono::seconds(30)));
  manager()->StopLogging(false);
  const uint32_t cycles = countCycles();
  EXPECT_GE(cycles, 3u);
  for (const auto& device : channels->front()->GetDevices()) {
    EXPECT_EQ(device->GetCommunicationErrorRate()->GetRequestCount(), cycles)
        << device->GetDeviceKey();
  }
}

// The summary channels follow the logging runs: a restart of logging alone (a collective
// command, a mode change) replaces the previous run's channels instead of adding a set each time,
// while a stop leaves them for the final or outage summary that follows it.
TEST_P(LoggingManagerRunTest, RestartOfLoggingAloneKeepsOneSummaryChannelPerChannel) {
  Setup("");
  SummaryManager* summary = SummaryManager::GetInstance();
  summary->ResetForTest();
  manager()->StartLogging();
  const auto first = summary->GetChannels();
  ASSERT_EQ(first.size(), 1u);
  auto previous = first;
  for (int restart = 0; restart < 3; ++restart) {
    manager()->StopLogging(false);
    // Stopped: the outage summary still finds the stopped run's channel.
    EXPECT_TRUE(summary->GetChannels() == previous);
    manager()->StartLogging();
    const auto now = summary->GetChannels();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.front() != previous.front());
    previous = now;
  }
  // The collective command's stop and restart request, then the restart itself.
  EXPECT_EQ(manager()->ControlPcsCollectivelyForOM("Stop", 0.0), "");
  manager()->StartLogging();
  EXPECT_EQ(summary->GetChannels().size(), 1u);
  // A channel another caller registered stays.
  manager()->StopLogging(false);
  summary->AddChannel(first.front());
  manager()->StartLogging();
  EXPECT_EQ(summary->GetChannels().size(), 2u);
  summary->ResetForTest();
}

}  // namespace
}  // namespace velk
