// The self-consumption and output-control broadcast cycles against the communication-daemon
// simulator, and the stop frames that a channel stores in the board stand-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "angif_sim.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/CtifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "ctif_sim.h"
#include "devicedef/DeviceOperationFactory.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataGeneral.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SelfConsumptionPlant.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Supplies the mode that the code under test asks the daemon for. The value is atomic because a
// test sets it from its own thread while a channel's worker may be reading it.
class ModeServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return mode.load(); }
  std::atomic<int> mode{1};
};

// A Modbus RTU definition: a meter with one read, or a PCS with "limit on", "stop" and
// "Restart", with or without an "O-control" sequence.
std::string Definition(const std::string& name, bool pcs, bool oControl) {
  // Builds one operation that sends a single query. Query 1 is the read and is answered in the
  // layout of response 1; queries 2 and 3 are writes and are answered by the echo layout, response
  // 2. The extra attributes give the query's variables their values.
  auto operation = [](const std::string& mode, int id, int query, const char* extra) {
    return "<lggrdev:OperationInfo Mode=\"" + mode + "\" OperationId=\"" + std::to_string(id) +
           "\"><lggrdev:Query QueryId=\"" + std::to_string(query) + "\" " + extra +
           "/><lggrdev:Response><lggrdev:ResponseId>" + (query == 1 ? "1" : "2") +
           "</lggrdev:ResponseId><lggrdev:Normal><lggrdev:Condition Mode=\"TRUE\"/>"
           "</lggrdev:Normal></lggrdev:Response></lggrdev:OperationInfo>";
  };
  // Wraps the body in the fields that all three queries share, in the order of the bytes on the
  // wire. A query with one uint16 body field comes to 1 + 1 + 2 + 2 + 2 = 8 bytes, the length that
  // the stop frame tests expect from the boards.
  auto query = [](int id, const std::string& body) {
    return "<lggrdev:QueryInfo Name=\"q" + std::to_string(id) + "\" QueryId=\"" +
           std::to_string(id) +
           "\"><lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
           "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
           "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>" +
           body + "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:QueryInfo>";
  };
  std::string operations = operation("measure", 1, 1, "Function=\"3\" Address=\"0\" Number=\"2\"");
  if (pcs) {
    // Register 16 is 0x10, which the tests look for as "00060010" in the record or as the fourth
    // byte of a stored frame. No value is given for Limit here, because it follows from the output
    // rate.
    operations += operation("limit on", 3, 2, "Function=\"6\" Address=\"16\"");
    // Stop and Restart share query 3 and register 17 (0x11), and differ only in the value written,
    // 0 or 1.
    operations += operation("stop", 4, 3, "Function=\"6\" Address=\"17\" WriteData=\"0\"");
    operations += operation("Restart", 5, 3, "Function=\"6\" Address=\"17\" WriteData=\"1\"");
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"" +
         name + ".xml\" Version=\"1.0\"><lggrdev:Device><lggrdev:DeviceInfo><lggrdev:Type>" +
         (pcs ? "PCS" : "ElectricityMeter") +
         "</lggrdev:Type><lggrdev:Manufacturer>VelkTest</lggrdev:Manufacturer>"
         "<lggrdev:Model Version=\"1.0\">B1</lggrdev:Model><lggrdev:RS485Mode>ModbusRTU"
         "</lggrdev:RS485Mode></lggrdev:DeviceInfo><lggrdev:Operations>"
         "<lggrdev:OperationSequence Mode=\"Measure\" SequenceId=\"1\"><lggrdev:OperationId>1"
         "</lggrdev:OperationId></lggrdev:OperationSequence>" +
         (oControl ? "<lggrdev:OperationSequence Mode=\"O-control\" SequenceId=\"2\">"
                     "<lggrdev:OperationId>3</lggrdev:OperationId></lggrdev:OperationSequence>"
                   : "") +
         operations + "</lggrdev:Operations><lggrdev:Queries>" +
         query(1, "<lggrdev:VariableInfo Name=\"Number\" Type=\"uint16\"/>") +
         query(2,
               "<lggrdev:VariableInfo Name=\"Limit\" Type=\"uint16\" Value0=\"0\" "
               "Value100=\"1000\" ValueMin=\"0\"/>") +
         query(3, "<lggrdev:VariableInfo Name=\"WriteData\" Type=\"uint16\"/>") +
         "</lggrdev:Queries><lggrdev:Responses><lggrdev:ResponseInfo Name=\"read\" "
         "ResponseId=\"1\"><lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"ByteCount\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\"/>"
         "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:ResponseInfo>"
         "<lggrdev:ResponseInfo Name=\"echo\" ResponseId=\"2\">"
         "<lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>"
         "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\" Number=\"2\"/>"
         "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:ResponseInfo>"
         "</lggrdev:Responses><lggrdev:ErrorCheck>CRC</lggrdev:ErrorCheck></lggrdev:Device>"
         "</lggrdev:Devices>\n";
}

// Both PCS kinds have the same operations. They differ only in the "O-control" sequence, so a test
// can show what depends on that sequence alone.
enum class Kind { kMeter, kPcs, kPcsWithoutOControl };

// One device of a test channel. The address serves as both the device address and the Modbus
// address; the device id matters where settings refer to a device by it, as the purchase meter
// setting does with 11.
struct Dev {
  int address;
  Kind kind;
  int deviceId = 0;
};

// One line of the simulator's record, with its time of day taken out so that tests can measure the
// gap between two lines.
struct Block {
  std::string text;
  double seconds = 0.0;
};

// Seconds of the day of a record line ("...THH:MM:SS.ffffffZ ...").
double SecondsOf(const std::string& line) {
  // Works by fixed columns after the first 'T', so that letter has to be the one in the time
  // stamp. "T01:02:03.500000Z" gives 3600 + 120 + 3.5 = 3723.5. The seconds take nine characters
  // from t + 7, hence the check for t + 16; a shorter line, or one without a 'T', gives 0.
  const size_t t = line.find('T');
  if (t == std::string::npos || line.size() < t + 16) return 0.0;
  return std::stoi(line.substr(t + 1, 2)) * 3600.0 + std::stoi(line.substr(t + 4, 2)) * 60.0 +
         std::stod(line.substr(t + 7, 9));
}

// Reads the whole record again at each call, so the result is a snapshot of what the simulator has
// written so far. A record that does not exist yet gives an empty list, which lets callers poll
// for it.
std::vector<Block> ReadRecord(const std::string& path) {
  std::ifstream in(path);
  std::vector<Block> blocks;
  std::string line;
  while (std::getline(in, line)) blocks.push_back({line, SecondsOf(line)});
  return blocks;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t CountBlocks(const std::vector<Block>& blocks, const std::string& text) {
  return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), [&](const Block& b) {
    return b.text.find(text) != std::string::npos;
  }));
}

