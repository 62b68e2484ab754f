// Channel controllers polling through the communication-daemon simulator, started as a real peer
// on the daemon's socket under a temporary root: the blocks of a cycle, the re-polls of a mute
// slave, failed exchanges, a stop during an exchange and the one-shot jobs' results.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperationFactory.h"
#include "logs/RawDataLog.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceResults.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/LogTestRoot.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The "entries=N" count of every block the simulator recorded, in order.
std::vector<int> BlockEntries(const std::string& recordPath) {
  std::ifstream in(recordPath);
  std::vector<int> counts;
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("entries=");
    if (at == std::string::npos) continue;
    counts.push_back(std::stoi(line.substr(at + 8)));
  }
  return counts;
}

// A communication daemon in this process that closes each exchange without a reply (it fails
// without any device analysis); the first one takes `advanceMs` of the installed manual clock
// and no real time. The re-polls of the failed cycle go to the request worker meanwhile, so they
// leave the clock alone.
class ClockMovingDaemon {
 public:
  ClockMovingDaemon(const std::string& path, ManualClock& clock, int64_t advanceMs)
      : path_(path), clock_(clock), advance_ms_(advanceMs) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path_.c_str());
    listening_ = listen_fd_ >= 0 &&
                 ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(listen_fd_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~ClockMovingDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  ClockMovingDaemon(const ClockMovingDaemon&) = delete;
  ClockMovingDaemon& operator=(const ClockMovingDaemon&) = delete;

  bool IsListening() const { return listening_; }
  int Exchanges() const { return exchanges_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listen_fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // The whole block, or what came before the sender fell silent.
      uint8_t buffer[4096];
      int got = 0;
      while (got < DeviceComProcessAccessData::kSerialBlockSize) {
        pollfd data{fd, POLLIN, 0};
        if (::poll(&data, 1, 2000) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        got += static_cast<int>(n);
      }
      if (exchanges_ == 0) clock_.AdvanceMillis(advance_ms_);
      ++exchanges_;
      ::close(fd);
    }
  }

  std::string path_;
  ManualClock& clock_;
  int64_t advance_ms_;
  int listen_fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> exchanges_{0};
  std::thread thread_;
};

