// Device controllers on channels polling the communication-daemon simulator, started as a real
// peer under a temporary root: measured values reaching the latest-value store, the
// reverse-power-flow sequence, and the one-shot serial read, scan and connection check.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/MeasurementValueManager.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceResults.h"
#include "polling/RS485DeviceState.h"
#include "polling/VelkoLoggerStateManager.h"
#include "server/SummaryManager.h"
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

// The PCS at slave 1: state 1 (normal), input voltage 230.5 V (scale 1), output power 4200 W,
// input power 4300 W, and the serial number "SN123456" at 0x0100.
const char kPcs[] =
    "device pcs rtu channel=1 slave=1\n"
    "holding pcs 0 1 2305 4200 4300 0 0 0 0 0 0\n"
    "holding pcs 0x100 0x534E 0x3132 0x3334 0x3536\n";

// Each test writes a scenario, starts the simulator on it, builds a channel around the channel
// state under test and starts that channel. The logging state polls in cycles, while the serial,
// scan and connection-check states deliver one result through a future. The simulator writes the
// frames it receives to `record_`, so a test can check what was sent as well as what was
// concluded. The channels stay owned by `controllers_`, and the helpers hand out plain pointers to
// them.
class DeviceFlowSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The devices name their definitions without the .xml ending, so these files have to be in
    // place before a test builds its first device.
    for (const char* name : {"pcs_flow.xml", "poll_rtu.xml", "meter_tcp.xml"}) {
      test::InstallDefinition(root_, name);
    }
    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
  }
  void TearDown() override {
    // Channels stop before the simulator, so no cycle is still talking to a peer that has gone.
    // Some tests have already stopped their channels themselves, so stopping has to work a second
    // time on the same controller.
    for (auto& controller : controllers_) Stop(*controller);
    controllers_.clear();
    // The pointer is null after the tests that run a simulator per case, which reset it at the end
    // of each case.
    if (sim_) sim_->Stop();
    test::CloseAllLogs();
  }

  // Writes the scenario to a file and starts the simulator with it. The stream is a temporary that
  // closes at the end of its statement, so the text is completely on disk before the process is
  // started.
  void StartSimulator(const std::string& scenario) {
    const std::string path = root_.path() + "/scenario.scn";
    std::ofstream(path) << scenario;
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  // A serial channel 1 of RTU devices: (address, definition) pairs.
  RS485ChannelController* SerialChannel(
      const std::vector<std::shared_ptr<LoggingInfoDevice>>& devices, int intervalMs,
      std::unique_ptr<RS485ChannelState> state) {
    LoggingInfoChannel::DeviceList list(devices.begin(), devices.end());
    // The channel shares the devices with the caller, so a test can keep its own pointer to a
    // device and still set fields on it before the start.
    controllers_.push_back(std::make_unique<RS485ChannelController>(
        std::make_unique<LoggingInfoChannel>(1, 3, intervalMs, "", list)));
    // The state moves into the controller here. A test that needs the state's result must
    // therefore take the future before it calls this helper.
    controllers_.back()->SetChannelState(std::move(state));
    // The pointer is borrowed: it stays valid until `controllers_` is cleared, which the tests
    // with several cases do after each case.
    return controllers_.back().get();
  }

  // The Modbus TCP meter of channel 2 at 127.0.0.30, unit 1.
  RS485ChannelController* TcpChannel(int intervalMs, std::unique_ptr<RS485ChannelState> state) {
    XmlDataChannel channel;
    channel.no_ = 2;
    // The same setting, 255, is turned into an index for the channel further down, so device and
    // channel must be changed together.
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
    // The operation is created under the device's own key, so the device has to exist first. It
    // must be attached before the channel starts, because it carries the meter's definition.
    device->SetDeviceOperation(DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
        device->device_key_, "meter_tcp", true));
    controllers_.push_back(
        std::make_unique<RS485ChannelController>(std::make_unique<LoggingInfoChannel>(
            2, LoggingInfoChannel::BaudRateSettingToIndex(255), intervalMs, "127.0.0.",
            LoggingInfoChannel::DeviceList{device})));
    controllers_.back()->SetChannelState(std::move(state));
    return controllers_.back().get();
  }

  // Makes the stop request first and then ends the logging. The tests read device states, error
  // rates and the record right after this call, so they count on polling being over when it
  // returns.
  static void Stop(RS485ChannelController& controller) {
    controller.StopLoggingRequest();
    controller.StopLogging();
  }

  // The request frames (hex) the simulator saw for `address`, in order.
  std::vector<std::string> Requests(int address) const {
    // Reads the record from its beginning on each call, so a later result contains the earlier
    // frames as its first entries. A file that can't be opened gives an empty list.
    std::ifstream in(record_);
    std::vector<std::string> frames;
    std::string line;
    // The leading space keeps addresses apart: " 1 req=" is not found in a line with " 11 req=".
    const std::string key = " " + std::to_string(address) + " req=";
    while (std::getline(in, line)) {
      size_t at = line.find(key);
      if (at == std::string::npos) continue;
      at += key.size();
      // The frame runs to the next space. If it ends the line, `find` gives npos and the huge
      // length makes `substr` take the rest.
      frames.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return frames;
  }

  // Members are destroyed in reverse order, so the controllers go first and the temporary root,
  // which holds the scenario and the record, goes last.
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::vector<std::unique_ptr<RS485ChannelController>> controllers_;
};