// Every month admits measurements, or none does.
std::string ValidTime(bool always) {
  if (always) return "";
  // Start and end are both hour 0 in all twelve months, so no month has an hour in which
  // measurements are admitted.
  std::string text = "<measurementValidTime>";
  for (int month = 1; month <= 12; ++month) {
    text += "<validTime month=\"" + std::to_string(month) +
            "\"><startTime>0</startTime><endTime>0</endTime></validTime>";
  }
  return text + "</measurementValidTime>";
}

// A log sink a test waits on: it wakes the waiter at each line, so a test that moves a manual
// clock waits for what the cycle does, never for time to pass.
class LineWaiter : public LogSink {
 public:
  int Threshold() const override { return kLogLevelV; }
  // Runs on whichever thread logs. The line is added under the lock, so a waiter that wakes up
  // finds it in the list.
  void Write(int /*level*/, const std::string& /*tag*/, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
    changed_.notify_all();
  }
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(text);
  }
  // True once `count` lines hold the text; the time-out only bounds a broken run.
  bool WaitFor(const std::string& text, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait, so lines logged earlier count too and none is
    // missed between two waits. The mutex is released while waiting, which lets Write add lines.
    // On a time-out the result is the condition's final value.
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return CountLocked(text) >= count; });
  }

 private:
  // The caller must already hold the mutex. It is not recursive, so WaitFor has to use this method
  // and not Count, which would lock it a second time.
  size_t CountLocked(const std::string& text) const {
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  // Mutable so that the const Count can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class BroadcastCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
    // WriteFile takes paths below the temporary root, while the directory comes back with the root
    // in front, so the root's length is cut off. With a root of "/tmp/x", "/tmp/x/etc/dev" becomes
    // "/etc/dev/".
    const std::string dir =
        FileUtil::GetInstance()->GetDeviceXmlDir().substr(root_.path().size()) + "/";
    root_.WriteFile(dir + "bc_meter.xml", Definition("bc_meter", false, false));
    root_.WriteFile(dir + "bc_pcs.xml", Definition("bc_pcs", true, true));
    root_.WriteFile(dir + "bc_pcs_plain.xml", Definition("bc_pcs_plain", true, false));
    ctif_sim_reset();
    angif_sim_reset();
  }
  void TearDown() override {
    // The channel goes first: its worker talks to the simulator and reads the services and
    // settings that the following lines take away.
    StopChannel();
    if (sim_) sim_->Stop();
    OutputControlManager::GetInstance()->SetStepControlForTest(false);
    SystemSettingXmlManager::GetInstance()->SetGeneral(nullptr);
    // Comes after the general settings are removed, so that the control does not carry this test's
    // self-consumption settings into the next.
    SelfConsumptionControl::GetInstance()->UdSCSetting();
    VaildTimeManager::GetInstance()->ResetForTest();
    // The installed services are a member of this fixture and are destroyed with it, so the
    // pointer must be withdrawn before then.
    DaemonServices::Install(nullptr);
    LoggingManager::GetInstance()->ChangeActiveMode(0);
    ctif_sim_reset();
    angif_sim_reset();
    test::CloseAllLogs();
  }

  // Can be called more than once: without a controller it does nothing, so a test may stop its
  // channel early and TearDown still works. The request comes before the stop, and the controller
  // is destroyed last.
  void StopChannel() {
    if (!controller_) return;
    controller_->StopLoggingRequest();
    controller_->StopLogging();
    controller_.reset();
  }

  // General settings with the given self-consumption block and measurement valid time.
  void UseGeneral(const std::string& selfConsumption, bool alwaysValid = true) {
    // The settings have to be installed first, since the valid times are then loaded from the
    // installed object and the self-consumption control is refreshed after that.
    test::InstallSelfConsumptionPlant(selfConsumption + ValidTime(alwaysValid));
    VaildTimeManager::GetInstance()->Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
    SelfConsumptionControl::GetInstance()->UdSCSetting();
  }

  void WriteLoggerSetting(const std::string& body) {
    root_.WriteFile("/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>" + body +
                        "</LoggerSetting>\n");
    // The manager is a singleton that may still hold an earlier test's settings, so it has to read
    // the new file before anything asks it for a value.
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    // The path is prepared again after the reload, so the simulator must be started after this
    // call to listen on the path held here.
    socket_ = test::PrepareComSocketPath();
  }

  void StartSimulator(const std::string& scenario) {
    root_.WriteFile("/scenario.scn", scenario);
    // The simulator writes its record to the file that ReadRecord and WaitFor read. That file is
    // how a test sees the frames that went out.
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, root_.path() + "/scenario.scn",
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  void MakeChannel(int channel, const std::vector<Dev>& devs, int intervalMs) {
    LoggingInfoChannel::DeviceList devices;
    for (const Dev& dev : devs) {
      auto info = std::make_shared<LoggingInfoDevice>();
      info->address_ = dev.address;
      info->modbus_address_ = dev.address;
      info->channel_number_ = channel;
      info->device_id_ = dev.deviceId;
      char key[8];
      // Two digits each for channel and address: channel 1 with address 3 gives "0103". The buffer
      // holds these four digits and the terminator with room to spare.
      std::snprintf(key, sizeof key, "%02d%02d", channel, dev.address);
      info->device_key_ = key;
      // The name is the kind and the address, such as "pcs5". The tests look for it in log texts
      // like "[5:pcs5]".
      info->device_name_ =
          (dev.kind == Kind::kMeter ? "meter" : "pcs") + std::to_string(dev.address);
      info->error_waiting_time_ = 60000;
      info->data_bits_ = 3;
      info->com_enabled_ = true;
      // Names the definition files that SetUp wrote, without their ".xml" ending.
      info->device_setting_file_ = dev.kind == Kind::kMeter ? "bc_meter"
                                   : dev.kind == Kind::kPcs ? "bc_pcs"
                                                            : "bc_pcs_plain";
      info->device_operation_ = DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
          info->device_key_, info->device_setting_file_, true);
      devices.push_back(info);
    }
    controller_ = std::make_unique<RS485ChannelController>(
        std::make_unique<LoggingInfoChannel>(channel, 3, intervalMs, "", devices));
    controller_->SetChannelState(std::make_unique<RS485ChannelStateLogging>());
  }

  // The mode is set in the services, the manager and the controller before the start, so the
  // worker's first pass already runs in it.
  void StartChannel(int mode) {
    services_.mode = mode;
    LoggingManager::GetInstance()->ChangeActiveMode(mode);
    controller_->SetActiveMode(mode);
    controller_->Start();
  }

  // The worker's first pass sets the control mode up: the one-device mode first, the broadcast
  // interval (never 0 in that mode) last.
  bool WaitOneDevice() {
    auto ready = [this] {
      return controller_->IsOneDeviceCom() && controller_->GetBroadcastIntervalMs() != 0;
    };
    const auto end = steady_clock::now() + milliseconds(5000);
    while (!ready() && steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    // Asks once more after the loop, so a channel that became ready during the final sleep still
    // counts.
    return ready();
  }

  // Waits in real time for a total over the whole record, so frames sent before the call count as
  // well. It polls the file because the simulator is another process and cannot wake the test.
  bool WaitFor(const std::string& text, size_t count, milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
      if (CountBlocks(ReadRecord(record_), text) >= count) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  ModeServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  // Declared last so that it is destroyed first, before the simulator, the temporary root and the
  // services that the channel uses.
  std::unique_ptr<RS485ChannelController> controller_;
};

// Digital control that sends the output rate over the bus. The stop frame tests use the same
// enabled value without the broadcast element.
const char kDigitalBroadcast[] =
    "<selfConsumptionControl enabled=\"1\"><broadcast>1</broadcast></selfConsumptionControl>";

TEST_F(BroadcastCycleTest, DigitalRateChangeBroadcastsOnceAndUnchangedRateEveryFifthSweep) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  UseGeneral(kDigitalBroadcast);
  SelfConsumptionControl* sc = SelfConsumptionControl::GetInstance();
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice p rtu channel=1 slave=3\n"
      "holding m 0 1 1\n");
  MakeChannel(1, {{1, Kind::kMeter}, {3, Kind::kPcs}}, 100);
  StartChannel(1);
  ASSERT_TRUE(WaitOneDevice());
  ASSERT_TRUE(controller_->HasOCtlPcs());
  // The first pass sends the zero rate of the start.
  ASSERT_TRUE(WaitFor(" 3:bc req=000600100000", 1, milliseconds(3000)));
  // The limit runs from 0 to 1000, so 40 percent is 400, or 0x0190. That makes the frame 00 06
  // 0010 0190: slave 0, write single register, register 16.
  sc->SetOutputRate(40.0F);
  // Once right after the change, once more after five sweeps.
  ASSERT_TRUE(WaitFor(" 3:bc req=000600100190", 2, milliseconds(5000)));
  controller_->StopLoggingRequest();
  // A pass may still be under way after the stop request. The pause lets it finish, so that its
  // frames are in the record before it is read.
  std::this_thread::sleep_for(milliseconds(100));
  const std::vector<Block> blocks = ReadRecord(record_);
  std::vector<size_t> at;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The text ends before the value, so it matches a broadcast of any rate. The first hit is the
    // zero rate of the start, the second the change to 40 and the third its repetition.
    if (blocks[i].text.find(":bc req=00060010") != std::string::npos) at.push_back(i);
  }
  ASSERT_GE(at.size(), 3u);
  // Every broadcast is one slave-0 frame alone in its block.
  for (size_t i : at) EXPECT_NE(blocks[i].text.find("entries=1"), std::string::npos);
  EXPECT_NE(blocks[at[1]].text.find("req=000600100190"), std::string::npos) << blocks[at[1]].text;
  // Between the change's broadcast and the repeated one: five sweeps, the meter once each.
  size_t meterPolls = 0;
  // Each sweep reads the meter once, so the meter's polls between the two broadcasts count the
  // sweeps.
  for (size_t i = at[1] + 1; i < at[2]; ++i) {
    if (blocks[i].text.find(" 1 req=0103") != std::string::npos) ++meterPolls;
  }
  EXPECT_EQ(meterPolls, 5u);
  EXPECT_GE(log->Count("monitoring dev All Send"), 5u);
  EXPECT_FLOAT_EQ(controller_->GetLastBroadcastRate(), 40.0F);

  // Logging stops: the zero rate goes out at once, in one frame.
  const size_t before = CountBlocks(ReadRecord(record_), ":bc req=");
  sc->SetOutputZeroRate();
  // The record is read right after this call with no wait, so the frame has to be sent and
  // recorded before the call returns.
  controller_->SendOutputRateNow();
  const std::vector<Block> after = ReadRecord(record_);
  EXPECT_EQ(CountBlocks(after, ":bc req="), before + 1);
  EXPECT_NE(after.back().text.find(" 3:bc req=000600100000"), std::string::npos)
      << after.back().text;
  double rate = -1.0;
  ASSERT_TRUE(controller_->GetPcsOutputRate(rate));
  EXPECT_DOUBLE_EQ(rate, 0.0);
}

