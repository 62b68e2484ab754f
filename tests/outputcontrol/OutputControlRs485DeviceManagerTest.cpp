// The output-control pseudo device "0101" under a manual clock, against velkocd-sim, a real
// mosquitto and the cloud responder: the target queries and their fallbacks, the level "9"
// error and its "R9" recovery, the restored error of the previous run and the certified
// capacity stored beside the polling.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRs485DeviceManager.h"
#include "polling/LoggingManager.h"
#include "server/ErrorInformation.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/StatusLogData.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/OcdSimulator.h"
#include "support/ScopedTimeZone.h"
#include "support/WallClock.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::LogTestRoot;

// The program-wide request channel as the daemon's top runs it, in output-control mode.
class ChannelServices : public DaemonServices {
 public:
  // The channel starts before the fixture installs this object and stops when the fixture is
  // destroyed. Queued work therefore runs beside the test thread, and tests have to wait for its
  // effects instead of checking them at once.
  ChannelServices() { channel_.Start(); }
  ~ChannelServices() override { channel_.Stop(); }
  // Requests arrive as raw pointers and go straight to the channel. The tests create theirs with
  // new and never delete them, so a caller must not touch a request once it is enqueued.
  void EnqueueRequest(Request* request) override { channel_.Enqueue(request); }
  int GetFuncMode() const override { return FunctionMode::kOc; }

 private:
  Channel channel_{1};
};

// Holds the channel's worker until released.
class GateRequest : public Request {
 public:
  explicit GateRequest(std::shared_future<void> open) : open_(std::move(open)) {}
  // wait() returns when the promise behind the future is fulfilled, and also when that promise is
  // destroyed unset, so a test that ends early does not hold the worker for good.
  void Execute() override { open_.wait(); }

 private:
  std::shared_future<void> open_;
};

// Turns each pair of hex digits into one byte, so "0650" gives 6 and 80. A single digit left at
// the end is dropped by the i + 1 bound, and a pair that does not start with a hex digit makes
// std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Request type 6 asks for the current target and type 7 for the next one. With the clock starting
// at 10:00:00 these answers describe a running interval from 10:00 to 10:30 at 30, followed by 40
// from 10:30 on.
const char kTargets[] =
    "reply 6 power=30 time=20240501100000\n"
    "reply 7 power=40 time=20240501103000\n";

