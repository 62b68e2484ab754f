// The channel control modes against the communication-daemon simulator, started as a real peer
// on the daemon's socket under a temporary root: the fluctuation-suppression tick order, the
// request queues and their puts (newest table, broadcast entry, retries, time-out), the zero
// commands of a stop, and a tick racing the zero commands.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperationFactory.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/LogTestRoot.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

class ModeServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return mode.load(); }
  std::atomic<int> mode{8};
};

enum class Proto { kRtu, kTcp };

// A small definition: a measure read, and the control operations the type takes.
std::string Definition(const std::string& name, const std::string& ofsType, Proto proto) {
  const bool tcp = proto == Proto::kTcp;
  const std::string head =
      tcp ? "<lggrdev:VariableInfo Name=\"TransactionID\" Type=\"uint16\" DefaultValue=\"1\"/>"
            "<lggrdev:VariableInfo Name=\"ProtocolID\" Type=\"uint16\" DefaultValue=\"0\"/>"
            "<lggrdev:VariableInfo Name=\"Length\" Type=\"uint16\" DefaultValue=\"6\"/>"
            "<lggrdev:VariableInfo Name=\"UnitID\" Type=\"char\"/>"
          : "<lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>";
  const std::string tail = tcp ? "" : "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/>";
  const std::string rhead = tcp ? "<lggrdev:VariableInfo Name=\"TransactionID\" Type=\"uint16\"/>"
                                  "<lggrdev:VariableInfo Name=\"ProtocolID\" Type=\"uint16\"/>"
                                  "<lggrdev:VariableInfo Name=\"Length\" Type=\"uint16\"/>"
                                  "<lggrdev:VariableInfo Name=\"UnitID\" Type=\"char\"/>"
                                : "<lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>";
  auto query = [&](int id, const std::string& body) {
    return "<lggrdev:QueryInfo Name=\"q" + std::to_string(id) + "\" QueryId=\"" +
           std::to_string(id) + "\">" + head +
           "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
           "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>" +
           body + tail + "</lggrdev:QueryInfo>";
  };
  auto operation = [](const std::string& mode, int id, int query, const char* extra) {
    return "<lggrdev:OperationInfo Mode=\"" + mode + "\" OperationId=\"" + std::to_string(id) +
           "\"><lggrdev:Query QueryId=\"" + std::to_string(query) + "\" " + extra +
           "/><lggrdev:Response><lggrdev:ResponseId>" + (query == 1 ? "1" : "2") +
           "</lggrdev:ResponseId><lggrdev:Normal><lggrdev:Condition Mode=\"TRUE\"/>"
           "</lggrdev:Normal></lggrdev:Response></lggrdev:OperationInfo>";
  };
  std::string operations = operation("measure", 1, 1, "Function=\"3\" Address=\"0\" Number=\"2\"");
  if (ofsType == "PV-PCS") {
    operations += operation("limit on", 3, 2, "Function=\"6\" Address=\"16\"");
    operations += operation("stop", 4, 4, "Function=\"6\" Address=\"17\" WriteData=\"0\"");
    operations += operation("Restart", 5, 4, "Function=\"6\" Address=\"17\" WriteData=\"1\"");
  } else if (ofsType == "Battery") {
    operations += operation("limit on_Bat", 3, 3, "Function=\"6\" Address=\"32\"");
    operations += operation("stop", 4, 4, "Function=\"6\" Address=\"33\" WriteData=\"0\"");
    operations += operation("Restart", 5, 4, "Function=\"6\" Address=\"33\" WriteData=\"1\"");
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"" +
         name +
         ".xml\" Version=\"1.0\"><lggrdev:Device><lggrdev:DeviceInfo>"
         "<lggrdev:Type>" +
         std::string(ofsType == "PV-PCS" || ofsType == "Battery" ? "PCS" : "ElectricityMeter") +
         "</lggrdev:Type><lggrdev:Manufacturer>VelkTest</lggrdev:Manufacturer>"
         "<lggrdev:Model Version=\"1.0\">C1</lggrdev:Model><lggrdev:RS485Mode>" +
         (tcp ? "ModbusTCP" : "ModbusRTU") +
         "</lggrdev:RS485Mode><lggrdev:OutputFluctuationSuppressionType>" + ofsType +
         "</lggrdev:OutputFluctuationSuppressionType></lggrdev:DeviceInfo><lggrdev:Operations>"
         "<lggrdev:OperationSequence Mode=\"Measure\" SequenceId=\"1\"><lggrdev:OperationId>1"
         "</lggrdev:OperationId></lggrdev:OperationSequence>" +
         (ofsType == "PV-PCS" ? "<lggrdev:OperationSequence Mode=\"O-control\" SequenceId=\"2\">"
                                "<lggrdev:OperationId>3</lggrdev:OperationId>"
                                "</lggrdev:OperationSequence>"
                              : "") +
         operations + "</lggrdev:Operations><lggrdev:Queries>" +
         query(1, "<lggrdev:VariableInfo Name=\"Number\" Type=\"uint16\"/>") +
         query(2,
               "<lggrdev:VariableInfo Name=\"Limit\" Type=\"uint16\" Value0=\"0\" "
               "Value100=\"1000\" ValueMin=\"0\"/>") +
         query(3,
               "<lggrdev:VariableInfo Name=\"Limit_Bat\" Type=\"int16\" Value-100=\"-3000\" "
               "Value100=\"3000\"/>") +
         query(4, "<lggrdev:VariableInfo Name=\"WriteData\" Type=\"uint16\"/>") +
         "</lggrdev:Queries><lggrdev:Responses><lggrdev:ResponseInfo Name=\"read\" "
         "ResponseId=\"1\">" +
         rhead +
         "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"ByteCount\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\"/>" +
         tail + "</lggrdev:ResponseInfo><lggrdev:ResponseInfo Name=\"echo\" ResponseId=\"2\">" +
         rhead +
         "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>"
         "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\" Number=\"2\"/>" +
         tail + "</lggrdev:ResponseInfo></lggrdev:Responses><lggrdev:ErrorCheck>" +
         (tcp ? "" : "CRC") + "</lggrdev:ErrorCheck></lggrdev:Device></lggrdev:Devices>\n";
}

struct DeviceSpec {
  int address;
  const char* ofsType;  // "" for a plain meter
  int deviceId = 0;
};

// One block of the simulator's record.
struct Block {
  std::string time;
  int entries = 0;
  std::string text;
};

std::vector<Block> ReadRecord(const std::string& path) {
  std::ifstream in(path);
  std::vector<Block> blocks;
  std::string line;
  while (std::getline(in, line)) {
    Block block;
    block.time = line.substr(0, line.find(' '));
    const size_t at = line.find("entries=");
    if (at != std::string::npos) block.entries = std::stoi(line.substr(at + 8));
    block.text = line;
    blocks.push_back(block);
  }
  return blocks;
}

class ChannelControlModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
    for (const char* type : {"Irr-Meter", "CO-Meter", "PV-PCS", "Battery", ""}) {
      for (Proto proto : {Proto::kRtu, Proto::kTcp}) {
        const std::string name = FileName(type, proto);
        root_.WriteFile(FileUtil::GetInstance()->GetDeviceXmlDir().substr(root_.path().size()) +
                            "/" + name + ".xml",
                        Definition(name, type, proto));
      }
    }
  }
  void TearDown() override {
    if (controller_) {
      controller_->StopLoggingRequest();
      controller_->StopLogging();
    }
    controller_.reset();
    if (sim_) sim_->Stop();
    DaemonServices::Install(nullptr);
    LoggingManager::GetInstance()->ChangeActiveMode(0);
    test::CloseAllLogs();
  }

  static std::string FileName(const std::string& type, Proto proto) {
    std::string name = "ctl_" + (type.empty() ? std::string("meter") : type);
    for (char& c : name) {
      if (c == '-') c = '_';
    }
    return name + (proto == Proto::kTcp ? "_tcp" : "_rtu");
  }

  void WriteLoggerSetting(const std::string& body) {
    root_.WriteFile("/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>" + body +
                        "</LoggerSetting>\n");
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    socket_ = test::PrepareComSocketPath();
    OutputFluctuationSuppressionControl::GetInstance()->ReadLoggerSetting();
  }

  void StartSimulator(const std::string& scenario) {
    const std::string path = root_.path() + "/scenario.scn";
    root_.WriteFile("/scenario.scn", scenario);
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  // A serial channel 1 at 9600 bit/s.
  void MakeSerialChannel(const std::vector<DeviceSpec>& specs, int intervalMs) {
    LoggingInfoChannel::DeviceList devices;
    for (const DeviceSpec& spec : specs) {
      auto info = std::make_shared<LoggingInfoDevice>();
      info->address_ = spec.address;
      info->modbus_address_ = spec.address;
      info->channel_number_ = 1;
      char key[8];
      std::snprintf(key, sizeof key, "01%02d", spec.address);
      info->device_key_ = key;
      info->error_waiting_time_ = 60000;
      info->data_bits_ = 3;
      info->parity_ = 0;
      info->com_enabled_ = true;
      info->device_setting_file_ = FileName(spec.ofsType, Proto::kRtu);
      info->device_operation_ = DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
          info->device_key_, info->device_setting_file_, true);
      devices.push_back(info);
    }
    controller_ = std::make_unique<RS485ChannelController>(
        std::make_unique<LoggingInfoChannel>(1, 3, intervalMs, "", devices));
    controller_->SetChannelState(std::make_unique<RS485ChannelStateLogging>());
  }

  // A Modbus TCP channel 2 whose devices sit behind 127.0.0.<30 + address>, unit 1.
  void MakeNetworkChannel(const std::vector<DeviceSpec>& specs, int intervalMs) {
    LoggingInfoChannel::DeviceList devices;
    for (const DeviceSpec& spec : specs) {
      auto info = std::make_shared<LoggingInfoDevice>();
      info->address_ = spec.address;
      info->modbus_address_ = spec.address;
      info->channel_number_ = 2;
      info->device_id_ = spec.deviceId;
      char key[8];
      std::snprintf(key, sizeof key, "02%02d", spec.address);
      info->device_key_ = key;
      info->error_waiting_time_ = 60000;
      info->com_enabled_ = true;
      info->subnet_address_ = "127.0.0.";
      info->ip_address_ = "127.0.0." + std::to_string(30 + spec.address);
      info->ip_host_number_ = 30 + spec.address;
      info->tcp_port_ = 502;
      info->unit_id_ = 1;
      info->default_unit_id_ = 1;
      info->timeout_ = 1000;
      info->device_setting_file_ = FileName(spec.ofsType, Proto::kTcp);
      info->device_operation_ = DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
          info->device_key_, info->device_setting_file_, true);
      devices.push_back(info);
    }
    controller_ = std::make_unique<RS485ChannelController>(std::make_unique<LoggingInfoChannel>(
        2, LoggingInfoChannel::BaudRateSettingToIndex(255), intervalMs, "127.0.0.", devices));
    controller_->SetChannelState(std::make_unique<RS485ChannelStateLogging>());
  }

  // Starts the channel with `mode` as the daemon's function mode and the channel's active mode.
  void StartInMode(int mode) {
    services_.mode = mode;
    LoggingManager::GetInstance()->ChangeActiveMode(mode);
    controller_->SetActiveMode(mode);
    controller_->Start();
  }

  // Starts the channel in a timer mode without running its ticks: the test drives the queues.
  void StartWithoutTicks(int mode) {
    StartInMode(mode);
    controller_->StopLoggingRequest();
  }

  // Generous: the events come within a few ticks, but a loaded machine may delay them for long.
  static constexpr milliseconds kRecordWait{20000};

  bool WaitForRecord(const std::string& text, milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
      for (const Block& block : ReadRecord(record_)) {
        if (block.text.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  ModeServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<RS485ChannelController> controller_;
};

// Settings of a fixed fluctuation-suppression cycle of 10 ticks.
const std::string kTenTickCycle =
    "<OutputFluctuationSuppressionTimeCalculatePvPcs>1</"
    "OutputFluctuationSuppressionTimeCalculatePvPcs>"
    "<OutputFluctuationSuppressionTimeCalculateNOD>1</"
    "OutputFluctuationSuppressionTimeCalculateNOD>";

const char kOfsPlant[] =
    "device irr rtu channel=1 slave=1\n"
    "device co rtu channel=1 slave=2\n"
    "device pv rtu channel=1 slave=3\n"
    "device bat rtu channel=1 slave=4\n"
    "holding irr 0 1 2\nholding co 0 3 4\nholding pv 0 5 6\nholding bat 0 7 8\n";

// Seconds of the day of a record line's time ("...THH:MM:SS.ffffffZ").
double SecondsOfDay(const std::string& time) {
  const size_t t = time.find('T');
  if (t == std::string::npos || time.size() < t + 16) return 0.0;
  return std::stoi(time.substr(t + 1, 2)) * 3600.0 + std::stoi(time.substr(t + 4, 2)) * 60.0 +
         std::stod(time.substr(t + 7, 9));
}

size_t CountBlocks(const std::vector<Block>& blocks, const std::string& text) {
  size_t n = 0;
  for (const Block& block : blocks) {
    if (block.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

TEST_F(ChannelControlModeTest, FluctuationSuppressionTickReadsMetersThenPvPcsThenBattery) {
  ScopedLogCapture log;
  // A fixed cycle of 10 ticks; no monitoring sweep within the test.
  WriteLoggerSetting(kTenTickCycle +
                     "<OutputFluctuationSuppressionMonitoringSendProhibitedTime>300</"
                     "OutputFluctuationSuppressionMonitoringSendProhibitedTime>");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(true, 1);
  StartSimulator(kOfsPlant);
  MakeSerialChannel({{1, "Irr-Meter"}, {2, "CO-Meter"}, {3, "PV-PCS"}, {4, "Battery"}}, 10000);
  StartInMode(8);
  EXPECT_TRUE(controller_->HasOfsMeters());
  EXPECT_TRUE(controller_->HasPvPcs());
  EXPECT_EQ(controller_->GetOfsBatteries(), std::vector<std::string>{"0104"});

  // Queue both while the cycle's first meter is read.
  ASSERT_TRUE(WaitForRecord(" 1 req=0103", kRecordWait));
  controller_->RequestPvPcsLimitOn(50.0);
  controller_->RequestBatteryLimitOn({{"0104", 30.0}});
  ASSERT_TRUE(WaitForRecord(" 4:bc req=0006", kRecordWait));
  controller_->StopLoggingRequest();

  const std::vector<Block> blocks = ReadRecord(record_);
  size_t irr = 0;
  while (irr < blocks.size() && blocks[irr].text.find(" 1 req=0103") == std::string::npos) ++irr;
  ASSERT_LE(irr + 4, blocks.size());
  const char* const order[] = {" 1 req=0103", " 2 req=0203", " 3:bc req=0006", " 4:bc req=0006"};
  for (size_t i = 0; i < 4; ++i) {
    const Block& block = blocks[irr + i];
    EXPECT_NE(block.text.find(order[i]), std::string::npos) << i << ": " << block.text;
    EXPECT_EQ(block.entries, 1) << block.text;
    // One exchange a tick.
    if (i > 0) {
      EXPECT_GE(SecondsOfDay(block.time) - SecondsOfDay(blocks[irr + i - 1].time), 0.05)
          << block.text;
    }
  }
  EXPECT_TRUE(log->ContainsText("fixed cycle Irr-Meter"));
  EXPECT_TRUE(log->ContainsText("fixed cycle CO-Meter"));
  EXPECT_TRUE(log->ContainsText("pv-pcs limit on [50.000000] request."));
  EXPECT_TRUE(log->ContainsText("battery limit on [30.000000,] request."));
  EXPECT_TRUE(log->ContainsText("OFS Device Meter:1, PV-PCS:1, Battery:1"));
}

TEST_F(ChannelControlModeTest, MonitoringOnlyInsideTheTransmissionPeriod) {
  struct Case {
    const char* name;
    const char* prohibitedMs;
    bool monitors;
  };
  // Cycle of 10 ticks: 300 ms leaves ticks 4..6 for monitoring; 500 ms leaves none (10 - 2 x 5).
  const Case cases[] = {{"period", "300", true}, {"no period", "500", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    WriteLoggerSetting(kTenTickCycle +
                       "<OutputFluctuationSuppressionMonitoringSendProhibitedTime>" +
                       std::string(c.prohibitedMs) +
                       "</OutputFluctuationSuppressionMonitoringSendProhibitedTime>");
    StartSimulator(
        "device irr rtu channel=1 slave=1\ndevice co rtu channel=1 slave=2\n"
        "device m rtu channel=1 slave=3\nholding m 0 1 1\n");
    MakeSerialChannel({{1, "Irr-Meter"}, {2, "CO-Meter"}, {3, ""}}, 100);
    StartInMode(8);
    // The record is watched instead of a fixed time, so a loaded machine only makes this slower:
    // both meters read twice and, with a period, a monitoring poll. Without one, at least the
    // 2.3 s in which a sweep shows with a period.
    const auto start = steady_clock::now();
    const auto seen = [&] {
      const std::vector<Block> now = ReadRecord(record_);
      return CountBlocks(now, " 1 req=0103") >= 2 && CountBlocks(now, " 2 req=0203") >= 2 &&
             (!c.monitors || CountBlocks(now, " 3 req=0303") > 0) &&
             (c.monitors || steady_clock::now() - start >= milliseconds(2300));
    };
    while (!seen() && steady_clock::now() - start < seconds(20)) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    controller_->StopLoggingRequest();
    controller_->StopLogging();
    const std::vector<Block> blocks = ReadRecord(record_);
    // The meters are read on the fixed cycle either way, and never monitored.
    EXPECT_GE(CountBlocks(blocks, " 1 req=0103"), 2u);
    EXPECT_GE(CountBlocks(blocks, " 2 req=0203"), 2u);
    EXPECT_EQ(CountBlocks(blocks, " 3 req=0303") > 0, c.monitors);
    // Outside the period (and all the time without one) a due sweep waits.
    EXPECT_TRUE(log->ContainsText("monitor no transmission period."));
    if (c.monitors) {
      EXPECT_TRUE(log->ContainsText("monitoring dev All Send"));
      // Every monitoring poll is one request of the device's error rate.
      EXPECT_EQ(controller_->GetDevices()[2]->GetCommunicationErrorRate()->GetRequestCount(),
                CountBlocks(blocks, " 3 req=0303"));
    }
    controller_.reset();
    sim_->Stop();
    sim_.reset();
    std::remove(record_.c_str());
  }
}

TEST_F(ChannelControlModeTest, StopWithoutZeroCommandsEndsTheTicks) {
  ScopedLogCapture log;
  WriteLoggerSetting(kTenTickCycle);
  StartSimulator(kOfsPlant);
  MakeSerialChannel({{1, "Irr-Meter"}, {2, "CO-Meter"}, {3, "PV-PCS"}, {4, "Battery"}}, 10000);
  StartInMode(8);
  ASSERT_TRUE(WaitForRecord(" 1 req=0103", kRecordWait));
  // A stop of logging alone (no zero commands) goes straight to StopLogging; the meters are
  // read once a second, so a tick still running after it would show within 1.2 s.
  controller_->StopLogging();
  std::this_thread::sleep_for(milliseconds(200));
  const size_t stopped = ReadRecord(record_).size();
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_EQ(ReadRecord(record_).size(), stopped);
}

TEST_F(ChannelControlModeTest, BurstCollapsesToTheNewestTableAndEveryDeviceGetsOneFrame) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice pv1 rtu channel=1 slave=2\n"
      "device pv2 rtu channel=1 slave=3\n");
  // A meter without "limit on" comes first: it is passed over.
  MakeSerialChannel({{1, ""}, {2, "PV-PCS"}, {3, "PV-PCS"}}, 60000);
  StartInMode(8);
  // Both before the first tick.
  controller_->RequestPvPcsLimitOn(40.0);
  controller_->RequestPvPcsLimitOn(60.0);
  ASSERT_TRUE(WaitForRecord(":bc req=0006", kRecordWait));
  std::this_thread::sleep_for(milliseconds(300));
  controller_->StopLoggingRequest();
  const std::vector<Block> blocks = ReadRecord(record_);
  ASSERT_EQ(CountBlocks(blocks, ":bc req="), 1u);
  for (const Block& block : blocks) {
    if (block.text.find(":bc") == std::string::npos) continue;
    EXPECT_EQ(block.entries, 1) << block.text;
    EXPECT_NE(block.text.find(" 2:bc req=000600100258"), std::string::npos) << block.text;
  }
  // Each PV-PCS took the rate it was sent.
  EXPECT_EQ(controller_->GetDevices()[1]->GetSetRate(), 60.0F);
}

TEST_F(ChannelControlModeTest, PutAttemptsRetriesAndTimeOut) {
  struct Case {
    const char* name;
    const char* fault;
    int attempts;
    size_t answeredBlocks;  // blocks the simulator served (0x04 for the mute battery)
    size_t retryLines;
    const char* retryLine;
    size_t timeoutLines;
  };
  const Case cases[] = {
      {"mute battery", "fault bat mute\n", 3, 3, 3, "OfsPutRequest bc retry status:-1", 0},
      {"no attempts", "fault bat mute\n", 0, 0, 0, "OfsPutRequest bc retry status:", 0},
      {"daemon never answers", "block 2 never-answer\n", 2, 0, 2, "OfsPutRequest bc retry status:1",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    WriteLoggerSetting(kTenTickCycle);
    // A network battery: its frames name it (unit 1), so each expects its answer.
    StartSimulator(std::string("device bat tcp channel=2 ip=127.0.0.31 port=502 unit=1\n") +
                   c.fault);
    MakeNetworkChannel({{1, "Battery"}}, 60000);
    StartWithoutTicks(8);
    OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(true, c.attempts);
    // The set builder works while stopped, as the zero commands of a stop use it.
    ASSERT_TRUE(controller_->RequestBatterySet({"0201"}, "limit on_Bat", {20.0}));
    const auto start = steady_clock::now();
    controller_->BatterySendRequest();
    const auto elapsed = steady_clock::now() - start;
    // Each attempt waits at most the put's time-out (the 1 s calculation interval).
    EXPECT_LT(elapsed, milliseconds(c.attempts * 1000 + 1500));
    EXPECT_EQ(log->Count(c.retryLine), c.retryLines);
    EXPECT_EQ(log->Count("OfsPutRequest bc timeout"), c.timeoutLines);
    EXPECT_EQ(log->ContainsText("OfsPutRequest put failed after"), c.attempts > 0);
    if (c.attempts > 0) {
      // The limit that never arrived is not taken for sent.
      EXPECT_EQ(controller_->GetDevices()[0]->GetControlMode(), 0);
    }
    sim_->Stop();
    sim_.reset();
    const std::vector<Block> blocks = ReadRecord(record_);
    EXPECT_EQ(CountBlocks(blocks, " 1 req=000100000006010600200014 st=04"), c.answeredBlocks);
    if (c.timeoutLines > 0) {
      EXPECT_GE(CountBlocks(blocks, "never-answer"), 1u);
    }
    if (c.attempts == 0) {
      EXPECT_TRUE(blocks.empty());
    }
    controller_.reset();
    std::remove(record_.c_str());
  }
}

TEST_F(ChannelControlModeTest, ZeroCommandsOfAStopReachTheDevices) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  {
    SCOPED_TRACE("fluctuation suppression, serial channel");
    StartSimulator(
        "device pv rtu channel=1 slave=3\ndevice bat rtu channel=1 slave=4\n"
        "holding pv 16 77\n");
    MakeSerialChannel({{3, "PV-PCS"}, {4, "Battery"}}, 60000);
    StartWithoutTicks(8);
    OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 3);
    ASSERT_TRUE(controller_->RequestPvPcsSet("limit on", 0));
    controller_->PvPcsSendRequest();
    const std::vector<Block> blocks = ReadRecord(record_);
    ASSERT_EQ(blocks.size(), 1u);
    // "limit on" 0 to every PV-PCS: one broadcast frame writing 0 to the limit register.
    EXPECT_NE(blocks[0].text.find(" 3:bc req=000600100000"), std::string::npos) << blocks[0].text;
    EXPECT_TRUE(log->ContainsText("pv-pcs set(limit on) [0] request."));
    controller_.reset();
    sim_->Stop();
    sim_.reset();
    std::remove(record_.c_str());
  }
  {
    SCOPED_TRACE("fluctuation suppression, network channel");
    StartSimulator("device bat tcp channel=2 ip=127.0.0.31 port=502 unit=1\nholding bat 32 99\n");
    MakeNetworkChannel({{1, "Battery"}}, 60000);
    StartWithoutTicks(8);
    OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(true, 3);
    const std::vector<std::string> batteries = controller_->GetOfsBatteries();
    ASSERT_EQ(batteries, std::vector<std::string>{"0201"});
    ASSERT_TRUE(controller_->RequestBatterySet(batteries, "limit on_Bat",
                                               std::vector<double>(batteries.size(), 0.0)));
    controller_->BatterySendRequest();
    const std::vector<Block> blocks = ReadRecord(record_);
    // The battery answered the first attempt.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0].text.find("channel=2 type=2"), std::string::npos);
    EXPECT_NE(blocks[0].text.find(" 1 req=000100000006010600200000 st=00"), std::string::npos)
        << blocks[0].text;
    EXPECT_FALSE(log->ContainsText("bc retry status"));
    controller_.reset();
    sim_->Stop();
    sim_.reset();
    std::remove(record_.c_str());
  }
}

TEST_F(ChannelControlModeTest, TickAndZeroCommandsNeverShareAnExchange) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice pv rtu channel=1 slave=3\n"
      "holding m 0 1 1\nfault m delay ms=30\n");
  MakeSerialChannel({{1, ""}, {3, "PV-PCS"}}, 100);
  StartInMode(8);
  // The stop's zero commands from another thread while the ticks monitor the meter, 15 of them
  // and more until several of both went out (requests that meet a busy tick collapse into one).
  const auto bothSeveral = [this] {
    const std::vector<Block> blocks = ReadRecord(record_);
    return CountBlocks(blocks, " 1 req=0103") >= 3 && CountBlocks(blocks, " 3:bc req=0006") >= 5;
  };
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 15 || (!bothSeveral() && steady_clock::now() < end); ++i) {
    ASSERT_TRUE(controller_->RequestPvPcsSet("limit on", 0));
    controller_->PvPcsSendRequest();
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(test::LogTestRoot::WaitFor(bothSeveral));
  controller_->StopLoggingRequest();
  controller_->StopLogging();
  const std::vector<Block> blocks = ReadRecord(record_);
  EXPECT_GE(CountBlocks(blocks, " 1 req=0103"), 3u);
  EXPECT_GE(CountBlocks(blocks, " 3:bc req=0006"), 5u);
  // Each exchange carried one frame: a monitoring read or a put, never both.
  for (const Block& block : blocks) EXPECT_EQ(block.entries, 1) << block.text;
}

TEST_F(ChannelControlModeTest, FrequencyReserveZeroCommandGoesToItsNetworkBatteries) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  // The settings name a connected device of kind "5" for device id 7.
  std::ifstream in(std::string(VELK_FIXTURE_DIR) + "/SystemSetting.xml");
  std::stringstream text;
  text << in.rdbuf();
  root_.WriteFile("/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml", text.str());
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  StartSimulator(
      "device bat tcp channel=2 ip=127.0.0.31 port=502 unit=1\n"
      "device other tcp channel=2 ip=127.0.0.32 port=502 unit=1\n");
  MakeNetworkChannel({{1, "Battery", 7}, {2, "Battery"}}, 60000);
  StartWithoutTicks(16);
  const std::vector<std::string> batteries = controller_->GetFcrBatteries();
  ASSERT_EQ(batteries, std::vector<std::string>{"0201"});
  EXPECT_TRUE(controller_->GetOfsBatteries().empty());
  FrequencyContainmentReserveControl::GetInstance()->SetSendRetryCount(3);
  ASSERT_TRUE(controller_->RequestFcrBatterySet(batteries, "limit on_Bat",
                                                std::vector<double>(batteries.size(), 0.0)));
  controller_->FcrBatterySendRequest();
  const std::vector<Block> blocks = ReadRecord(record_);
  ASSERT_EQ(blocks.size(), 1u);
  // Addressed to the reserve's battery alone, answered at the first attempt.
  EXPECT_EQ(blocks[0].entries, 1);
  EXPECT_NE(blocks[0].text.find(" 1 req=000100000006010600200000 st=00"), std::string::npos)
      << blocks[0].text;
  EXPECT_FALSE(log->ContainsText("FcrPutRequest bc retry"));
  EXPECT_TRUE(log->ContainsText("FCR Device Battery:1"));
}

