// CPU share of one RS485 channel in digital self-consumption whose rate broadcast finds no PCS
// (every PCS is outside its measurement valid time) while the rate it should send keeps
// differing from the last one sent: each pass retries the broadcast. Counter: cpu_pct, the
// share of one core the process uses meanwhile (target under 1 %).
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchRoot.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/LayerSeams.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataGeneral.h"
#include "support/SelfConsumptionPlant.h"

namespace {

// Reports function mode 1, the same number that ChangeActiveMode and SetActiveMode get below, so
// the services and the channel agree on the mode.
class DigitalSelfConsumption : public velk::DaemonServices {
 public:
  int GetFuncMode() const override { return 1; }
};

// A Modbus RTU PCS that takes output-rate broadcasts.
const char kPcsDefinition[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"bench_pcs.xml\" "
    "Version=\"1.0\"><lggrdev:Device><lggrdev:DeviceInfo><lggrdev:Type>PCS</lggrdev:Type>"
    "<lggrdev:Manufacturer>VelkBench</lggrdev:Manufacturer><lggrdev:Model Version=\"1.0\">P1"
    "</lggrdev:Model><lggrdev:RS485Mode>ModbusRTU</lggrdev:RS485Mode></lggrdev:DeviceInfo>"
    "<lggrdev:Operations><lggrdev:OperationSequence Mode=\"Measure\" SequenceId=\"1\">"
    "<lggrdev:OperationId>1</lggrdev:OperationId></lggrdev:OperationSequence>"
    "<lggrdev:OperationSequence Mode=\"O-control\" SequenceId=\"2\"><lggrdev:OperationId>3"
    "</lggrdev:OperationId></lggrdev:OperationSequence>"
    "<lggrdev:OperationInfo Mode=\"measure\" OperationId=\"1\"><lggrdev:Query QueryId=\"1\" "
    "Function=\"3\" Address=\"0\" Number=\"2\"/><lggrdev:Response><lggrdev:ResponseId>1"
    "</lggrdev:ResponseId><lggrdev:Normal><lggrdev:Condition Mode=\"TRUE\"/></lggrdev:Normal>"
    "</lggrdev:Response></lggrdev:OperationInfo>"
    "<lggrdev:OperationInfo Mode=\"limit on\" OperationId=\"3\"><lggrdev:Query QueryId=\"2\" "
    "Function=\"6\" Address=\"16\"/><lggrdev:Response><lggrdev:ResponseId>1"
    "</lggrdev:ResponseId><lggrdev:Normal><lggrdev:Condition Mode=\"TRUE\"/></lggrdev:Normal>"
    "</lggrdev:Response></lggrdev:OperationInfo></lggrdev:Operations><lggrdev:Queries>"
    "<lggrdev:QueryInfo Name=\"read\" QueryId=\"1\">"
    "<lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
    "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
    "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>"
    "<lggrdev:VariableInfo Name=\"Number\" Type=\"uint16\"/>"
    "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:QueryInfo>"
    "<lggrdev:QueryInfo Name=\"limit\" QueryId=\"2\">"
    "<lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
    "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
    "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>"
    "<lggrdev:VariableInfo Name=\"Limit\" Type=\"uint16\" Value0=\"0\" Value100=\"1000\" "
    "ValueMin=\"0\"/><lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/>"
    "</lggrdev:QueryInfo></lggrdev:Queries><lggrdev:Responses><lggrdev:ResponseInfo "
    "Name=\"read\" ResponseId=\"1\"><lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
    "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
    "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\"/>"
    "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:ResponseInfo>"
    "</lggrdev:Responses><lggrdev:ErrorCheck>CRC</lggrdev:ErrorCheck></lggrdev:Device>"
    "</lggrdev:Devices>\n";

// User plus system time of the whole process, so work done on the channel's own threads counts
// too. Seconds and microseconds are summed apart: 1 s user and 0 s system with 700000 and 600000
// microseconds give 1 + 1.3 = 2.3.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Builds the plant in dependency order (root, services, definition file, settings, device,
// channel), lets the channel settle, then only sleeps while it samples the process's CPU time.
// What it reports is therefore the cost of the background threads, not of work done here.
void BM_ScIdleChannel(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  // Must come before GetDeviceXmlDir, so that the definition file lands under the root of this
  // run.
  velk::bench::UseRootOrTemporary("broadcastbench");
  // Log lines echoed to standard output would mix with the benchmark's report.
  velk::LogFileOutput::SetStdoutEcho(false);
  // Static, because Install gets a bare pointer that has to stay valid until the Install(nullptr)
  // at the end.
  static DigitalSelfConsumption services;
  velk::DaemonServices::Install(&services);
  const std::string dir = velk::FileUtil::GetInstance()->GetDeviceXmlDir();
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the whole definition is on
  // disk before CreateDevOpeByFileName asks for it by name.
  std::ofstream(dir + "/bench_pcs.xml") << kPcsDefinition;

  // No hour of any month admits measurements.
  std::string valid = "<measurementValidTime>";
  // Start and end are both 0, an empty span, and all twelve months get one so that the result does
  // not depend on the date of the run.
  for (int month = 1; month <= 12; ++month) {
    valid += "<validTime month=\"" + std::to_string(month) +
             "\"><startTime>0</startTime><endTime>0</endTime></validTime>";
  }
  valid += "</measurementValidTime>";
  velk::test::InstallSelfConsumptionPlant(
      "<selfConsumptionControl enabled=\"1\"><broadcast>1</broadcast></selfConsumptionControl>" +
      valid);
  // Takes the general settings just installed, so it has to follow InstallSelfConsumptionPlant.
  velk::VaildTimeManager::GetInstance()->Reload(
      velk::SystemSettingXmlManager::GetInstance()->GetGeneral());
  auto* selfConsumption = velk::SelfConsumptionControl::GetInstance();
  selfConsumption->UdSCSetting();

  auto info = std::make_shared<velk::LoggingInfoDevice>();
  info->address_ = 3;
  info->modbus_address_ = 3;
  info->channel_number_ = 1;
  // Channel 01 and address 03 as two digits each, matching channel_number_ and address_ above.
  info->device_key_ = "0103";
  info->device_name_ = "pcs3";
  info->error_waiting_time_ = 60000;
  info->data_bits_ = 3;
  info->com_enabled_ = true;
  // The name of the file written above, without its .xml ending.
  info->device_setting_file_ = "bench_pcs";
  info->device_operation_ = velk::DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
      info->device_key_, info->device_setting_file_, true);
  auto controller =
      std::make_unique<velk::RS485ChannelController>(std::make_unique<velk::LoggingInfoChannel>(
          1, 3, 1000, "", velk::LoggingInfoChannel::DeviceList{info}));
  controller->SetChannelState(std::make_unique<velk::RS485ChannelStateLogging>());
  velk::LoggingManager::GetInstance()->ChangeActiveMode(1);
  controller->SetActiveMode(1);
  controller->Start();
  // The first pass keeps the rate it could not send; from then on the rate differs.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Checks that the channel really is in the state to be measured. SkipWithError does not leave
  // the function: the measuring loop then runs no pass, and the shutdown below still takes place.
  if (!controller->IsOneDeviceCom() || !controller->HasOCtlPcs()) {
    state.SkipWithError("channel did not take the broadcast cycle");
  }
  // Set only after the first wait, since a rate set before the first pass would be the one that
  // pass keeps, and nothing would differ afterwards.
  selfConsumption->SetOutputRate(55.0F);
  // Past the start's own work before measuring.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpuTotal = 0.0;
  double wallTotal = 0.0;
  for (auto _ : state) {
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The elapsed time is measured rather than taken as 1000 ms, because sleep_for may sleep
    // longer than asked.
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    cpuTotal += CpuSeconds() - cpu;
    wallTotal += wall.count();
  }
  // Share over all passes together: 0.04 CPU seconds in 5 s of wall time give 0.8. The test for
  // zero covers a skipped run, which adds no wall time.
  state.counters["cpu_pct"] = wallTotal > 0.0 ? 100.0 * cpuTotal / wallTotal : 0.0;
  // The channel is stopped and destroyed while the services are still installed, as it may use
  // them until then.
  controller->StopLoggingRequest();
  controller->StopLogging();
  controller.reset();
  velk::DaemonServices::Install(nullptr);
}
// Five passes of one second each. Real time is used because this thread sleeps through them, so
// its own CPU time would say nothing about their length.
BENCHMARK(BM_ScIdleChannel)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