// The result is compared with frames cut from the record, so it has to keep the simulator's way of
// writing hex.
std::string Hex(const std::vector<uint8_t>& bytes) {
  return HexUtil::BytesToHex(bytes.data(), bytes.size(), false);
}

// Waits up to five seconds. On a timeout it notes a failure and returns an empty `T` instead of
// blocking in `get`; for the shared pointers used here that is null, which the callers'
// ASSERT_TRUE then catches.
template <typename T>
T Await(const std::shared_future<T>& future) {
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return future.wait_for(milliseconds(0)) == std::future_status::ready ? future.get() : T();
}

TEST_F(DeviceFlowSimulatorTest, PolledValuesReachTheLatestValueStore) {
  StartSimulator(std::string(kPcs) +
                 "device meter rtu channel=1 slave=2\n"
                 "holding meter 0 1 0 500 0 0 0 0 0 0 0\n"
                 "device tcp1 tcp channel=2 ip=127.0.0.30 port=502 unit=1\n"
                 "holding tcp1 100 0 500 0 42\n");
  // The store is a singleton, so values left by an earlier test could satisfy the wait below
  // before anything has been polled.
  MeasurementValueManager::GetInstance()->ResetForTest();
  SummaryManager::GetInstance()->StartSummary(5);
  ASSERT_TRUE(SummaryManager::GetInstance()->IsRunning());
  RS485ChannelController* serial = SerialChannel(
      {test::PolledDevice(1, 60000, "pcs_flow"), test::PolledDevice(2, 60000, "poll_rtu")}, 100,
      std::make_unique<RS485ChannelStateLogging>());
  RS485ChannelController* tcp = TcpChannel(100, std::make_unique<RS485ChannelStateLogging>());
  serial->Start();
  tcp->Start();
  // Three serial cycles, and the values of both channels stored.
  EXPECT_TRUE(test::LogTestRoot::WaitFor([&] {
    std::vector<std::shared_ptr<MeasurementValue>> pcs;
    std::vector<std::shared_ptr<MeasurementValue>> meter;
    // The key joins channel and address, two digits each: "0101" is the PCS on the serial channel
    // and "0201" the TCP meter on channel 2.
    MeasurementValueManager::GetInstance()->GetDeviceValues("0101", "PCS", pcs);
    MeasurementValueManager::GetInstance()->GetDeviceValuesWithCsvNames("0201", "ElectricityMeter",
                                                                        meter);
    bool meterPower = false;
    for (const auto& value : meter) meterPower |= value->GetValueId() == "601202";
    // The first device is the PCS, so its request count stands for the serial cycles. The meter
    // needs no count, as its value being present proves a finished poll.
    return serial->GetDevices().front()->GetCommunicationErrorRate()->GetRequestCount() >= 3 &&
           pcs.size() >= 3 && meterPower;
  }));
  // Both channels stop before the values are compared, so no further poll can change the store in
  // between.
  Stop(*serial);
  Stop(*tcp);
  SummaryManager::GetInstance()->StopSummary(false);
  // The wait above only records a failure and goes on, so this check ends the test if the cycles
  // never came.
  ASSERT_GE(serial->GetDevices().front()->GetCommunicationErrorRate()->GetRequestCount(), 3u);

  std::vector<std::shared_ptr<MeasurementValue>> values;
  MeasurementValueManager::GetInstance()->GetDeviceValues("0101", "PCS", values);
  std::vector<std::string> ids;
  std::vector<double> numbers;
  for (const auto& value : values) {
    ids.push_back(value->GetValueId());
    numbers.push_back(value->GetValue());
  }
  // In the order of the PCS table, scaled as the definition says.
  EXPECT_EQ(ids, (std::vector<std::string>{"101100", "101102", "111202"}));
  // Register 1 holds 2305, which scale 1 turns into 230.5. The registers hold output power 4200
  // before input power 4300, but the table lists the input first, hence 4300 before 4200.
  EXPECT_EQ(numbers, (std::vector<double>{230.5, 4300.0, 4200.0}));

  values.clear();
  MeasurementValueManager::GetInstance()->GetDeviceValuesWithCsvNames("0201", "ElectricityMeter",
                                                                      values);
  bool meterPower = false;
  for (const auto& value : values) {
    if (value->GetValueId() == "601202") meterPower = value->GetValue() == 500.0;
  }
  EXPECT_TRUE(meterPower);
}

