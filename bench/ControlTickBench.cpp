// One serial channel of 31 Modbus RTU devices in fluctuation-suppression mode, its 100 ms ticks
// running against the communication-daemon simulator (no bus timing): the irradiation and
// combined meters on the fixed cycle, a PV-PCS limit queued before every tick, the other devices
// monitored one per tick.
// us_per_tick: CPU time of this process per 100 ms tick; tick_share_pct: that time as a share of
// the tick.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/RootPath.h"
#include "devicedef/DeviceOperationFactory.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LayerSeams.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "settings/LoggerSettingXmlManager.h"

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