// Fixture for the pseudo device. A test usually loads settings, starts the simulator, creates the
// device and then drives polling and error cycles by hand while moving the clock. The managers are
// singletons that outlive a test, so SetUp and TearDown both clear them; state left behind would
// change the counts and queries the next test expects.
class OutputControlRs485DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves the rest of SetUp undone, but gtest still calls TearDown, which therefore
    // has to cope with a simulator that was never created.
    if (test::OcdSimulator::BinaryPath().empty()) GTEST_SKIP() << "velkocd-sim is not built";
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/oc");
    capture_ = root().path() + "/cloud";
    // Short timeouts keep a test from waiting long when a peer does not answer.
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    socket_ = OutputControlAccessRequest::GetSocketPath();
    fs::create_directories(fs::path(socket_).parent_path());
    record_ = root().path() + "/record.txt";
    DaemonServices::Install(&services_);
    LoggingManager::GetInstance()->SetUnrecoveredErrors({});
    // Taking the request clears a flag left by an earlier test. If it stayed set, the next poll
    // would fetch the targets even inside the current interval.
    manager()->TakeTargetUpdateRequest();
    // The lost-daemon test expects its first failure to be logged as err_count:1, so the count
    // must start from zero here.
    manager()->ClearVelkocdErrorCount();
  }
  void TearDown() override {
    // The device goes first, while the simulator, the broker and the request channel it may use
    // are still there.
    device_.reset();
    if (sim_) sim_->Stop();
    responder_.Stop();
    broker_.Stop();
    // services_ is a member of this fixture, so the installed pointer has to be withdrawn before
    // the fixture is destroyed, or later code would reach a dead object.
    DaemonServices::Install(nullptr);
    LoggingManager::GetInstance()->SetUnrecoveredErrors({});
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
    // This comes after the settings are reset, so the manager takes up the cleared state and not
    // the values this test had loaded.
    manager()->UpdateOutputControlSetting();
  }

  // Writes SystemSetting.xml with output control on and two PCS of 24.75 kW each, and loads it.
  void LoadSettings(const std::string& extraGeneral = "") {
    // Each PCS counts with the smaller of its two powers: min(24.75, 30) for PCS-A plus min(30,
    // 24.75) for PCS-B gives 49.5. Summing either field alone would give 54.75, so the swapped
    // values tell the two calculations apart. PCS-B counts although only PCS-A has an address in
    // the channel list.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<logger timestamp=\"20200101000000\" serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\">"
        "<general><serverUrl>" +
        url_ +
        "</serverUrl><cloudCooperation>1</cloudCooperation>"
        "<outputControlPlantId>OC-1</outputControlPlantId>"
        "<outputControlStandAlone>0</outputControlStandAlone>"
        "<outputScheduleInformationServerUrl>https://schedule.example</"
        "outputScheduleInformationServerUrl>"
        "<electricitySalesType>0</electricitySalesType>"
        "<outputControlElectricityMeter>0</outputControlElectricityMeter>" +
        extraGeneral +
        "</general><deviceList><pcsList>"
        "<pcs pcsName=\"PCS-A\"><pcsGeneral><ratedOutput>24.75</ratedOutput>"
        "<solarBatteryPower>30</solarBatteryPower></pcsGeneral></pcs>"
        "<pcs pcsName=\"PCS-B\"><pcsGeneral><ratedOutput>30</ratedOutput>"
        "<solarBatteryPower>24.75</solarBatteryPower></pcsGeneral></pcs>"
        "</pcsList></deviceList><channelList><channel no=\"1\"><addressList><address no=\"1\">"
        "<deviceName>PCS-A</deviceName><type>PCS</type></address></addressList></channel>"
        "</channelList></logger>\n";
    // GetSystemSettingPath already contains the test root and WriteFile adds the root itself, so
    // the root is stripped first to avoid having it twice.
    root().WriteFile(RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingPath()), text);
    // The order matters: the file is loaded first, then the valid times and the manager's settings
    // are derived from it. An ASSERT in this helper ends only the helper, not the test that called
    // it.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    VaildTimeManager::GetInstance()->Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
    manager()->UpdateOutputControlSetting();
    ASSERT_TRUE(manager()->IsOutputControlEnable());
  }

  // Replaces a running simulator, which lets a test change the daemon's answers midway. The old
  // one must be stopped first because both use the same socket path.
  void StartSim(const std::string& script) {
    if (sim_) {
      ASSERT_TRUE(sim_->Stop());
    }
    const std::string path = root().path() + "/sim.script";
    // The temporary stream is closed at the end of this statement, so the script is completely on
    // disk before the simulator is started with it.
    std::ofstream(path) << script;
    sim_ = std::make_unique<test::OcdSimulator>(
        socket_, std::vector<std::string>{"--script", path, "--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }
  void StartResponder() { ASSERT_TRUE(responder_.Start(url_, capture_)); }

  // Creates the device as logging does; the polling runs only when a test calls it.
  void CreateDevice() {
    // When this helper returns, one pair of target queries (types 6 and 7) has been made, so tests
    // can check the device's state and the simulator's record right away.
    device_ = std::make_unique<OutputControlRs485DeviceManager>();
    device_->StartLogging();
    device_->StopLogging();
  }

  // The request types the simulator recorded, in order.
  std::vector<int> RecordedTypes() const {
    // Lines that do not begin with "type=" are passed over. std::stoi stops at the first character
    // that is not a digit, so anything after the number does no harm. Two polls give 6, 7, 6, 7.
    std::vector<int> types;
    std::istringstream lines(LogTestRoot::Read(record_));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.compare(0, 5, "type=") == 0) types.push_back(std::stoi(line.substr(5)));
    }
    return types;
  }
  // Returns the raw bytes of the recorded requests in the order they came in. The hex text may
  // start anywhere in a line but must run to its end.
  std::vector<std::vector<uint8_t>> RecordedRequests() const {
    std::vector<std::vector<uint8_t>> requests;
    std::istringstream lines(LogTestRoot::Read(record_));
    std::string line;
    while (std::getline(lines, line)) {
      const auto hex = line.find("hex=");
      if (hex != std::string::npos) requests.push_back(FromHex(line.substr(hex + 4)));
    }
    return requests;
  }

  // The range is counted from the start of the manual clock's day: for 2024-05-01 it runs from
  // 2024-03-22 to 2024-05-03. That is wide enough to include the row of 2024-04-30 which one test
  // inserts as the previous run's error.
  StatusLogDataBase::RowList Rows(const std::vector<std::string>& levels) {
    auto now = TimeStamp::Now();
    return StatusLogDataBase::GetInstance()->GetDatFromDateAndLogLevel(
        *now->DayStartPlusDays(-40), *now->DayStartPlusDays(2), levels);
  }
  // The error documents the cloud responder has captured so far. They arrive some time after the
  // cycle that caused them, so tests poll this with WaitFor.
  std::vector<std::string> Uploads() { return test::CapturedDocuments(capture_, "ReceiveError"); }

  static OutputControlManager* manager() { return OutputControlManager::GetInstance(); }
  const test::TempRoot& root() const { return log_root_.root(); }

  // Members are destroyed in reverse order, so the time zone and the log root are still in place
  // while the peers and the device below them go away.
  test::ScopedTimeZone zone_{"UTC"};
  LogTestRoot log_root_;
  // The start time equals the start of the current target in kTargets, so a poll right after
  // creation lies inside the interval.
  test::WallClock clock_{"2024-05-01 10:00:00"};
  test::Broker broker_;
  test::Responder responder_;
  ChannelServices services_;
  std::string url_;
  std::string capture_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::OcdSimulator> sim_;
  std::unique_ptr<OutputControlRs485DeviceManager> device_;
};