// A reverse power flow of a kind (state index) reported to a PCS with an emergency-stop mode.
struct FlowCase {
  const char* name;
  int emergencyStopMode;
  int flow;
  // Whether the write of 0 to register 0x0020 is expected; `restart` stands for the write of 1 to
  // the same register. The two are separate because stop mode 0 skips the stop but still restarts.
  bool stop;
  bool restart;
};

class BackwardFlowTest : public DeviceFlowSimulatorTest,
                         public ::testing::WithParamInterface<FlowCase> {};

// Lets the channel poll normally, reports a flow, waits for the flow to be cleared and then
// compares the frames sent since the report with the expected sequence.
TEST_P(BackwardFlowTest, StopRestartThenWaitForNormal) {
  const FlowCase& c = GetParam();
  StartSimulator(kPcs);
  auto info = test::PolledDevice(1, 60000, "pcs_flow");
  info->emergency_stop_mode_ = c.emergencyStopMode;
  RS485ChannelController* channel =
      SerialChannel({info}, 100, std::make_unique<RS485ChannelStateLogging>());
  channel->Start();
  // At an interval of 100 ms this leaves room for normal polls before the flow is reported.
  std::this_thread::sleep_for(milliseconds(250));
  // Marks the end of the frames sent so far; the comparison below starts at this index.
  const size_t before = Requests(1).size();
  // The flow is set in the shared manager and in the channel. The loop below watches the manager,
  // where the return to 0 shows that the sequence has finished.
  VelkoLoggerStateManager::GetInstance()->SetBackwardFlowState(c.flow);
  channel->SetBackwardFlowState(c.flow);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (VelkoLoggerStateManager::GetInstance()->GetBackwardFlowState() != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Polling has to resume before the stop, or the closing measure frame would be missing from the
  // record.
  std::this_thread::sleep_for(milliseconds(250));
  Stop(*channel);
  EXPECT_EQ(VelkoLoggerStateManager::GetInstance()->GetBackwardFlowState(), 0);
  const auto& device = channel->GetDevices().front();
  EXPECT_EQ(device->GetState(), RS485DeviceStateLogging::GetInstance());
  EXPECT_EQ(device->GetBackwardFlowValue(), 0);

  // Modbus function 6 writes one register: slave 1, register 0x0020, value 0 for the stop and 1
  // for the restart. The measure frame is function 3, reading ten registers from 0.
  const std::string stop = Hex(test::WithCrc({1, 6, 0x00, 0x20, 0, 0}));
  const std::string restart = Hex(test::WithCrc({1, 6, 0x00, 0x20, 0, 1}));
  const std::string measure = Hex(test::RtuFrame(1, 3, 0, 10));
  std::vector<std::string> after;
  const std::vector<std::string> all = Requests(1);
  for (size_t i = before; i < all.size(); ++i) {
    // Runs of equal frames shrink to one, because the number of polls depends on timing. Measure,
    // measure, stop, restart, measure, measure becomes measure, stop, restart, measure.
    if (after.empty() || after.back() != all[i]) after.push_back(all[i]);
  }
  // The reply that carries the flow is a measure; then the sequence, then polling again.
  std::vector<std::string> expected{measure};
  if (c.stop) expected.push_back(stop);
  if (c.restart) expected.push_back(restart);
  if (c.stop || c.restart) expected.push_back(measure);
  // The measure that carries the flow may have been recorded before the mark was taken. The list
  // then begins with a write, and the measure is put back in front to match.
  if (!after.empty() && after.front() != measure) after.insert(after.begin(), measure);
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BackwardFlowTest,
    ::testing::Values(FlowCase{"CpuStop", 1, 1, true, true},
                      FlowCase{"NoStopMode", 0, 1, false, true},
                      // A kind whose state flag is clear: only waiting for normal replies.
                      FlowCase{"ContactInput", 1, 3, false, false}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceFlowSimulatorTest, SerialReadByOutcome) {
  struct Case {
    const char* name;
    const char* fault;
    // The expected result code: 0 for a read serial number, 7 when the device stays silent and 8
    // for a parity fault.
    int status;
    const char* serial;
  };
  const Case cases[] = {{"read", "", 0, "SN123456"},
                        {"timeout", "fault pcs mute\n", 7, ""},
                        {"parity", "fault pcs parity\n", 8, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSimulator(std::string(kPcs) + c.fault);
    auto state = std::make_unique<RS485ChannelStateGetSerial>();
    // Taken while the test still owns the state; two lines down it moves into the channel.
    auto future = state->GetResult()->GetFuture();
    SerialChannel({test::PolledDevice(1, 60000, "pcs_flow")}, 100, std::move(state))->Start();
    const std::shared_ptr<RS485DeviceSerialResult> result = Await(future);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetResultCode(), c.status);
    EXPECT_EQ(result->GetSerialNumber(), c.serial);
    // The next case starts a new simulator on the same socket and record, so channel and simulator
    // must both be gone by then. If an assertion leaves the loop early, TearDown does this work.
    for (auto& controller : controllers_) Stop(*controller);
    controllers_.clear();
    sim_->Stop();
    sim_.reset();
  }
}

// The meter definition has no serial number to read. The future still completes, with code 4
// rather than the 7 of a silent device, so a caller isn't left waiting.
TEST_F(DeviceFlowSimulatorTest, SerialReadOfADefinitionWithoutSerialNumberFails) {
  StartSimulator(
      "device tcp1 tcp channel=2 ip=127.0.0.30 port=502 unit=1\n"
      "input tcp1 0 7 8\n");
  auto state = std::make_unique<RS485ChannelStateGetSerial>();
  auto future = state->GetResult()->GetFuture();
  TcpChannel(100, std::move(state))->Start();
  const std::shared_ptr<RS485DeviceSerialResult> result = Await(future);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetResultCode(), 4);
  EXPECT_EQ(result->GetSerialNumber(), "");
}

TEST_F(DeviceFlowSimulatorTest, ScanByOutcome) {
  struct Case {
    const char* name;
    const char* extra;
    // A success lists the identified fields after the word SUCCESS; a failure lists only FAILURE
    // and its code, 1 for no match and 4 for a silent device.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"identified", "", {"SUCCESS", "VelkTest", "PF10", "3.0", "SN123456", "PCS", "PV"}},
      // State 2 matches no condition: normal only by default, so nothing was identified.
      {"no condition", "holding pcs 0 2\n", {"FAILURE", "1"}},
      {"mute", "fault pcs mute\n", {"FAILURE", "4"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra line comes after the PCS lines, so "holding pcs 0 2" replaces the state 1 set
    // there and leaves the other registers alone.
    StartSimulator(std::string(kPcs) + c.extra);
    auto state = std::make_unique<RS485ChannelStateScan>();
    auto future = state->GetResult()->GetFuture();
    SerialChannel({test::PolledDevice(1, 60000, "pcs_flow")}, 100, std::move(state))->Start();
    const std::shared_ptr<RS485DeviceScanInfo> result = Await(future);
    ASSERT_TRUE(result);
    std::vector<std::string> list;
    result->ToStringList(&list);
    EXPECT_EQ(list, c.expected);
    for (auto& controller : controllers_) Stop(*controller);
    controllers_.clear();
    sim_->Stop();
    sim_.reset();
  }
}

// The silent device sits in the middle on purpose: the result must keep a place for it, and the
// device after it must still be checked.
TEST_F(DeviceFlowSimulatorTest, ConnectionCheckListsEveryDeviceInOrder) {
  StartSimulator(
      "device m1 rtu channel=1 slave=1\nholding m1 0 1\n"
      "device m2 rtu channel=1 slave=2\nholding m2 0 1\nfault m2 mute\n"
      "device m3 rtu channel=1 slave=3\nholding m3 0 7\n");
  auto state = std::make_unique<RS485ChannelStateConnectionCheck>();
  auto future = state->GetResult()->GetFuture();
  SerialChannel(
      {test::PolledDevice(1, 60000), test::PolledDevice(2, 60000), test::PolledDevice(3, 60000)},
      100, std::move(state))
      ->Start();
  const auto results = Await(future);
  ASSERT_TRUE(results);
  std::vector<int> connected;
  for (const auto& result : *results) connected.push_back(result->GetConnected());
  // The third answers with an error reply: it is connected all the same.
  EXPECT_EQ(connected, (std::vector<int>{1, 0, 1}));
}

}  // namespace
}  // namespace velk