// Device 11 at slave 1 is the purchase meter with its own 0.5 s interval, while slave 2 is an
// ordinary meter read in the sweep each 1500 ms. The different periods let the record show which
// of the two timers caused a poll.
TEST_F(BroadcastCycleTest, PurchaseMeterIsPolledOnItsOwnIntervalNeverInTheSweep) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  UseGeneral(
      "<selfConsumptionControl enabled=\"1\"><broadcast>1</broadcast>"
      "<purchaseMeter>11</purchaseMeter><purchaseMeterInterval>0.5</purchaseMeterInterval>"
      "</selfConsumptionControl>");
  ASSERT_EQ(SelfConsumptionControl::GetInstance()->GetPurchaseMeterDeviceId(),
            std::vector<int>{11});
  StartSimulator(
      "device pm rtu channel=1 slave=1\ndevice m rtu channel=1 slave=2\n"
      "device p rtu channel=1 slave=3\nholding pm 0 1 1\nholding m 0 1 1\n");
  MakeChannel(1, {{1, Kind::kMeter, 11}, {2, Kind::kMeter}, {3, Kind::kPcs}}, 1500);
  const auto start = steady_clock::now();
  StartChannel(1);
  ASSERT_TRUE(controller_->HasPurchaseMeter());
  // A window of a few sweeps at least, and four polls of the purchase meter.
  std::this_thread::sleep_until(start + milliseconds(2800));
  EXPECT_TRUE(WaitFor(" 1 req=0103", 4, milliseconds(30000)));
  controller_->StopLoggingRequest();
  // Taken after the stop request, so it covers the whole time in which sweeps could start. The
  // limit on their number below is worked out from it, which keeps the test valid on a slow
  // machine.
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  std::this_thread::sleep_for(milliseconds(100));
  const std::vector<Block> blocks = ReadRecord(record_);
  std::vector<double> polls;
  for (const Block& block : blocks) {
    // Uses the simulator's own time stamps, because the moment at which the test notices a line in
    // the file is later and less exact.
    if (block.text.find(" 1 req=0103") != std::string::npos) polls.push_back(block.seconds);
  }
  // Every 500 ms (the reception interval is longer), and never as part of a sweep.
  EXPECT_GE(polls.size(), 4u);
  // A gap of 0.45 s allows 50 ms of scatter below the 500 ms interval. An additional poll from a
  // sweep would fall between two regular ones and show up as a shorter gap.
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i] - polls[i - 1], 0.45) << i;
  EXPECT_GE(CountBlocks(blocks, " 2 req=0203"), 1u);
  // One sweep per reception interval (3 in the 2.8 s the window takes when the machine is idle).
  EXPECT_LE(static_cast<long>(CountBlocks(blocks, " 2 req=0203")), elapsed / 1500 + 2);
  EXPECT_TRUE(log->ContainsText("purchase meter monitoring dev[0]"));
}

