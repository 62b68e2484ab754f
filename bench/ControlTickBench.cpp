// One serial channel of 31 Modbus RTU devices in fluctuation-suppression mode, its 100 ms ticks
// running against the communication-daemon simulator (no bus timing): the irradiation and
// combined meters on the fixed cycle, a PV-PCS limit queued before every tick, the other devices
// monitored one per tick.
// us_per_tick: CPU time of this process per 100 ms tick; tick_share_pct: that time as a share of
// the tick.
//
// BM_BatteryModeControlTick/<mode>: the battery mode control's tick in one battery mode (the
// argument), with 10 registered batteries and 20 PV-PCS, while two threads deliver 1000 measured
// values a second; its sends go through the real LoggingManager (no channel running). In FCR and
// SCA the tick drives the frequency reserve and the analog self-consumption control. cpu_us:
// thread CPU per tick; over_100ms: "100ms over" lines the tick logged.

// BM_FrequencyContainmentReserveControlTick: the frequency reserve's ticks as battery mode
// control drives them, back to back, each tenth running the 1 s step for 10 batteries through
// the daemon's channel door. us_per_tick: CPU time per tick; over_100ms: "100ms over" lines.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Timer.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AngifWrapper.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/ControlValueSink.h"
#include "devicedef/DeviceOperationFactory.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LayerSeams.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"

#ifdef VELK_BOARD_SIM
#include "ctif_sim.h"
#endif