TEST_F(ChannelControlModeTest, RequestsNoDeviceCanTakeSendNothing) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(true, 1);
  StartSimulator("device pv rtu channel=1 slave=3\ndevice bat rtu channel=1 slave=4\n");
  // A PV-PCS at an address the block has no place for comes first.
  MakeSerialChannel({{40, "PV-PCS"}, {3, "PV-PCS"}, {4, "Battery"}}, 60000);
  StartInMode(8);
  // A key that no battery of the channel has: queued, matched by nothing, not sent.
  controller_->RequestBatteryLimitOn({{"0199", 10.0}});
  controller_->BatterySendRequest();
  // An operation the battery's definition lacks.
  ASSERT_TRUE(controller_->RequestBatterySet({"0104"}, "no such mode", {1.0}));
  controller_->BatterySendRequest();
  // The device out of range is passed over; the broadcast goes in the next device's entry.
  controller_->RequestPvPcsLimitOn(70.0);
  // No device of this id.
  EXPECT_FALSE(controller_->RequestDeviceControl(99, "measure"));
  ASSERT_TRUE(WaitForRecord(" 3:bc req=0006", kRecordWait));
  std::this_thread::sleep_for(milliseconds(300));
  controller_->StopLoggingRequest();
  const std::vector<Block> blocks = ReadRecord(record_);
  EXPECT_EQ(CountBlocks(blocks, ":bc"), 1u);
  EXPECT_EQ(CountBlocks(blocks, " 4"), 0u);
  EXPECT_TRUE(log->ContainsText("address out of range:40 no send"));
  EXPECT_TRUE(log->ContainsText("no such mode not support."));
  // The queues went on: nothing is left over for a later tick.
  controller_->BatterySendRequest();
  controller_->PvPcsSendRequest();
  EXPECT_EQ(ReadRecord(record_).size(), blocks.size());
}