TEST_F(BroadcastCycleTest, BroadcastThatFindsNoPcsIdlesBetweenPasses) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  // Outside the measurement valid time no PCS with an "O-control" sequence takes a frame.
  UseGeneral(kDigitalBroadcast, false);
  StartSimulator("device p rtu channel=1 slave=3\n");
  MakeChannel(1, {{3, Kind::kPcs}}, 100);
  StartChannel(1);
  // The first pass keeps the rate it could not send; a new rate is then retried each pass.
  std::this_thread::sleep_for(milliseconds(100));
  SelfConsumptionControl::GetInstance()->SetOutputRate(50.0F);
  std::this_thread::sleep_for(milliseconds(100));
  // Passes made before this point are subtracted, so the count covers just the sampling loop
  // below.
  const size_t start = log->Count("ControlBroadcast2 tick:");
  // Between its passes the worker waits the idle interval.
  int idle = 0;
  for (int i = 0; i < 50; ++i) {
    // Fifty samples 10 ms apart take at least 500 ms. A worker that spun without waiting would
    // show a sleep interval of 0 in many of them, so at least 40 must be positive.
    if (controller_->GetSleepInterval() > 0) ++idle;
    std::this_thread::sleep_for(milliseconds(10));
  }
  const size_t passes = log->Count("ControlBroadcast2 tick:") - start;
  controller_->StopLoggingRequest();
  EXPECT_GE(idle, 40);
  // About one pass per 10 ms idle wait, never a spinning worker.
  EXPECT_GE(passes, 5u);
  // 500 ms at 10 ms a pass is about 50 passes. The range of 5 to 70 leaves room for a slow machine
  // but not for a spinning worker, which would make far more.
  EXPECT_LE(passes, 70u);
  EXPECT_EQ(CountBlocks(ReadRecord(record_), ":bc"), 0u);
  // The rate counts as broadcast only once a frame has gone out. If 50 were kept here, it would
  // look unchanged and would not be retried at each pass.
  EXPECT_NE(controller_->GetLastBroadcastRate(), 50.0F);
}