class RS485ChannelControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallDefinition(root_, "poll_rtu.xml");
    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
  }
  void TearDown() override {
    controller_.reset();
    if (sim_) sim_->Stop();
    test::CloseAllLogs();
  }

  void StartSimulator(const std::string& scenario) {
    sim_ = std::make_unique<test::SimulatorProcess>(
        socket_, std::string(VELK_FIXTURE_DIR) + "/scenarios/" + scenario,
        std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  // A serial channel 1 at 9600 bit/s polling the RTU slaves at `addresses`.
  void MakeController(const std::vector<int>& addresses, int intervalMs,
                      std::unique_ptr<RS485ChannelState> state) {
    LoggingInfoChannel::DeviceList devices;
    for (int address : addresses) devices.push_back(test::PolledDevice(address, 60000));
    controller_ = std::make_unique<RS485ChannelController>(
        std::make_unique<LoggingInfoChannel>(1, 3, intervalMs, "", devices));
    controller_->SetChannelState(std::move(state));
  }

  void Stop() {
    controller_->StopLoggingRequest();
    controller_->StopLogging();
  }

  // Waits (bounded) until the simulator has recorded at least `count` blocks.
  bool WaitForBlocks(size_t count) {
    return test::LogTestRoot::WaitFor([&] { return BlockEntries(record_).size() >= count; });
  }

  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<RS485ChannelController> controller_;
};

TEST_F(RS485ChannelControllerTest, AnsweringDevicesGetOneBlockPerInterval) {
  ScopedLogCapture log;
  // Raw frames of both directions logged.
  root_.WriteFile("/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>"
                  "<EnableRawDataLog>3</EnableRawDataLog></LoggerSetting>\n");
  LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  RawDataLog::Init();
  StartSimulator("channel_two_answering.scn");
  MakeController({1, 2}, 300, std::make_unique<RS485ChannelStateLogging>());
  const auto start = steady_clock::now();
  controller_->Start();
  const bool polled = WaitForBlocks(3);
  Stop();
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();

  const std::vector<int> blocks = BlockEntries(record_);
  ASSERT_TRUE(polled);
  ASSERT_GE(blocks.size(), 3u);
  // No cycle starts before the previous one's interval has passed.
  EXPECT_LE(static_cast<long>(blocks.size()), elapsed / 300 + 1);
  for (int entries : blocks) EXPECT_EQ(entries, 2);
  EXPECT_EQ(controller_->GetRepollCount(), 0);
  EXPECT_TRUE(log->ContainsText("<C1:01> ResCnd OperationId [1] IsNormal[1]"));
  EXPECT_TRUE(log->ContainsText("<C1:02> ResCnd OperationId [1] IsNormal[1]"));
  RawDataLog::Close();
  std::ifstream in(FileUtil::GetInstance()->GetLogDir() + "/RawData.log");
  std::stringstream raw;
  raw << in.rdbuf();
  for (const char* text : {"[0101] [OUT] [", "[0101] [IN] [", "[0102] [OUT] [", "[0102] [IN] ["}) {
    EXPECT_NE(raw.str().find(text), std::string::npos) << text << "\n" << raw.str();
  }
}

// The exchange on the cycle thread is timed on the installed clock: what it took there comes off
// the pass's sleep, and the real time it took does not.
TEST_F(RS485ChannelControllerTest, ExchangeTimeOnTheInstalledClockComesOffTheSleep) {
  auto clock = std::make_shared<ManualClock>(1780315200LL * 1000000);
  ScopedClock installed(clock);
  ClockMovingDaemon daemon(socket_, *clock, 45000);
  ASSERT_TRUE(daemon.IsListening());
  MakeController({1}, 60000, std::make_unique<RS485ChannelStateLogging>());
  ASSERT_EQ(controller_->GetSleepInterval(), 60000);
  controller_->Start();
  // 60 s less the 45 s the exchange took on the clock (a pass's set-up clears the interval for a
  // moment on its way).
  EXPECT_TRUE(test::LogTestRoot::WaitFor([this] {
    return controller_->GetSleepInterval() == 15000;
  })) << controller_->GetSleepInterval();
  EXPECT_GE(daemon.Exchanges(), 1);
  Stop();
}

TEST_F(RS485ChannelControllerTest, MuteSlaveIsRepolledTwicePerCycle) {
  StartSimulator("two_rtu_slaves.scn");
  MakeController({1, 2}, 500, std::make_unique<RS485ChannelStateLogging>());
  controller_->Start();
  // Two whole cycles of three blocks.
  EXPECT_TRUE(WaitForBlocks(6));
  Stop();

  const std::vector<int> blocks = BlockEntries(record_);
  ASSERT_GE(blocks.size(), 6u);
  // The first block of a cycle carries both slaves, its two re-polls only the mute one; the
  // stop may cut the last cycle short.
  uint32_t cycles = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i], i % 3 == 0 ? 2 : 1) << "block " << i;
    if (blocks[i] == 2) ++cycles;
  }
  EXPECT_GE(cycles, 2u);
  for (const auto& device : controller_->GetDevices()) {
    EXPECT_EQ(device->GetCommunicationErrorRate()->GetRequestCount(), cycles)
        << "address " << device->GetAddress();
  }
}