TEST_F(OutputControlRs485DeviceManagerTest, LostDaemonIsReportedAfterFiveMinutesAndRecovered) {
  LoadSettings("<facilityCertifiedCapacity>80</facilityCertifiedCapacity>");
  StartResponder();
  // With no socket in place and no simulator running, the connection attempts fail. Removing a
  // path that does not exist is not an error here.
  fs::remove(socket_);
  {
    ScopedLogCapture capture;
    CreateDevice();
    // Four requests for each target, then the fallback: code 1 and 100 % of 49.5 kW.
    EXPECT_EQ(capture->Count("communication error : "), 8u);
    EXPECT_TRUE(capture->ContainsText("ResDat is null. Fatal com err"));
    EXPECT_TRUE(capture->ContainsText("ResData is null. Fatal Com err"));
    // Eight failed requests for two targets still raise the error count by just one, because it is
    // kept per fetch of both targets and not per request.
    EXPECT_EQ(capture->Count("SetVelkocdErrorCount inc err_count:"), 1u);
    EXPECT_TRUE(capture->ContainsText("SetVelkocdErrorCount inc err_count:1"));
  }
  EXPECT_FALSE(device_->IsCommunicationGood());
  for (const auto& target :
       {manager()->GetWorkingCurrentTarget(), manager()->GetWorkingNextTarget()}) {
    // The fallback power is the 49.5 of the equipment, not the 80 set as certified capacity above.
    EXPECT_EQ(target.code_, 1);
    EXPECT_DOUBLE_EQ(target.power_, 49.5);
  }
  // The first cycle only looks for an error of the previous run; the next ones keep the record.
  device_->ProcOutputControl();
  EXPECT_FALSE(device_->HasOpenError());
  device_->ProcOutputControl();
  EXPECT_TRUE(device_->HasOpenError());
  // The error was opened at 10:00:00, so this is 299 seconds later and still too early. At
  // 10:05:00 the 300 seconds are full, and the row carries that time and not the time the error
  // began.
  clock_.Set("2024-05-01 10:04:59");
  device_->ProcOutputControl();
  EXPECT_TRUE(Rows({"9"}).empty());
  clock_.Set("2024-05-01 10:05:00");
  device_->ProcOutputControl();
  device_->ProcOutputControl();
  // Both levels are read together, so the single row shows that the repeated cycle at 10:05:00
  // wrote neither a second "9" nor an early "R9".
  const auto rows = Rows({"9", "R9"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->error_level_, "9");
  EXPECT_EQ(rows[0]->physical_id_, "0101");
  EXPECT_EQ(rows[0]->error_code_, "internal error");
  EXPECT_EQ(rows[0]->time_, "2024-05-01 10:05:00");
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return Uploads().size() == 1; }));
  EXPECT_NE(Uploads()[0].find("level=\"9\""), std::string::npos) << Uploads()[0];
  EXPECT_NE(Uploads()[0].find("physicalid=\"0101\""), std::string::npos) << Uploads()[0];

  // The daemon answers again: the poll queries at once and the recovery follows its wait.
  StartSim(kTargets);
  {
    ScopedLogCapture capture;
    device_->TargetPowerPolling();
    EXPECT_TRUE(capture->ContainsText("TargetPowerPolling is_velkocd_com_err"));
  }
  // The good answer clears the communication state at once, while the open error has its own wait.
  // The next cycle sees the good state with the clock still at 10:05:00, so the recovery is due at
  // 10:10:00 and not at 10:09:59.
  EXPECT_TRUE(device_->IsCommunicationGood());
  EXPECT_EQ(manager()->GetWorkingCurrentTarget().code_, 0);
  EXPECT_DOUBLE_EQ(manager()->GetWorkingNextTarget().power_, 40.0);
  device_->ProcOutputControl();
  clock_.Set("2024-05-01 10:09:59");
  device_->ProcOutputControl();
  EXPECT_EQ(Rows({"R9"}).size(), 0u);
  clock_.Set("2024-05-01 10:10:00");
  device_->ProcOutputControl();
  // A second cycle at the same time must not write the recovery again.
  device_->ProcOutputControl();
  const auto recovered = Rows({"R9"});
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0]->physical_id_, "0101");
  EXPECT_EQ(recovered[0]->error_code_, "internal error");
  EXPECT_EQ(recovered[0]->error_detail_, "");
  EXPECT_FALSE(device_->HasOpenError());
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return Uploads().size() == 2; }));
  EXPECT_NE(Uploads()[1].find("level=\"R9\""), std::string::npos) << Uploads()[1];
}