// With a 1000 ms slot and a meter that answers 2600 ms late, the worker comes back after several
// slots have gone by. The slot must then jump ahead in whole intervals, with one pass for the jump
// and none for the slots skipped.
TEST_F(BroadcastCycleTest, LateStepPassMovesTheSlotToTheGridOnce) {
  ScopedLogCapture log;
  WriteLoggerSetting("<StepControlSendInterval>1</StepControlSendInterval>");
  OutputControlManager::GetInstance()->SetStepControlForTest(true);
  UseGeneral("");
  // The meter answers late: the pass after it comes several slots late.
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice p rtu channel=1 slave=3\n"
      "holding m 0 1 1\nfault m delay ms=2600\n");
  MakeChannel(1, {{1, Kind::kMeter}, {3, Kind::kPcs}}, 100);
  StartChannel(4);
  ASSERT_TRUE(WaitOneDevice());
  ASSERT_TRUE(controller_->HasOCtlPcs());
  ASSERT_EQ(controller_->GetBroadcastIntervalMs(), 1000);
  const auto end = steady_clock::now() + milliseconds(4500);
  int64_t first = 0;
  std::set<int64_t> slots;
  while (steady_clock::now() < end) {
    // Sampled each 2 ms, far more often than the slot moves, so each value is caught. 0 means that
    // the slot is not set yet.
    const int64_t slot = controller_->GetBroadcastMs();
    if (slot != 0) {
      if (first == 0) first = slot;
      slots.insert(slot);
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  controller_->StopLoggingRequest();
  // A pass under way may still have moved the slot.
  std::this_thread::sleep_for(milliseconds(100));
  // A move made after the sampling ended is already in the log, so it has to be in the set too or
  // the final comparison would be one short.
  slots.insert(controller_->GetBroadcastMs());
  ASSERT_NE(first, 0);
  int64_t largestStep = 0;
  int64_t previous = first;
  // The set is sorted and the slot moves forward in time, so neighbouring values are one move
  // apart.
  for (int64_t slot : slots) {
    // Whole intervals from the first slot.
    EXPECT_EQ((slot - first) % 1000, 0) << slot - first;
    largestStep = std::max(largestStep, slot - previous);
    previous = slot;
  }
  // A delay of 2600 ms spans at least two whole slots of 1000 ms, so one move has to be 2000 ms or
  // more.
  EXPECT_GE(largestStep, 2000);
  // One slot pass per move, however late.
  EXPECT_EQ(log->Count("StartDeviceCommunicationForOutputControlStep 1 tick:"), slots.size() - 1);
}

TEST_F(BroadcastCycleTest, AnalogBroadcastWaitsForItsIntervalAndHoldsTheFrameInTheAnalogBoard) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  UseGeneral("<selfConsumptionControl enabled=\"2\"/>");
  // Has to come after UseGeneral and before the channel starts, so that the worker finds the
  // control with its settings. The object belongs to SelfConsumptionControl, and the test has it
  // deleted at the end.
  SelfConsumptionAnalogControl* analog =
      SelfConsumptionControl::GetInstance()->CreateAnalogControl();
  // An arbitrary value that must come back unchanged as the analog board's trigger.
  analog->SetUprAnalogThreshold(1234);
  analog->SetBroadcastSettings(true, 600);
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice p rtu channel=1 slave=3\n"
      "holding m 0 1 1\n");
  MakeChannel(1, {{1, Kind::kMeter}, {3, Kind::kPcs}}, 100);
  // Taken before the channel starts. The real start and the sighting of the frame both come later,
  // so a slow machine can only lengthen the measured time and the lower limit of 600 ms still
  // holds.
  const auto start = steady_clock::now();
  StartChannel(2);
  ASSERT_TRUE(WaitOneDevice());
  EXPECT_EQ(controller_->GetBroadcastIntervalMs(), 600);
  ASSERT_TRUE(WaitFor(" 3:bc req=00060010", 1, milliseconds(3000)));
  // The first broadcast comes one interval after the set-up, not at once.
  EXPECT_GE(steady_clock::now() - start, milliseconds(600));
  // The cycle logs the broadcast once its put has been answered, after the simulator saw it.
  const auto deadline = steady_clock::now() + milliseconds(3000);
  while (!log->ContainsText("ana bc ") && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  controller_->StopLoggingRequest();
  uint8_t frame[256];
  // The held frame is the stop command: 8 bytes, slave 0 and register 0x11, and not the limit
  // register that the broadcast itself writes.
  ASSERT_EQ(angif_sim_get_unicast(1, 1, frame, sizeof frame), 8);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[3], 0x11);
  int32_t trigger = 0;
  ASSERT_EQ(angif_sim_get_trigger(&trigger), 1);
  EXPECT_EQ(trigger, 1234);
  // In analog control the digital board must be left alone, so no frame may have been offered to
  // it.
  EXPECT_EQ(ctif_sim_call_count("ctif_485_set_unicast"), 0);
  EXPECT_TRUE(log->ContainsText("ana bc "));
  SelfConsumptionControl::GetInstance()->DeleteAnalogControl();
}