TEST_F(RS485ChannelControllerTest, FailedExchangesAreLoggedWithoutDeviceAnalysis) {
  struct Case {
    const char* scenario;
    const char* line;
  };
  const Case cases[] = {
      {"channel_busy.scn",
       "velkcd communication failed. error_code:[0] status:[velkcmd thread busy]"},
      {nullptr, "velkcd communication failed. error_code:[-2] status:[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario != nullptr ? c.scenario : "no daemon");
    ScopedLogCapture log;
    if (c.scenario != nullptr) StartSimulator(c.scenario);
    MakeController({1}, 200, std::make_unique<RS485ChannelStateLogging>());
    controller_->Start();
    EXPECT_TRUE(test::LogTestRoot::WaitFor([&] { return log->ContainsText(c.line); }));
    Stop();
    EXPECT_TRUE(log->ContainsText(c.line));
    EXPECT_FALSE(log->ContainsText("ResCnd OperationId"));
    EXPECT_FALSE(controller_->GetDevices().front()->IsAnsweredThisCycle());
    controller_.reset();
    if (sim_) {
      sim_->Stop();
      sim_.reset();
    }
  }
}

TEST_F(RS485ChannelControllerTest, StopDuringDelayedExchangeSkipsTheReply) {
  ScopedLogCapture log;
  StartSimulator("channel_delayed.scn");
  MakeController({1}, 200, std::make_unique<RS485ChannelStateLogging>());
  controller_->Start();
  std::this_thread::sleep_for(milliseconds(300));
  const auto start = steady_clock::now();
  Stop();
  controller_.reset();
  const auto elapsed = steady_clock::now() - start;
  // The exchange in hand ends with the daemon's late reply, well inside the socket time-outs.
  EXPECT_LT(elapsed, std::chrono::seconds(RS485AccessRequest::kTimeoutSeconds + 2));
  EXPECT_FALSE(log->ContainsText("ResCnd OperationId"));
  EXPECT_FALSE(log->ContainsText("M/W timeout err."));
}

TEST_F(RS485ChannelControllerTest, OneShotJobsDeliverThroughTheirFutures) {
  // No daemon runs: every job still answers its requester.
  {
    auto state = std::make_unique<RS485ChannelStateScan>();
    auto future = state->GetResult()->GetFuture();
    MakeController({1}, 100, std::move(state));
    controller_->Start();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::vector<std::string> list;
    ASSERT_TRUE(future.get());
    future.get()->ToStringList(&list);
    EXPECT_EQ(list, (std::vector<std::string>{"FAILURE", "1"}));
    Stop();
  }
  {
    auto state = std::make_unique<RS485ChannelStateGetSerial>();
    auto future = state->GetResult()->GetFuture();
    MakeController({1}, 100, std::move(state));
    controller_->Start();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(future.get());
    Stop();
  }
  {
    auto state = std::make_unique<RS485ChannelStateConnectionCheck>();
    auto future = state->GetResult()->GetFuture();
    MakeController({1, 2, 3}, 100, std::move(state));
    controller_->Start();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(future.get());
    EXPECT_TRUE(future.get()->empty());
    Stop();
  }
}

TEST_F(RS485ChannelControllerTest, ConnectionCheckListsStoredResultsInDeviceOrder) {
  MakeController({1, 2, 3}, 100, std::make_unique<RS485ChannelStateLogging>());
  controller_->Start();
  Stop();
  const auto& devices = controller_->GetDevices();
  ASSERT_EQ(devices.size(), 3u);
  // What the connection-check device states store: the second device never answered.
  devices[0]->SetConnectionResult(std::make_shared<RS485DeviceConnectionResult>(1, 1, 1));
  devices[1]->SetConnectionResult(std::make_shared<RS485DeviceConnectionResult>(1, 2, 0));
  devices[2]->SetConnectionResult(std::make_shared<RS485DeviceConnectionResult>(1, 3, 1));
  RS485ChannelStateConnectionCheck check;
  auto future = check.GetResult()->GetFuture();
  EXPECT_TRUE(check.IsContinue(controller_.get()));
  check.AfterCycle(controller_.get());
  // A later pass (re-poll or second pass) does not replace the delivered list.
  devices[1]->SetConnectionResult(std::make_shared<RS485DeviceConnectionResult>(1, 2, 1));
  check.AfterCycle(controller_.get());
  EXPECT_FALSE(check.IsContinue(controller_.get()));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  std::vector<int> connected;
  std::vector<int> addresses;
  for (const auto& result : *future.get()) {
    connected.push_back(result->GetConnected());
    addresses.push_back(result->GetAddress());
  }
  EXPECT_EQ(connected, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(addresses, (std::vector<int>{1, 2, 3}));
}

TEST_F(RS485ChannelControllerTest, ScanReadsTheSerialBeforeDelivering) {
  MakeController({1}, 100, std::make_unique<RS485ChannelStateLogging>());
  controller_->Start();
  Stop();
  const auto& device = controller_->GetDevices().front();
  auto scan = std::make_shared<RS485DeviceScanInfo>(nullptr, 0);
  scan->SetIdentity("Maker", "M1", "2.0", "PCS", "A");
  device->SetScanResult(scan);
  device->SetSerialResult(std::make_shared<RS485DeviceSerialResult>("SN9", 0));
  RS485ChannelStateScan state;
  auto future = state.GetResult()->GetFuture();
  state.AfterCycle(controller_.get());
  const bool hasSerial = device->HasSerialOperation();
  EXPECT_EQ(state.IsContinue(controller_.get()), hasSerial);
  if (hasSerial) state.AfterCycle(controller_.get());
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  std::vector<std::string> list;
  future.get()->ToStringList(&list);
  const std::vector<std::string> expected{"SUCCESS", "Maker", "M1", "2.0", hasSerial ? "SN9" : "",
                                          "PCS",     "A"};
  EXPECT_EQ(list, expected);
}

TEST_F(RS485ChannelControllerTest, ModbusTcpChannelSendsDeviceRecordsAndFrames) {
  ScopedLogCapture log;
  test::InstallDefinition(root_, "meter_tcp.xml");
  StartSimulator("channel_tcp.scn");
  XmlDataChannel channel;
  channel.no_ = 2;
  channel.baud_rate_ = 255;
  channel.reception_interval_ = 1;
  channel.ip_address_subnet_address_ = "127.0.0.";
  XmlDataChannelAddress address;
  address.no_ = 1;
  address.com_enabled_ = 1;
  address.error_waiting_time_ = 60;
  address.type_ = "Meter";
  address.device_setting_file_ = "meter_tcp";
  address.modbus_address_ = 1;
  address.ip_address_host_address_ = 30;
  address.unit_id_ = 1;
  auto device = LoggingInfoDevice::CreateFromSettings(channel, address);
  ASSERT_TRUE(device);
  device->SetDeviceOperation(DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
      device->device_key_, "meter_tcp", true));
  controller_ = std::make_unique<RS485ChannelController>(
      std::make_unique<LoggingInfoChannel>(2, LoggingInfoChannel::BaudRateSettingToIndex(255), 300,
                                           "127.0.0.", LoggingInfoChannel::DeviceList{device}));
  controller_->SetChannelState(std::make_unique<RS485ChannelStateLogging>());
  EXPECT_EQ(controller_->GetCommunicationType(), 2);
  controller_->Start();
  EXPECT_TRUE(test::LogTestRoot::WaitFor(
      [&] { return log->ContainsText("<C2:01> ResCnd OperationId [1] IsNormal[1]"); }));
  EXPECT_TRUE(controller_->IsAddressRequested(1));
  Stop();
  const std::vector<int> blocks = BlockEntries(record_);
  ASSERT_FALSE(blocks.empty());
  for (int entries : blocks) EXPECT_EQ(entries, 1);
  std::ifstream in(record_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("channel=2 type=2"), std::string::npos) << text.str();
  EXPECT_EQ(controller_->GetRepollCount(), 0) << text.str();
  EXPECT_TRUE(log->ContainsText("<C2:01> ResCnd OperationId [1] IsNormal[1]"));
}

TEST_F(RS485ChannelControllerTest, CommandCopiesOfTheBlockCarryTheLineBeforeTheFirstPoll) {
  // A raw command copies the controller's block, perhaps before any polling request was built;
  // a serial block must already name its channel and baud rate (a copy with index 0 went out
  // at the wrong speed). A network block has no such field.
  RS485ChannelController serial(
      std::make_unique<LoggingInfoChannel>(7, 3, 1000, "", LoggingInfoChannel::DeviceList{}));
  const auto copy = serial.CloneRequestBlock();
  ASSERT_TRUE(copy);
  const uint8_t* line = copy->GetData() + DeviceComProcessAccessData::kSerialChannelOffset;
  EXPECT_EQ(std::vector<int>(line, line + 5), (std::vector<int>{7, 0, 0, 0, 3}));

  RS485ChannelController network(std::make_unique<LoggingInfoChannel>(
      7, 255, 1000, "127.0.0.", LoggingInfoChannel::DeviceList{}));
  const auto tcp = network.CloneRequestBlock();
  ASSERT_TRUE(tcp);
  for (int i = 16; i < tcp->GetSize(); ++i) ASSERT_EQ(tcp->GetData()[i], 0) << i;
}

// The top's services in a timer-driven function mode.
class TimerModeServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return 16; }
};