namespace {

constexpr int kDevices = 31;
constexpr int kTickMs = 100;

class OfsServices : public velk::DaemonServices {
 public:
  int GetFuncMode() const override { return 8; }
};

using velk::bench::SimulatorPath;
using velk::bench::SourceDir;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The polled-meter definition with an OFS type and, for the PV-PCS, a "limit on" write.
std::string TypedDefinition(const std::string& base, const std::string& ofsType) {
  std::string text = base;
  const std::string mode = "</lggrdev:RS485Mode>";
  text.insert(text.find(mode) + mode.size(), "<lggrdev:OutputFluctuationSuppressionType>" +
                                                 ofsType +
                                                 "</lggrdev:OutputFluctuationSuppressionType>");
  if (ofsType == "PV-PCS") {
    const std::string end = "</lggrdev:Operations>";
    text.insert(text.find(end),
                "<lggrdev:OperationInfo Mode=\"limit on\" OperationId=\"9\">"
                "<lggrdev:Query QueryId=\"2\" Function=\"6\" Address=\"0x0010\" WriteData=\"0\"/>"
                "</lggrdev:OperationInfo>");
  }
  return text;
}

// A temporary root with the definitions and the simulator on its daemon socket.
class Plant {
 public:
  Plant() {
    char pattern[] = "/tmp/velk-ctltickbench.XXXXXX";
    root_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    ::setenv("VELK_ROOT", root_.c_str(), 1);
    velk::RootPath::Reload();
    velk::LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    velk::OutputFluctuationSuppressionControl::GetInstance()->ReadLoggerSetting();
    const std::string xmlDir = velk::FileUtil::GetInstance()->GetDeviceXmlDir();
    std::filesystem::create_directories(xmlDir);
    const std::string base = ReadFile(SourceDir() + "/tests/fixtures/devicexml/poll_rtu.xml");
    for (const char* type : {"Irr-Meter", "CO-Meter", "PV-PCS", "Grid-Meter"}) {
      std::ofstream(xmlDir + "/bench_" + type + ".xml") << TypedDefinition(base, type);
    }
    const std::string scenario = root_ + "/ofs.scn";
    {
      std::ofstream out(scenario);
      for (int address = 1; address <= kDevices; ++address) {
        out << "device d" << address << " rtu channel=1 slave=" << address << "\n";
        out << "holding d" << address << " 0 1 0 " << address * 10 << "\n";
      }
    }
    const std::string socket = velk::RS485AccessRequest::GetSocketPath();
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    const std::string sim = SimulatorPath();
    simulator_ = std::make_unique<velk::bench::SimulatorChild>(sim, socket, scenario);
  }
  ~Plant() {
    simulator_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool ready() const { return simulator_ && simulator_->ready(); }

 private:
  std::string root_;
  std::unique_ptr<velk::bench::SimulatorChild> simulator_;
};

std::unique_ptr<velk::RS485ChannelController> MakeChannel() {
  velk::LoggingInfoChannel::DeviceList devices;
  for (int address = 1; address <= kDevices; ++address) {
    auto info = std::make_shared<velk::LoggingInfoDevice>();
    info->address_ = address;
    info->modbus_address_ = address;
    info->channel_number_ = 1;
    char key[8];
    std::snprintf(key, sizeof key, "01%02d", address);
    info->device_key_ = key;
    info->error_waiting_time_ = 60000;
    info->data_bits_ = 3;
    info->parity_ = 0;
    info->com_enabled_ = true;
    const char* type = address == 1   ? "Irr-Meter"
                       : address == 2 ? "CO-Meter"
                       : address == 3 ? "PV-PCS"
                                      : "Grid-Meter";
    info->device_operation_ = velk::DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
        info->device_key_, std::string("bench_") + type, true);
    devices.push_back(info);
  }
  // Reception interval of one tick: a monitoring step is due on every tick.
  auto controller = std::make_unique<velk::RS485ChannelController>(
      std::make_unique<velk::LoggingInfoChannel>(1, 3, kTickMs, "", devices));
  controller->SetChannelState(std::make_unique<velk::RS485ChannelStateLogging>());
  return controller;
}

void BM_FrequencyContainmentReserveControlTick(benchmark::State& state) {
  velk::InstallLayerSeams();
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = velk::XmlNode::ParseString(
      parser,
      "<logger serial=\"SN-1\"><general><frequencyContainmentReserve enabled=\"1\">"
      "<frequencyContainmentReserveMeter>3</frequencyContainmentReserveMeter>"
      "<frequencyContainmentReserveMeasuringPowerMeter>5"
      "</frequencyContainmentReserveMeasuringPowerMeter>"
      "</frequencyContainmentReserve></general></logger>");
  if (!velk::SystemSettingXmlManager::GetInstance()->LoadFromString(
          std::make_unique<velk::XmlNode>(nullptr, document->documentElement())) ||
      !velk::AngifWrapper::GetInstance()->StartGetAnalogValues()) {
    state.SkipWithError("no settings or no analog input");
    return;
  }
  // The warnings are what is counted; V and D lines stay off, as on the board.
  velk::ScopedLogCapture log(velk::kLogLevelW);
  auto* fcr = velk::FrequencyContainmentReserveControl::GetInstance();
  fcr->SetBatteryModeDriven(true);
  for (int i = 1; i <= 10; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "02%02d", i);
    fcr->SetBatteryDevice(key, -500, 500, 1);
  }
  if (!fcr->StartLogging()) {
    state.SkipWithError("the control did not start");
    return;
  }
  Poco::Timer timer;
  double cpu = 0.0;
  double ticks = 0.0;
  int32_t raw = 2300;
  for (auto _ : state) {
    const double cpuStart = CpuSeconds();
    for (int i = 0; i < 10; ++i) {
      raw = raw >= 2500 ? 2300 : raw + 7;
      fcr->OnTimer100msWithAnalog(timer, raw);
    }
    cpu += CpuSeconds() - cpuStart;
    ticks += 10;
  }
  fcr->StopLogging();
  fcr->SetBatteryModeDriven(false);
  velk::AngifWrapper::GetInstance()->StopGetAnalogValues();
  state.counters["us_per_tick"] = ticks > 0.0 ? cpu / ticks * 1e6 : 0.0;
  state.counters["over_100ms"] = static_cast<double>(log->Count("100ms over"));
  state.counters["commands"] = static_cast<double>(fcr->GetBatteryCommands().size());
}
BENCHMARK(BM_FrequencyContainmentReserveControlTick)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_OfsTick(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  Plant plant;
  if (!plant.ready()) {
    state.SkipWithError("velkcd-sim did not start");
    return;
  }
  OfsServices services;
  velk::DaemonServices::Install(&services);
  velk::LoggingManager::GetInstance()->ChangeActiveMode(8);
  velk::OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 1);
  auto channel = MakeChannel();
  channel->SetActiveMode(8);
  channel->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu = 0.0;
  double ticks = 0.0;
  double rate = 50.0;
  for (auto _ : state) {
    const double cpuStart = CpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      rate = rate >= 90.0 ? 50.0 : rate + 1.0;
      channel->RequestPvPcsLimitOn(rate);
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    }
    cpu += CpuSeconds() - cpuStart;
    ticks += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
                 .count() /
             kTickMs;
  }
  channel->StopLoggingRequest();
  channel->StopLogging();
  channel.reset();
  velk::DaemonServices::Install(nullptr);
  const double perTick = ticks > 0.0 ? cpu / ticks : 0.0;
  state.counters["us_per_tick"] = perTick * 1e6;
  state.counters["tick_share_pct"] = perTick * 1e3 / kTickMs * 100.0;
  state.counters["ticks"] = ticks;
}
BENCHMARK(BM_OfsTick)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Battery mode control ----