// The broadcast and monitoring intervals run on the installed clock: with the clock still,
// nothing falls due however many passes the worker makes; each move makes exactly what is due.
TEST_F(BroadcastCycleTest, ManualClockDrivesTheBroadcastAndMonitoringIntervals) {
  // Time is given in microseconds and stands still until the test moves it.
  auto clock = std::make_shared<ManualClock>(1780315200LL * 1000000);
  ScopedClock installed(clock);
  auto lines = std::make_shared<LineWaiter>();
  // Added before the channel starts, so the set-up line awaited below cannot be missed.
  LoggerLog::AddSink(lines);
  WriteLoggerSetting("");
  UseGeneral("<selfConsumptionControl enabled=\"2\"/>");
  SelfConsumptionAnalogControl* analog =
      SelfConsumptionControl::GetInstance()->CreateAnalogControl();
  analog->SetBroadcastSettings(true, 50000);
  StartSimulator(
      "device m rtu channel=1 slave=1\ndevice p rtu channel=1 slave=3\n"
      "holding m 0 1 1\n");
  // Monitoring every 30 s, the broadcast every 50 s, longer than any wait below: only the clock
  // brings them. The monitoring keeps out of the broadcast's last 200 ms.
  MakeChannel(1, {{1, Kind::kMeter}, {3, Kind::kPcs}}, 30000);
  StartChannel(2);
  // This line shows that the worker has set its intervals up. If the clock moved before that, the
  // intervals would start from the later time and nothing would fall due at the moments below.
  ASSERT_TRUE(lines->WaitFor("prohibited_time_:200", 1));
  ASSERT_TRUE(controller_->HasOCtlPcs());
  EXPECT_EQ(controller_->GetBroadcastIntervalMs(), 50000);
  // 30.001 s: one sweep over both devices, no broadcast.
  clock->AdvanceMillis(30001);
  ASSERT_TRUE(lines->WaitFor("monitoring dev All Send", 1));
  EXPECT_EQ(lines->Count("ana bc "), 0u);
  // 50.001 s: the broadcast; the following sweep is not due before 60.001 s.
  clock->AdvanceMillis(20000);
  ASSERT_TRUE(lines->WaitFor("ana bc ", 1));
  EXPECT_EQ(lines->Count("monitoring dev All Send"), 1u);
  // The total is now 60002 ms: past the second sweep, but far from a second broadcast.
  clock->AdvanceMillis(10001);
  ASSERT_TRUE(lines->WaitFor("monitoring dev All Send", 2));
  // The worker has to be stopped before the final counts, since they are exact and a further pass
  // could still log or send.
  StopChannel();
  LoggerLog::RemoveSink(lines);
  EXPECT_EQ(lines->Count("ana bc "), 1u);
  EXPECT_EQ(lines->Count("monitoring dev All Send"), 2u);
  const std::vector<Block> blocks = ReadRecord(record_);
  EXPECT_EQ(CountBlocks(blocks, " 3:bc req=00060010"), 1u);
  EXPECT_EQ(CountBlocks(blocks, " 1 req=0103"), 2u);
  SelfConsumptionControl::GetInstance()->DeleteAnalogControl();
}