TEST_F(ChannelControlModeTest, PutDroppedAsBusyIsAnsweredAtOnce) {
  ScopedLogCapture log;
  WriteLoggerSetting(kTenTickCycle);
  StartSimulator("device pv rtu channel=1 slave=3\nblock 1 never-answer\n");
  MakeSerialChannel({{3, "PV-PCS"}}, 60000);
  StartWithoutTicks(8);
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 3);
  ASSERT_TRUE(controller_->RequestPvPcsSet("limit on", 0));
  const auto start = steady_clock::now();
  controller_->PvPcsSendRequest();
  const auto elapsed = steady_clock::now() - start;
  // The first attempt hangs in the daemon, the second waits behind it; the third finds the
  // worker busy, is dropped (PV-PCS puts give way) and learns so without waiting.
  EXPECT_EQ(log->Count("OfsPutRequest bc timeout"), 2u);
  EXPECT_EQ(log->Count("OfsPutRequest bc retry status:1"), 3u);
  EXPECT_EQ(log->Count("worker_channel busy no req"), 1u);
  EXPECT_LT(elapsed, milliseconds(2900));
  sim_->Stop();
  sim_.reset();
}

TEST_F(ChannelControlModeTest, RestartSendsTheZeroLimitFirst) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  StartSimulator("device pv rtu channel=1 slave=3\n");
  MakeSerialChannel({{3, "PV-PCS"}}, 60000);
  services_.mode = 8;
  LoggingManager::GetInstance()->ChangeActiveMode(8);
  // The channel takes its function mode as active mode when nobody named one.
  controller_->Start();
  EXPECT_EQ(controller_->GetActiveMode(), 8);
  controller_->RequestPvPcsRestart();
  ASSERT_TRUE(WaitForRecord(" 3:bc req=000600110001", kRecordWait));
  controller_->StopLoggingRequest();
  const std::vector<Block> blocks = ReadRecord(record_);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].text.find(" 3:bc req=000600100000"), std::string::npos) << blocks[0].text;
  EXPECT_NE(blocks[1].text.find(" 3:bc req=000600110001"), std::string::npos) << blocks[1].text;
  EXPECT_TRUE(log->ContainsText("pv-pcs restart(limit on) [0.0] request."));
  EXPECT_TRUE(log->ContainsText("pv-pcs restart(Restart) request."));
}