constexpr int kBatteries = 10;
constexpr int kPvPcs = 20;

class BmcServices : public velk::DaemonServices {
 public:
  int GetFuncMode() const override { return velk::FunctionMode::kBmc; }
};

double ThreadCpuMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// 20 PCS (devices 1..20, channel 1) and 10 batteries (devices 21..30, channel 2); the battery
// mode block with the outage contact 1.
std::string BmcSystemSetting() {
  std::string pcs;
  std::string addresses;
  std::string pvSetting;
  for (int id = 1; id <= kPvPcs; ++id) {
    const std::string name = "PCS-" + std::to_string(id);
    pcs += "<pcs pcsName=\"" + name +
           "\"><pcsGeneral><ratedOutput>50</ratedOutput><solarBatteryPower>50</solarBatteryPower>"
           "</pcsGeneral></pcs>";
    addresses += "<address no=\"" + std::to_string(id) + "\"><deviceId>" + std::to_string(id) +
                 "</deviceId><deviceName>" + name + "</deviceName><type>PCS</type></address>";
    pvSetting += (id > 1 ? "," : "") + std::to_string(id);
  }
  return "<logger serial=\"S\" loggerId=\"L\" plantId=\"P\"><general><batteryMode enabled=\"1\">"
         "<batteryModePVSetting>" +
         pvSetting +
         "</batteryModePVSetting><batteryModePowerOutageMode>1</batteryModePowerOutageMode>"
         "<batteryModeAnalogLowerLimit>0</batteryModeAnalogLowerLimit></batteryMode>"
         // The controls the modes FCR and SCA drive.
         "<frequencyContainmentReserve enabled=\"1\">"
         "<frequencyContainmentReserveMeter>3</frequencyContainmentReserveMeter>"
         "</frequencyContainmentReserve>"
         "<selfConsumptionControl enabled=\"2\"><threshold>20</threshold>"
         "<thresholdUnit>1</thresholdUnit><broadcast>0</broadcast>"
         "<uprControlBehavior>0</uprControlBehavior><powerValueMax>320</powerValueMax>"
         "<powerValueMaxUnit>1</powerValueMaxUnit><powerValueMin>0</powerValueMin>"
         "<powerValueMinUnit>1</powerValueMinUnit><hysteresis>0</hysteresis>"
         "<uprThreshold>2</uprThreshold><kp>0.5</kp><kd>0</kd><step>1</step>"
         "<broadcastInterval>1</broadcastInterval><responseUp>1</responseUp>"
         "<responseUpUnit>0</responseUpUnit><responseDown>1</responseDown>"
         "<responseDownUnit>0</responseDownUnit><analogUpperLimit>4095</analogUpperLimit>"
         "<analogLowerLimit>0</analogLowerLimit><analogLimitOverTime>10</analogLimitOverTime>"
         "</selfConsumptionControl></general>"
         "<deviceList><pcsList>" +
         pcs +
         "</pcsList></deviceList><channelList maxDeviceId=\"30\"><channel no=\"1\">"
         "<baudRate>9600</baudRate><addressList>" +
         addresses + "</addressList></channel></channelList></logger>";
}