TEST_F(BroadcastCycleTest, BoardRefusingTheFrameIsLoggedAndPollingGoesOn) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  UseGeneral("<selfConsumptionControl enabled=\"1\"/>");
  ctif_sim_force_result("ctif_485_set_unicast", -5);
  StartSimulator("device p5 rtu channel=1 slave=5\ndevice p9 rtu channel=1 slave=9\n");
  // Listed in falling order, so that trying them by slave address differs from trying them as
  // given.
  MakeChannel(1, {{9, Kind::kPcs}, {5, Kind::kPcs}}, 100);
  StartChannel(1);
  // Both PCS were tried in slave order, neither stored.
  EXPECT_EQ(log->Count("SetFpgaCommand NG."), 2u);
  EXPECT_TRUE(log->ContainsText("FPGA set device:[5:pcs5]"));
  EXPECT_TRUE(log->ContainsText("FPGA set device:[9:pcs9]"));
  EXPECT_FALSE(log->ContainsText("SetupFpgaCommand Success"));
  // The channel polls all the same.
  EXPECT_TRUE(WaitFor(" 9 req=0903", 2, milliseconds(3000)));
}

// ---- Stop frames held by the board ----

struct FpgaCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in the suite.
  const char* name;
  // Selects the held operation: 0 holds the stop frame (register 0x11), 1 the limit frame
  // (register 0x10).
  int uprBehavior;
  int contact;
  uint8_t registerLow;  // 0x11 "Stop", 0x10 "Limit On"
  // The bit expected for the contact. It does not follow the contact number all the way: contacts
  // 1, 2 and 3 give 1, 2 and 4, but contact 5 gives 8.
  uint32_t trigger;
};

class FpgaTest : public BroadcastCycleTest, public ::testing::WithParamInterface<FpgaCase> {};

