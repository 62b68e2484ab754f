// One serial channel of 31 Modbus RTU devices in fluctuation-suppression mode, its 100 ms ticks
// running against the communication-daemon simulator (no bus timing): the irradiation and
// combined meters on the fixed cycle, a PV-PCS limit queued before every tick, the other devices
// monitored one per tick.
// us_per_tick: CPU time of this process per 100 ms tick; tick_share_pct: that time as a share of
// the tick.
//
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
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "board/AngifWrapper.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/XmlNode.h"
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
#include "settings/SystemSettingXmlManager.h"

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

}  // namespace
