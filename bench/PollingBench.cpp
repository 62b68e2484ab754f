// Eight serial channels of 31 Modbus RTU devices each, polled by their channel controllers
// through the communication-daemon simulator (no bus timing) with cycles back to back.
// us_per_poll: CPU time of this process per device poll (budget 67 us); rss_growth_kb: resident
// memory at steady state minus before the channels started.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "core/FileUtil.h"
#include "core/RootPath.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/LayerSeams.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "settings/LoggerSettingXmlManager.h"

namespace {

// Measures what polling costs the daemon's process. The benchmark thread polls nothing itself: it
// builds the channels, starts them, sleeps, and reads process-wide figures and the devices'
// request counters around each sleep. The simulator and its root must exist before any channel is
// built, and the channels must be gone before the simulator ends.
constexpr int kChannels = 8;
constexpr int kDevices = 31;

using velk::bench::SimulatorPath;
using velk::bench::SourceDir;

// The second field of statm is the resident set in pages, so 1000 pages of 4096 bytes give 4000.
// If the file can't be read, the result is 0.
long RssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves out child processes.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A temporary root with the polled-meter definition and the simulator on its daemon socket.
class Plant {
 public:
  Plant() {
    // mkdtemp writes the final name into this array, so it must be writable. An empty root_ marks
    // a failure.
    char pattern[] = "/tmp/velk-pollbench.XXXXXX";
    root_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    ::setenv("VELK_ROOT", root_.c_str(), 1);
    // The reload comes after VELK_ROOT is set and before the first path is asked for.
    velk::RootPath::Reload();
    velk::LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    const std::string xmlDir = velk::FileUtil::GetInstance()->GetDeviceXmlDir();
    std::filesystem::create_directories(xmlDir);
    std::error_code ec;
    std::filesystem::copy_file(SourceDir() + "/tests/fixtures/devicexml/poll_rtu.xml",
                               xmlDir + "/poll_rtu.xml", ec);
    // The socket's directory has to exist before the simulator is given the path.
    const std::string socket = velk::RS485AccessRequest::GetSocketPath();
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    const std::string sim = SimulatorPath();
    const std::string scenario = SourceDir() + "/tests/fixtures/scenarios/bench_8x31.scn";
    simulator_ = std::make_unique<velk::bench::SimulatorChild>(sim, socket, scenario);
  }
  ~Plant() {
    // Reset by hand, because members are destroyed only after this body, when the root would
    // already be deleted.
    simulator_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool ready() const { return simulator_ && simulator_->ready(); }

 private:
  std::string root_;
  std::unique_ptr<velk::bench::SimulatorChild> simulator_;
};

// Builds one channel with devices at addresses 1 to 31, ready for Start. Each uses the poll_rtu
// definition, which Plant must have copied first.
std::unique_ptr<velk::RS485ChannelController> MakeChannel(int channel) {
  velk::LoggingInfoChannel::DeviceList devices;
  for (int address = 1; address <= kDevices; ++address) {
    auto info = std::make_shared<velk::LoggingInfoDevice>();
    info->address_ = address;
    info->modbus_address_ = address;
    info->channel_number_ = channel;
    char key[8];
    // Channel 3, address 7 gives "0307".
    std::snprintf(key, sizeof key, "%02d%02d", channel, address);
    info->device_key_ = key;
    info->error_waiting_time_ = 60000;
    info->data_bits_ = 3;
    info->parity_ = 0;
    info->com_enabled_ = true;
    info->device_operation_ = velk::DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
        info->device_key_, "poll_rtu", true);
    devices.push_back(info);
  }
  // Reception interval 0: each cycle follows the previous reply at once.
  auto controller = std::make_unique<velk::RS485ChannelController>(
      std::make_unique<velk::LoggingInfoChannel>(channel, 3, 0, "", devices));
  controller->SetChannelState(std::make_unique<velk::RS485ChannelStateLogging>());
  return controller;
}

// Returns a running total since the channels were built, so callers subtract two readings to get
// the polls of a window.
uint64_t CountPolls(const std::vector<std::unique_ptr<velk::RS485ChannelController>>& channels) {
  uint64_t polls = 0;
  for (const auto& channel : channels) {
    for (const auto& device : channel->GetDevices()) {
      polls += device->GetCommunicationErrorRate()->GetRequestCount();
    }
  }
  return polls;
}

void BM_Poll8x31(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  // Declared before the channels, so it outlives them on every way out.
  Plant plant;
  if (!plant.ready()) {
    state.SkipWithError("velkcd-sim did not start");
    return;
  }
  // Read before the controllers are built, so their own memory counts as growth.
  const long rssBefore = RssKb();
  std::vector<std::unique_ptr<velk::RS485ChannelController>> channels;
  for (int channel = 1; channel <= kChannels; ++channel) channels.push_back(MakeChannel(channel));
  for (auto& channel : channels) channel->Start();
  // Warm up to steady state.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpu = 0.0;
  uint64_t polls = 0;
  for (auto _ : state) {
    // CPU time is read before the poll count at both ends, which keeps the two windows nearly
    // equal in length.
    const double cpuStart = CpuSeconds();
    const uint64_t pollsStart = CountPolls(channels);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    cpu += CpuSeconds() - cpuStart;
    polls += CountPolls(channels) - pollsStart;
  }
  // Read while the channels still run, before stopping frees anything.
  const long rssSteady = RssKb();
  // Every channel gets its stop request before StopLogging is called on the first one.
  for (auto& channel : channels) channel->StopLoggingRequest();
  for (auto& channel : channels) channel->StopLogging();
  channels.clear();
  // 0.134 s of CPU over 2000 polls gives 67 us. Without polls the counter is 0 instead of a
  // division by zero.
  state.counters["us_per_poll"] = polls > 0 ? cpu * 1e6 / static_cast<double>(polls) : 0.0;
  state.counters["rss_growth_kb"] = static_cast<double>(rssSteady - rssBefore);
  state.counters["polls"] = static_cast<double>(polls);
}
// Eight windows of 250 ms make two seconds of measurement. Real time is used because this thread
// mostly sleeps.
BENCHMARK(BM_Poll8x31)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