// A rate queued right behind a stop's recovery does not discard the restart: the battery would
// stay stopped while the control drives it.
TEST_F(ChannelControlModeTest, RestartIsNotDiscardedByALaterRate) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(true, 1);
  StartSimulator("device bat rtu channel=1 slave=4\n");
  MakeSerialChannel({{4, "Battery"}}, 60000);
  StartInMode(8);
  ASSERT_EQ(controller_->GetOfsBatteries(), std::vector<std::string>{"0104"});
  controller_->RequestBatteryRestart();
  controller_->RequestBatteryLimitOn({{"0104", 30.0}});
  // The battery's device value 30 (0x001e).
  ASSERT_TRUE(WaitForRecord(" 4:bc req=00060020001e", kRecordWait));
  controller_->StopLoggingRequest();
  const std::vector<Block> blocks = ReadRecord(record_);
  size_t restart = blocks.size();
  size_t rate = blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].text.find(" 4:bc req=000600210001") != std::string::npos) restart = i;
    if (blocks[i].text.find(" 4:bc req=00060020001e") != std::string::npos) rate = i;
  }
  ASSERT_LT(restart, blocks.size()) << "the restart was discarded";
  EXPECT_LT(restart, rate);
}

// Output control and fluctuation suppression trade places (function mode 12): a PV-PCS rate
// queued before fluctuation suppression let go is stale when it takes over again. The channel's
// lines name the modes.
TEST_F(ChannelControlModeTest, PvPcsRequestQueuedBeforeAModeChangeIsNotSentAfterIt) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice pv rtu channel=1 slave=3\n"
      "holding m 0 1 1\nholding pv 0 1 1\n");
  MakeSerialChannel({{1, ""}, {3, "PV-PCS"}}, 1000);
  services_.mode = 12;
  LoggingManager::GetInstance()->ChangeActiveMode(4);
  controller_->SetActiveMode(4);
  controller_->Start();
  ASSERT_TRUE(controller_->HasPvPcs());
  // Output control polls the whole channel once a second; nothing sends the PV-PCS queue.
  controller_->RequestPvPcsLimitOn(40.0);
  ASSERT_TRUE(log->ContainsText("pv-pcs limit on [40.000000] request."));
  // The modes trade places between two passes of the cycle thread, as they do in the daemon.
  ASSERT_TRUE(WaitForRecord("entries=2 1 req=0103", milliseconds(10000)));
  std::this_thread::sleep_for(milliseconds(300));
  controller_->ChangeStopLogging(8);
  controller_->ChangeStartLogging(8);
  // The ticks now monitor one device at a time. A PV-PCS request still queued would go out on
  // the first tick, before the first monitoring read.
  ASSERT_TRUE(WaitForRecord("entries=1 1 req=0103", milliseconds(10000)));
  controller_->StopLoggingRequest();
  controller_->StopLogging();
  EXPECT_EQ(CountBlocks(ReadRecord(record_), ":bc"), 0u);
  EXPECT_FALSE(log->ContainsText("pv-pcs send request."));
  for (const char* line :
       {"OC_OFS init:false", "ChangeStopLogging change mode:OFS", "ChangeStartLogging OFS",
        "active mode:OFS com type:1dev", "StopLoggingRequest mode:OFS"}) {
    EXPECT_TRUE(log->ContainsText(line)) << line;
  }
}