TEST_P(FpgaTest, FirstPcsBySlaveAddressIsStoredOnItsPort) {
  const FpgaCase& c = GetParam();
  ScopedLogCapture log;
  WriteLoggerSetting("<UPRInputContactNumber>" + std::to_string(c.contact) +
                     "</UPRInputContactNumber>");
  // The wrapper is a singleton and has to read the contact number again after the logger setting
  // has been written.
  CtifWrapper::GetInstance()->ReloadForTest();
  UseGeneral("<selfConsumptionControl enabled=\"1\"><uprControlBehavior>" +
             std::to_string(c.uprBehavior) + "</uprControlBehavior></selfConsumptionControl>");
  MakeChannel(1, {{5, Kind::kPcs}, {2, Kind::kPcsWithoutOControl}, {9, Kind::kPcs}}, 60000);
  StartChannel(1);
  controller_->StopLoggingRequest();
  EXPECT_TRUE(
      log->ContainsText("address sort result:[5:pcs5][2:pcs2][9:pcs9]->"
                        "[2:pcs2][5:pcs5][9:pcs9]"));
  EXPECT_EQ(log->Count("FPGA set device:"), 2u);
  const auto lines = log->Lines();
  // The length of the list stands for "not found". The two comparisons below therefore prove both
  // that each line exists and that device 2 was tried before device 5.
  size_t two = lines.size();
  size_t five = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message.find("FPGA set device:[2:pcs2]") != std::string::npos) two = i;
    if (lines[i].message.find("FPGA set device:[5:pcs5]") != std::string::npos) five = i;
  }
  EXPECT_LT(two, five);
  EXPECT_LT(five, lines.size());
  // The search ends with device 5, so device 9 must not be tried at all.
  EXPECT_FALSE(log->ContainsText("FPGA set device:[9:"));
  uint8_t frame[CTIF_SIM_MAX_FRAME];
  // One stored command fills five slots of the channel's port, and each has to hold the same
  // frame.
  for (int slot = 1; slot <= 5; ++slot) {
    SCOPED_TRACE(slot);
    const int length = ctif_sim_get_unicast(1, slot, frame, sizeof frame);
    // Slave 0, write single register, the held operation's register; no count in front.
    ASSERT_EQ(length, 8);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 6);
    EXPECT_EQ(frame[3], c.registerLow);
  }
  uint32_t mask = 0;
  ASSERT_EQ(ctif_sim_get_trigger(&mask), 1);
  EXPECT_EQ(mask, c.trigger);
  EXPECT_EQ(angif_sim_call_count("angif_485_set_unicast"), 0);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, FpgaTest,
                         ::testing::Values(FpgaCase{"StopContact1", 0, 1, 0x11, 1},
                                           FpgaCase{"StopContact2", 0, 2, 0x11, 2},
                                           FpgaCase{"LimitOnContact3", 1, 3, 0x10, 4},
                                           FpgaCase{"LimitOnContact5", 1, 5, 0x10, 8}),
                         [](const ::testing::TestParamInfo<FpgaCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(BroadcastCycleTest, ClearingTouchesOnlyTheChannelsOwnPortUntilStop) {
  ScopedLogCapture log;
  WriteLoggerSetting("");
  // Another channel's frame on port 2.
  const uint8_t other[] = {0, 6, 0, 0x11, 0, 0, 0x12, 0x34};
  // This one call makes five calls to the board, one for each slot, which is the count expected
  // further down.
  ASSERT_TRUE(CtifWrapper::GetInstance()->SetFpgaCommand(2, other, sizeof other));
  uint8_t frame[CTIF_SIM_MAX_FRAME];
  {
    SCOPED_TRACE("battery mode control, battery mode not 2");
    UseGeneral("<selfConsumptionControl enabled=\"1\"/>");
    MakeChannel(1, {{5, Kind::kPcs}}, 60000);
    StartChannel(32);
    controller_->StopLoggingRequest();
    // Still five, so starting channel 1 in this mode has stored nothing of its own.
    EXPECT_EQ(ctif_sim_call_count("ctif_485_set_unicast"), 5);  // the other channel's only
    EXPECT_EQ(ctif_sim_get_unicast(1, 1, frame, sizeof frame), 0);
    EXPECT_EQ(ctif_sim_get_unicast(2, 1, frame, sizeof frame), 8);
    // Destroys the controller without StopLogging, because that clears all ports and the frame on
    // port 2 is needed in the next block.
    controller_.reset();
  }
  {
    SCOPED_TRACE("leaving the valid time");
    // The short interval brings the next passes soon, and it is in one of them that the channel
    // notices the end of the valid time.
    MakeChannel(1, {{5, Kind::kPcs}}, 100);
    StartChannel(1);
    ASSERT_EQ(ctif_sim_get_unicast(1, 1, frame, sizeof frame), 8);
    // No hour of any month admits measurements any more.
    auto general =
        XmlDataGeneral::Parse(*test::Tree("<general>" + ValidTime(false) + "</general>"));
    VaildTimeManager::GetInstance()->Reload(general.get());
    const auto end = steady_clock::now() + milliseconds(3000);
    // The worker clears the port on its own thread, so the test polls until slot 1 is empty or 3 s
    // have passed.
    while (steady_clock::now() < end && ctif_sim_get_unicast(1, 1, frame, sizeof frame) != 0) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(ctif_sim_get_unicast(1, 1, frame, sizeof frame), 0);
    EXPECT_EQ(ctif_sim_get_unicast(2, 1, frame, sizeof frame), 8);
    // Leaving the valid time must clear port 1 by itself. The command that resets all ports would
    // also have removed the other channel's frame.
    EXPECT_EQ(ctif_sim_call_count("ctif_485_all_reset_stop_cmd"), 0);
  }
  // Stopping logging clears every port.
  StopChannel();
  EXPECT_GE(ctif_sim_call_count("ctif_485_all_reset_stop_cmd"), 1);
  // The other channel's frame is gone as well, which shows that the stop reaches beyond the
  // channel's own port.
  EXPECT_EQ(ctif_sim_get_unicast(2, 1, frame, sizeof frame), 0);
}

}  // namespace
}  // namespace velk