// The capacity configured is sent with every query and never overwritten.
TEST_F(OutputControlRs485DeviceManagerTest, ConfiguredCapacityGoesWithEachQuery) {
  LoadSettings("<facilityCertifiedCapacity>80</facilityCertifiedCapacity>");
  StartSim(kTargets);
  CreateDevice();
  EXPECT_FALSE(device_->IsCapacityPending());
  EXPECT_DOUBLE_EQ(device_->GetCertifiedCapacity(), 80.0);
  EXPECT_TRUE(device_->IsCommunicationGood());
  EXPECT_TRUE(device_->IsControlNeeded());
  EXPECT_FALSE(device_->IsClockError());
  const auto requests = RecordedRequests();
  ASSERT_EQ(requests.size(), 2u);
  // Byte 4 of a request holds its type: the current target is asked for first, then the next one.
  EXPECT_EQ(requests[0][4], 6);
  EXPECT_EQ(requests[1][4], 7);
  for (const auto& request : requests) {
    ASSERT_EQ(request.size(), 16u);
    double capacity = 0;
    // The capacity is a double in the machine's own byte order, filling bytes 8 to 15 of the
    // 16-byte request. It is copied out with memcpy because the byte buffer may not be read
    // directly as a double.
    std::memcpy(&capacity, request.data() + 8, sizeof capacity);
    EXPECT_DOUBLE_EQ(capacity, 80.0);
  }
  // A cycle stores the equipment's 49.5 only when no capacity is configured, so the 80 must still
  // be there afterwards.
  device_->ProcOutputControl();
  EXPECT_DOUBLE_EQ(device_->GetCertifiedCapacity(), 80.0);
}