// A stop drops what the controls queued for the PV-PCS and the output-controlled PCS: a later
// send (the zero commands of the stop, or the following start) finds nothing of it.
TEST_F(ChannelControlModeTest, StopDropsTheQueuedPvPcsAndPcsRequests) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  struct StepControl {
    StepControl() { OutputControlManager::GetInstance()->SetStepControlForTest(true); }
    ~StepControl() { OutputControlManager::GetInstance()->SetStepControlForTest(false); }
  } stepControl;
  StartSimulator("device pv rtu channel=1 slave=3\nholding pv 0 1 1\n");
  MakeSerialChannel({{3, "PV-PCS"}}, 60000);
  services_.mode = 12;
  LoggingManager::GetInstance()->ChangeActiveMode(4);
  controller_->SetActiveMode(4);
  controller_->Start();
  ASSERT_TRUE(controller_->HasPvPcs());
  ASSERT_TRUE(controller_->HasOCtlPcs());
  controller_->RequestPvPcsLimitOn(40.0);
  controller_->RequestPcsLimitOn({{"0103", 40.0}});
  ASSERT_TRUE(log->ContainsText("pv-pcs limit on [40.000000] request."));
  ASSERT_TRUE(log->ContainsText("pcs limit on [0103:40.000000,] request."));
  controller_->StopLoggingRequest();
  EXPECT_TRUE(log->ContainsText("StopLoggingRequest mode:OC"));
  controller_->PvPcsSendRequest();
  controller_->PcsSendRequest();
  EXPECT_FALSE(log->ContainsText("<C1> pv-pcs send request."));
  EXPECT_FALSE(log->ContainsText("<C1> pcs send request."));
}