TEST_F(RS485ChannelControllerTest, TimerModeRunsWithoutCycleThread) {
  ScopedLogCapture log;
  StartSimulator("channel_two_answering.scn");
  TimerModeServices services;
  DaemonServices::Install(&services);
  MakeController({1, 2}, 100, std::make_unique<RS485ChannelStateLogging>());
  const auto start = steady_clock::now();
  controller_->Start();
  EXPECT_TRUE(WaitForBlocks(1));
  // A window of a few ticks at least, for the bound below.
  std::this_thread::sleep_until(start + milliseconds(350));
  EXPECT_TRUE(controller_->IsRunning());
  controller_->StopLogging();  // no cycle thread: nothing to stop
  EXPECT_TRUE(controller_->IsRunning());
  controller_->StopLoggingRequest();
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  const std::vector<int> blocks = BlockEntries(record_);
  controller_.reset();
  DaemonServices::Install(nullptr);
  // The ticks monitor one device per exchange, and each such poll is one request of that
  // device alone.
  ASSERT_FALSE(blocks.empty());
  for (int entries : blocks) EXPECT_EQ(entries, 1);
  // One exchange a tick at most.
  EXPECT_LE(static_cast<long>(blocks.size()), elapsed / 100 + 1);
}

TEST(RS485DeviceScanInfoTest, StringListByOutcome) {
  struct Case {
    const char* name;
    int code;
    const char* manufacturer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"identified", 0, "Maker", {"SUCCESS", "Maker", "M1", "2.0", "SN9", "PCS", "A"}},
      {"failed", 4, "Maker", {"FAILURE", "4"}},
      {"incomplete", 0, "", {"FAILURE", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RS485DeviceScanInfo info(nullptr, c.code);
    info.SetIdentity(c.manufacturer, "M1", "2.0", "PCS", "A");
    info.SetSerialNumber("SN9");
    std::vector<std::string> list{"stale"};
    info.ToStringList(&list);
    if (c.code == 0 && c.manufacturer[0] == '\0') {
      EXPECT_EQ(list, c.expected);
    } else {
      std::vector<std::string> expected{"stale"};
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      EXPECT_EQ(list, expected);
    }
  }
}

}  // namespace
}  // namespace velk