// Result 11 is a proper answer: communication counts as good and the code is kept in the target,
// but control is switched off.
TEST_F(OutputControlRs485DeviceManagerTest, ResultElevenMeansNoControlNeeded) {
  LoadSettings();
  StartSim("reply 6 result=11 power=5\nreply 7 result=11 power=5\n");
  CreateDevice();
  EXPECT_TRUE(device_->IsCommunicationGood());
  EXPECT_FALSE(device_->IsControlNeeded());
  EXPECT_FALSE(device_->IsClockError());
  EXPECT_EQ(manager()->GetWorkingCurrentTarget().code_, 11);
}

// Result 10 reports a clock error, yet its power is still used: the target holds code 10 together
// with 30, and control stays needed. The clock does not move in this test, so the second pair of
// queries comes from the error state and not from the end of the interval.
TEST_F(OutputControlRs485DeviceManagerTest, ClockErrorStoresThePowerAndQueriesAgain) {
  LoadSettings();
  StartSim(
      "reply 6 result=10 power=30 time=20240501100000\n"
      "reply 7 result=10 power=30 time=20240501103000\n");
  CreateDevice();
  EXPECT_TRUE(device_->IsClockError());
  EXPECT_TRUE(device_->IsCommunicationGood());
  EXPECT_TRUE(device_->IsControlNeeded());
  EXPECT_EQ(manager()->GetWorkingCurrentTarget().code_, 10);
  EXPECT_DOUBLE_EQ(manager()->GetWorkingCurrentTarget().power_, 30.0);
  EXPECT_DOUBLE_EQ(manager()->GetCurrentTargetPower(false), 30.0);
  ScopedLogCapture capture;
  device_->TargetPowerPolling();
  EXPECT_TRUE(capture->ContainsText("TargetPowerPolling is_clock_err"));
  EXPECT_EQ(RecordedTypes(), std::vector<int>({6, 7, 6, 7}));
}

TEST_F(OutputControlRs485DeviceManagerTest, InsideTheCurrentIntervalNothingIsAsked) {
  LoadSettings();
  StartSim(kTargets);
  CreateDevice();
  {
    ScopedLogCapture capture;
    // One second before the next target starts the poll must still ask nothing. The record keeps
    // its single pair, and the log names the three times that were compared.
    clock_.Set("2024-05-01 10:29:59");
    device_->TargetPowerPolling();
    EXPECT_TRUE(
        capture->ContainsText("TargetPowerPolling Target power no ud "
                              "current[20240501100000]now[20240501102959]next[20240501103000]"));
  }
  EXPECT_EQ(RecordedTypes(), std::vector<int>({6, 7}));
  // At the next target's start both are fetched again.
  ScopedLogCapture capture;
  clock_.Set("2024-05-01 10:30:00");
  device_->TargetPowerPolling();
  // The simulator repeats its script, so the second fetch brings back the same targets from 10:00
  // and 10:30 although the clock now stands at 10:30.
  EXPECT_EQ(RecordedTypes(), std::vector<int>({6, 7, 6, 7}));
  EXPECT_TRUE(capture->ContainsText(
      "Target power update:current[20240501100000][30.000000] next[20240501103000]"));
  // A new schedule announced by the daemon is fetched even inside the interval.
  clock_.Set("2024-05-01 10:00:00");
  // The clock was set back to 10:00:00 on purpose. At 10:30:00 the poll would fetch anyway, and
  // the test could not tell whether the request had any effect.
  manager()->RequestTargetUpdate();
  device_->TargetPowerPolling();
  EXPECT_EQ(RecordedTypes(), std::vector<int>({6, 7, 6, 7, 6, 7}));
}