TEST_F(ChannelControlModeTest, BatteryModeTickSendsThePcsQueue) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  StartSimulator("device pv rtu channel=1 slave=3\ndevice m rtu channel=1 slave=5\n");
  MakeSerialChannel({{3, "PV-PCS"}, {5, ""}}, 60000);
  StartInMode(32);
  ASSERT_TRUE(controller_->HasOCtlPcs());
  // A rate per PCS: an addressed frame, answered by the PCS.
  controller_->RequestPcsLimitOn({{"0103", 40.0}});
  ASSERT_TRUE(WaitForRecord(" 3 req=030600100190", kRecordWait));
  controller_->StopLoggingRequest();
  // The zero command of a stop: "limit on" 0 to every PCS in one broadcast frame.
  ASSERT_TRUE(controller_->RequestPcsSet("limit on", 0));
  controller_->PcsSendRequest();
  const std::vector<Block> blocks = ReadRecord(record_);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].text.find(" st=00 rsp=030600100190"), std::string::npos) << blocks[0].text;
  EXPECT_NE(blocks[1].text.find(" 3:bc req=000600100000"), std::string::npos) << blocks[1].text;
  EXPECT_TRUE(log->ContainsText("pcs limit on [0103:40.000000,] request."));
  EXPECT_TRUE(log->ContainsText("has OCtl PCS"));
  EXPECT_FALSE(log->ContainsText("CommandPutRequest bc retry"));
}