void BM_BatteryModeControlTick(benchmark::State& state, int mode) {
  velk::InstallLayerSeams();
  char pattern[] = "/tmp/velk-bmctickbench.XXXXXX";
  const std::string root = ::mkdtemp(pattern) != nullptr ? pattern : "";
  ::setenv("VELK_ROOT", root.c_str(), 1);
  velk::RootPath::Reload();
  velk::FileUtil::GetInstance()->ResetForTest();
  velk::LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  BmcServices services;
  velk::DaemonServices::Install(&services);
  velk::ChannelDoor::Install(velk::LoggingManager::GetInstance());
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document =
      velk::XmlNode::ParseString(parser, BmcSystemSetting());
  auto tree = std::make_unique<velk::XmlNode>(nullptr, document->documentElement());
  velk::SystemSettingXmlManager::GetInstance()->LoadFromString(std::move(tree));
  // OUT comes from the outage contact over a CHG day; every other mode from its row.
  const int rowMode = mode == velk::BatteryModeControl::kBatteryModeOut
                          ? velk::BatteryModeControl::kBatteryModeChg
                          : mode;
  std::string schedule;
  for (int month = 1; month <= 12; ++month) {
    schedule += std::to_string(month) + ",0,1439," + std::to_string(rowMode) + ",60,90,20\n";
  }
  std::ofstream(velk::FileUtil::GetInstance()->GetBatteryModeTimeSettingPath()) << schedule;
  std::ofstream(velk::FileUtil::GetInstance()->GetChargeDischargeInstructionsPath())
      << "-40,1,0,1439\n-40,6,0,1439\n-40,12,0,1439\n";
#ifdef VELK_BOARD_SIM
  ctif_sim_set_current_contact(mode == velk::BatteryModeControl::kBatteryModeOut ? 1 : 0);
#endif
  velk::BatteryModeControl* control = velk::BatteryModeControl::GetInstance();
  control->ResetForTest();
  if (!control->Initialize()) {
    state.SkipWithError("battery mode control did not initialise");
    return;
  }
  control->ReadChargeDisChargeInstructions();
  auto* fcr = velk::FrequencyContainmentReserveControl::GetInstance();
  for (int i = 0; i < kBatteries; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "02%02d", i + 1);
    control->SetBatteryDevice(key, -3000, 3000, 0);
    fcr->SetBatteryDevice(key, -3000, 3000, 0);
  }
  // The reserve as the start of logging starts it: driven, on the analog input.
  if (!velk::AngifWrapper::GetInstance()->StartGetAnalogValues() || !fcr->StartLogging()) {
    state.SkipWithError("the frequency reserve did not start");
    return;
  }
  auto hundredMsOver = std::make_shared<velk::MemoryLogSink>(velk::kLogLevelW);
  velk::LoggerLog::AddSink(hundredMsOver);

  // Two threads, 500 values a second each: SOCs, the meter and the irradiation.
  std::atomic<bool> stop{false};
  auto deliver = [&](int offset) {
    const std::string branch = "01";
    const std::string unit;
    const std::string name;
    int n = offset;
    while (!stop) {
      const auto time = velk::TimeStamp::Now();
      char key[8];
      std::snprintf(key, sizeof key, "02%02d", n % kBatteries + 1);
      const std::string device = n % 3 == 2 ? "0131" : key;
      const std::string id = n % 3 == 0 ? "721035" : n % 3 == 1 ? "601202" : "401006";
      const double value = n % 3 == 0 ? 40.0 + n % 50 : n % 3 == 1 ? -20.0 + n % 40 : 600.0;
      control->SetReceivedValue(velk::ControlValue{time, device, branch, value, id, 0, 0, unit,
                                                   name, velk::FunctionMode::kBmc});
      ++n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  std::thread first(deliver, 0);
  std::thread second(deliver, 1);

  Poco::Timer timer;
  double cpu = 0.0;
  double ticks = 0.0;
  for (auto _ : state) {
    const double start = ThreadCpuMicros();
    control->OnTimer(timer);
    cpu += ThreadCpuMicros() - start;
    ticks += 1.0;
    // Ten values arrive between two ticks, as between two 100 ms ticks at 100 values a second.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.ResumeTiming();
  }
  stop = true;
  first.join();
  second.join();
  velk::LoggerLog::RemoveSink(hundredMsOver);
  control->StopLogging();
  control->ResetForTest();
  fcr->ResetForTest();
  velk::SelfConsumptionControl::GetInstance()->DeleteAnalogControl();
  velk::AngifWrapper::GetInstance()->StopGetAnalogValues();
#ifdef VELK_BOARD_SIM
  ctif_sim_set_current_contact(0);
#endif
  velk::ChannelDoor::Install(nullptr);
  velk::DaemonServices::Install(nullptr);
  velk::SystemSettingXmlManager::ResetForTest();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  state.counters["cpu_us"] = ticks > 0 ? cpu / ticks : 0.0;
  state.counters["over_100ms"] = static_cast<double>(hundredMsOver->Count("100ms over"));
}
// Named by the mode: BM_BatteryModeControlTick/UNC ... /GCH.
const bool kBatteryModeTicksRegistered = [] {
  using Bmc = velk::BatteryModeControl;
  for (int mode : {Bmc::kBatteryModeUncontrolled, Bmc::kBatteryModeFix, Bmc::kBatteryModeSca,
                   Bmc::kBatteryModeChg, Bmc::kBatteryModeDis, Bmc::kBatteryModeFcr,
                   Bmc::kBatteryModeOfs, Bmc::kBatteryModeOut, Bmc::kBatteryModeGch}) {
    benchmark::RegisterBenchmark(
        ("BM_BatteryModeControlTick/" + Bmc::ModeToString(mode)).c_str(),
        [mode](benchmark::State& state) { BM_BatteryModeControlTick(state, mode); })
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

// ---- Digital self-consumption control ----
// One iteration is one second of plant input as the RS485 device controllers hand it on: 20 PCS
// with 8 values each and the 5 purchase meters with their total and three phase values, then
// one step of the 1 s history cycle, on a manual clock advanced by the second.
// cpu_us_per_second: CPU time of this process per iteration (goal: at most 1000); over_100ms:
// "100ms over" lines, which the digital control never writes.

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "devicedef/ControlValueSink.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataChannelList.h"
#include "storage/OCHistoryDatabase.h"
#include "support/SelfConsumptionPlant.h"
#include "support/XmlTree.h"

namespace {

class ScServices : public velk::DaemonServices {
 public:
  int GetFuncMode() const override { return 1; }
};

// Counts the "100ms over" lines; takes warnings and above only, as a daemon at its usual level
// formats nothing verbose.
class OverSink : public velk::LogSink {
 public:
  int Threshold() const override { return velk::kLogLevelW; }
  void Write(int, const std::string&, const std::string& message) override {
    if (message.find("100ms over") != std::string::npos) ++count_;
  }
  std::atomic<int> count_{0};
};

// What a self-consumption benchmark runs in: a temporary root, a manual clock from 2024-06-01
// 00:00 UTC and the "100ms over" count; afterwards the settings and the control are reset.
class ScBenchPlant {
 public:
  explicit ScBenchPlant(const char* name) {
    std::string pattern = std::string("/tmp/velk-") + name + ".XXXXXX";
    root_ = ::mkdtemp(&pattern[0]) != nullptr ? pattern : "";
    ::setenv("VELK_ROOT", root_.c_str(), 1);
    velk::RootPath::Reload();
    velk::LoggerLog::AddSink(over_);
  }
  ~ScBenchPlant() {
    velk::LoggerLog::RemoveSink(over_);
    velk::SystemSettingXmlManager::GetInstance()->SetGeneral(nullptr);
    velk::SystemSettingXmlManager::GetInstance()->SetChannelList(nullptr);
    velk::SelfConsumptionControl::GetInstance()->UdSCSetting();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  int over_100ms() const { return over_->count_.load(); }

  std::shared_ptr<velk::ManualClock> clock_ =
      std::make_shared<velk::ManualClock>(1717200000LL * 1000000);

 private:
  std::string root_;
  velk::ScopedClock installed_{clock_};
  std::shared_ptr<OverSink> over_ = std::make_shared<OverSink>();
};

// `count` PCS of 10 kW at the addresses 1.. of channel 1: the device list's `pcsList` and the
// channel's `address` entries.
std::string PcsList(int count, std::string* addresses = nullptr) {
  std::string pcs = "<pcsList>";
  for (int i = 1; i <= count; ++i) {
    pcs += "<pcs pcsName=\"PCS-" + std::to_string(i) +
           "\"><pcsGeneral><rs485Interface>1</rs485Interface><communicationAddress>" +
           std::to_string(i) +
           "</communicationAddress><ratedOutput>10</ratedOutput>"
           "<solarBatteryPower>10</solarBatteryPower></pcsGeneral></pcs>";
    if (addresses) {
      *addresses += "<address no=\"" + std::to_string(i) + "\"><deviceId>" + std::to_string(i) +
                    "</deviceId></address>";
    }
  }
  return pcs + "</pcsList>";
}

struct ScValue {
  std::string key;
  std::string branch;
  std::string id;
  std::string unit;
  std::string name;
  int device_id;
  double value;
};

void BM_SelfConsumptionControlTick(benchmark::State& state) {
  ScBenchPlant plant("sctickbench");
  const auto& clock = plant.clock_;
  ScServices services;
  velk::DaemonServices::Install(&services);

  // Five purchase meters (device ids 101..105) and the 20 PCS, valid all day every month.
  std::string meters = "<purchaseMeterList>";
  for (int slot = 1; slot <= 5; ++slot) {
    meters += "<purchaseMeter no=\"" + std::to_string(slot) + "\">" + std::to_string(100 + slot) +
              "</purchaseMeter>";
  }
  meters += "</purchaseMeterList>";
  std::string valid = "<errorValidTime>";
  for (int month = 1; month <= 12; ++month) {
    valid += "<validTime month=\"" + std::to_string(month) +
             "\"><startTime>0</startTime><endTime>24</endTime></validTime>";
  }
  valid += "</errorValidTime>";
  const std::string pcs = PcsList(20);
  velk::test::InstallSelfConsumptionPlant("<selfConsumptionControl enabled=\"1\">" + meters +
                                              "<threshold>50</threshold></selfConsumptionControl>" +
                                              valid,
                                          pcs);
  velk::VaildTimeManager::GetInstance()->Reload(
      velk::SystemSettingXmlManager::GetInstance()->GetGeneral());
  auto* control = velk::SelfConsumptionControl::GetInstance();
  control->UdSCSetting();
  if (!control->IsDigitalMode()) {
    state.SkipWithError("digital self-consumption did not start");
    return;
  }

  std::vector<ScValue> second;
  const char* const pcsIds[] = {"101100", "111202", "111302", "111402",
                                "114202", "303202", "121202", "131202"};
  for (int i = 1; i <= 20; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "02%02d", i);
    for (const char* id : pcsIds) second.push_back({key, "01", id, "kW", "PCS", 200 + i, 4.5});
  }
  const char* const meterIds[] = {"601202", "601302", "601402", "601502"};
  for (int slot = 1; slot <= 5; ++slot) {
    char key[8];
    std::snprintf(key, sizeof key, "03%02d", slot);
    for (const char* id : meterIds) second.push_back({key, "01", id, "kW", "Meter", 100 + slot, 0});
  }
  velk::ControlValueSink& sink = velk::SelfConsumptionControl::ValueSink();
  double cpu = 0.0;
  int64_t iterations = 0;
  double purchase = 8.0;
  for (auto _ : state) {
    const double cpuStart = CpuSeconds();
    const auto time = velk::TimeStamp::Now();
    // The purchase swings about the threshold, so the rate moves every second.
    purchase = purchase > 12.0 ? 8.0 : purchase + 1.5;
    for (const ScValue& v : second) {
      const double value = v.device_id < 200 ? purchase : v.value;
      sink.TakeValue(velk::ControlValue{time, v.key, v.branch, value, v.id, 0, v.device_id, v.unit,
                                        v.name, 1});
    }
    control->CycleTick();
    cpu += CpuSeconds() - cpuStart;
    ++iterations;
    clock->AdvanceMillis(1000);
  }
  velk::DaemonServices::Install(nullptr);
  state.counters["cpu_us_per_second"] = iterations > 0 ? cpu / iterations * 1e6 : 0.0;
  state.counters["over_100ms"] = plant.over_100ms();
  state.counters["rate_samples"] =
      static_cast<double>(velk::OCHistoryDatabase::GetInstance()->GetRateCount());
}
BENCHMARK(BM_SelfConsumptionControlTick)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// ---- Analog self-consumption control ----
// One iteration is one 100 ms tick of the analog control with its control step due, 20 PCS of
// 10 kW in the output ceiling, each with a fresh output since the last step.
// cpu_us_per_tick: CPU time of this process per tick (goal: at most 1000); over_100ms: "100ms
// over" lines.

void BM_SelfConsumptionAnalogControlTick(benchmark::State& state) {
  ScBenchPlant plant("scanabench");
  const auto& clock = plant.clock_;
  std::string addresses;
  const std::string pcs = PcsList(20, &addresses);
  velk::test::InstallSelfConsumptionPlant(
      "<selfConsumptionControl enabled=\"2\"><threshold>50</threshold></selfConsumptionControl>",
      pcs);
  velk::SystemSettingXmlManager::GetInstance()->SetChannelList(
      velk::XmlDataChannelList::Parse(*velk::test::Tree(
          "<channelList><channel no=\"1\"><receptionInterval>1</receptionInterval><addressList>" +
          addresses + "</addressList></channel></channelList>")));
  auto* control = velk::SelfConsumptionControl::GetInstance();
  control->UdSCSetting();
  const auto analog = control->GetAnalogControl();
  if (!analog) {
    state.SkipWithError("analog self-consumption did not start");
    return;
  }
  analog->SetBatteryModeDriven(true);
  const int cycle = analog->GetPcsSettingCycleTicks();
  std::vector<std::string> keys;
  for (int i = 1; i <= 20; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "01%02d", i);
    keys.push_back(key);
  }
  double cpu = 0.0;
  int64_t iterations = 0;
  int raw = 1200;
  for (auto _ : state) {
    const double cpuStart = CpuSeconds();
    clock->AdvanceMillis(100);
    for (size_t i = 0; i < keys.size(); ++i) {
      analog->SetPcsOutputValue(keys[i], "111202", 0, 3.0 + static_cast<double>(i % 5), "kW");
    }
    // The purchase swings about the 50 kW threshold, so the rate moves every step.
    raw = raw >= 1600 ? 1000 : raw + 100;
    analog->ControlTickWithAnalog(raw, cycle - 1);
    cpu += CpuSeconds() - cpuStart;
    ++iterations;
  }
  state.counters["cpu_us_per_tick"] = iterations > 0 ? cpu / iterations * 1e6 : 0.0;
  state.counters["over_100ms"] = plant.over_100ms();
  state.counters["ceiling"] = analog->GetControlValueMax();
}
BENCHMARK(BM_SelfConsumptionAnalogControlTick)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