TEST_F(OutputControlRs485DeviceManagerTest, OtherResultsAndAnEmptyTimeCountAsNoCommunication) {
  LoadSettings();
  StartSim("reply 6 result=3 message=broken\nreply 7 result=4\n");
  CreateDevice();
  // The next target's result 4 (no schedule) came last: communication good, control needed.
  EXPECT_TRUE(device_->IsCommunicationGood());
  EXPECT_TRUE(device_->IsControlNeeded());
  // Replies cut before their time field: result 0 without a time.
  StartSim("reply 6 power=12 short=16\nreply 7 power=12 short=16\n");
  device_->TargetPowerPolling();
  // Both flags were true before this poll, so their change shows that the poll asked again and
  // that a result 0 without a time is not taken as a good answer.
  EXPECT_FALSE(device_->IsCommunicationGood());
  EXPECT_FALSE(device_->IsControlNeeded());
}

// The capacity of the equipment becomes the certified capacity on the first cycle; the server
// push waits on the program-wide channel, not on the polling thread.
TEST_F(OutputControlRs485DeviceManagerTest, MissingCapacityIsStoredBesideThePolling) {
  LoadSettings();
  StartResponder();
  StartSim(kTargets);
  CreateDevice();
  EXPECT_TRUE(device_->IsCapacityPending());
  EXPECT_DOUBLE_EQ(device_->GetCertifiedCapacity(), 0.0);
  std::promise<void> gate;
  // The gate occupies the channel before the cycle runs, so whatever the cycle enqueues has to
  // stay behind it until the promise is set.
  services_.EnqueueRequest(new GateRequest(gate.get_future().share()));
  device_->ProcOutputControl();
  EXPECT_FALSE(device_->IsCapacityPending());
  EXPECT_DOUBLE_EQ(device_->GetCertifiedCapacity(), 49.5);
  // The device already uses 49.5 while the settings are still empty, which shows that the store is
  // waiting in the channel and was not done by the cycle itself.
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetFacilityCertifiedCapacity(), "");
  device_->ProcOutputControl();
  // From here the queued store can run. It writes the settings file and pushes the configuration
  // to the server, and both are awaited because they happen on the channel's thread.
  gate.set_value();
  const std::string live = RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingPath());
  ASSERT_TRUE(LogTestRoot::WaitFor([&] {
    return root().ReadFile(live).find(
               "<facilityCertifiedCapacity>49.500000</facilityCertifiedCapacity>") !=
           std::string::npos;
  }));
  ASSERT_TRUE(LogTestRoot::WaitFor(
      [&] { return !test::FilesEndingWith(capture_, "-ReceiveConfig.xml").empty(); }));
  const auto pushed = test::FilesEndingWith(capture_, "-ReceiveConfig.xml");
  EXPECT_NE(test::ReadWholeFile(pushed[0]).find("49.500000"), std::string::npos);
  // Later queries carry the stored capacity.
  manager()->RequestTargetUpdate();
  // The clock is still at 10:00:00, so without the update request this poll would ask nothing. Two
  // queries from creation and two from this poll make four, and index 3 is the last of them.
  device_->TargetPowerPolling();
  const auto requests = RecordedRequests();
  ASSERT_EQ(requests.size(), 4u);
  double capacity = 0;
  std::memcpy(&capacity, requests[3].data() + 8, sizeof capacity);
  EXPECT_DOUBLE_EQ(capacity, 49.5);
}