// From the first start on, battery mode asks a PCS that misses a command twice more.
TEST_F(ChannelControlModeTest, BatteryModePutsAMissedPcsCommandThreeTimesFromTheFirstStart) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  StartSimulator("device pv rtu channel=1 slave=3\nfault pv mute\n");
  MakeSerialChannel({{3, "PV-PCS"}}, 60000);
  StartInMode(32);
  ASSERT_TRUE(controller_->HasOCtlPcs());
  controller_->RequestPcsLimitOn({{"0103", 40.0}});
  const auto end = steady_clock::now() + seconds(20);
  while (!log->ContainsText("CommandPutRequest put failed after") && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  controller_->StopLoggingRequest();
  controller_->StopLogging();
  EXPECT_EQ(log->Count("CommandPutRequest bc retry status:"), 3u);
  EXPECT_TRUE(log->ContainsText("CommandPutRequest put failed after 3 attempts"));
  sim_->Stop();
  sim_.reset();
  EXPECT_EQ(CountBlocks(ReadRecord(record_), " 3 req=030600100190"), 3u);
}

TEST_F(ChannelControlModeTest, StepControlChannelMonitorsOneDeviceAtATimeWithoutSpinning) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  OutputControlManager::GetInstance()->SetStepControlForTest(true);
  StartSimulator(
      "device m1 rtu channel=1 slave=1\ndevice m2 rtu channel=1 slave=2\n"
      "holding m1 0 1 1\nholding m2 0 1 1\n");
  MakeSerialChannel({{1, ""}, {2, ""}}, 200);
  const auto start = steady_clock::now();
  StartInMode(4);
  EXPECT_TRUE(test::LogTestRoot::WaitFor([&] {
    return ReadRecord(record_).size() >= 2 &&
           log->ContainsText("monitoring dev All Send. upd snd tick:");
  }));
  // A window of a few intervals at least, for the bound below.
  std::this_thread::sleep_until(start + milliseconds(700));
  controller_->StopLoggingRequest();
  controller_->StopLogging();
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  OutputControlManager::GetInstance()->SetStepControlForTest(false);
  EXPECT_TRUE(log->ContainsText("active mode:OC com type:1dev"));
  EXPECT_TRUE(controller_->IsOneDeviceCom());
  // One device per exchange, a sweep of both per reception interval: the idle passes wait.
  const std::vector<Block> blocks = ReadRecord(record_);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_LE(static_cast<long>(blocks.size()), 2 * (elapsed / 200 + 1) + 2);
  for (const Block& block : blocks) EXPECT_EQ(block.entries, 1) << block.text;
  EXPECT_TRUE(log->ContainsText("monitoring dev All Send. upd snd tick:"));
}

}  // namespace
}  // namespace velk