// An error of the daemon left open by the previous run keeps its old date: it is not reported
// again, and the first good answer recovers it once.
TEST_F(OutputControlRs485DeviceManagerTest, ErrorOfThePreviousRunIsRecoveredOnce) {
  LoadSettings("<facilityCertifiedCapacity>80</facilityCertifiedCapacity>");
  StartResponder();
  // The previous run's open error, as logging reads it back from the status log at its start.
  auto* statusLog = StatusLogDataBase::GetInstance();
  // The old error dates from 26 hours before the manual clock, far beyond the five-minute wait, so
  // a device that took it for a new one would report it at once.
  const auto then = TimeStamp::CreateFromDateTimeString("2024-04-30 08:00:00");
  std::filesystem::create_directories(
      std::filesystem::path(statusLog->GetFilePath(*then)).parent_path());
  ASSERT_TRUE(statusLog->Insert(*then, "9", "0101", "internal error", "", "", ""));
  LoggingManager::GetInstance()->LoadUnrecoveredErrFromDatBase();
  ASSERT_TRUE(LoggingManager::GetInstance()->GetVelkocdErrorState());
  StartSim(kTargets);
  CreateDevice();
  ScopedLogCapture capture;
  // The first cycle takes over the restored error with its original time. The daemon already
  // answers, so the next cycle at 10:00:00 begins the recovery wait, which ends at 10:05:00.
  device_->ProcOutputControl();
  EXPECT_TRUE(capture->ContainsText("Register ErrInf [9:internal error]"));
  EXPECT_TRUE(capture->ContainsText("time:2024-04-30 08:00:00"));
  EXPECT_TRUE(device_->HasOpenError());
  device_->ProcOutputControl();
  clock_.Set("2024-05-01 10:05:00");
  // Three cycles at the same moment would show up as extra rows if the recovery were written more
  // than once.
  for (int i = 0; i < 3; ++i) device_->ProcOutputControl();
  EXPECT_FALSE(device_->HasOpenError());
  EXPECT_EQ(Rows({"9"}).size(), 1u) << "the old error is not reported again";
  ASSERT_EQ(Rows({"R9"}).size(), 1u);
  // The recovery goes to the server once; the old error is not sent again.
  auto count = [&](const std::string& level) {
    // The search includes the opening quote, so looking for level 9 does not match a document with
    // level="R9".
    size_t n = 0;
    for (const auto& document : Uploads()) {
      if (document.find("level=\"" + level + "\"") != std::string::npos) ++n;
    }
    return n;
  };
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return count("R9") == 1; }));
  EXPECT_EQ(count("9"), 0u);
}

TEST_F(OutputControlRs485DeviceManagerTest, NotStartedOrDisabledDoesNothing) {
  LoadSettings();
  StartSim(kTargets);
  // This device is built but StartLogging is never called, so the cycle must stop at its check and
  // leave the capacity pending.
  auto device = std::make_unique<OutputControlRs485DeviceManager>();
  ScopedLogCapture capture;
  device->ProcOutputControl();
  EXPECT_TRUE(capture->ContainsText("ProcOutputControl Not OCtl disable or Not setup"));
  EXPECT_TRUE(device->IsCapacityPending());
  // Without output control the device asks the daemon nothing.
  manager()->SetEnabledForTest(false, 0);
  auto idle = std::make_unique<OutputControlRs485DeviceManager>();
  idle->StartLogging();
  EXPECT_FALSE(idle->IsStarted());
  // This pair comes from the first device, which was built while output control was still on. The
  // idle one adds nothing.
  EXPECT_EQ(RecordedTypes(), std::vector<int>({6, 7}));
}

}  // namespace
}  // namespace velk
