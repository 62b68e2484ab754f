// The memory one device's definition costs: a channel controller builds one DeviceOperation per
// device from its model's file, so a plant of 8 channels x 31 devices holds 248 of them. The
// counter bytes_per_device is the heap a further device of the sample PCS model adds once one
// device of the model exists (what every device beyond the first costs); bytes_first_device is
// what the first one costs.
//
// BM_DeviceControllerBytes builds the device controllers of such a plant as a channel does, each
// over its own definition: bytes_per_controller is what a further controller adds (its latest
// values included), bytes_per_device what a further device costs in all (definition and
// controller).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/FileUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceController.h"

namespace {

constexpr int kDevices = 248;

size_t HeapInUse() { return mallinfo2().uordblks; }

void CopySampleDefinition() {
  static bool copied = false;
  if (copied) return;
  velk::bench::UseRootOrTemporary("devicememory");
  const std::string directory = velk::FileUtil::GetInstance()->GetDeviceXmlDir();
  std::filesystem::create_directories(directory);
  std::filesystem::copy_file(std::string(VELK_BENCH_SOURCE_DIR) +
                                 "/sample/usr/local/etc/kestahome/DeviceXML/lggrdev_sample_pcs.xml",
                             directory + "/lggrdev_sample_pcs.xml",
                             std::filesystem::copy_options::overwrite_existing);
  copied = true;
}

std::string KeyOf(int index) {
  char key[8];
  std::snprintf(key, sizeof(key), "%02d%02d", index / 31 + 1, index % 31 + 1);
  return key;
}

void BM_DeviceOperationBytes(benchmark::State& state) {
  CopySampleDefinition();
  auto* factory = velk::DeviceOperationFactory::GetInstance();
  double perDevice = 0;
  double first = 0;
  bool built = true;
  for (auto _ : state) {
    std::vector<std::shared_ptr<velk::DeviceOperation>> devices;
    devices.reserve(kDevices);
    malloc_trim(0);
    const size_t before = HeapInUse();
    devices.push_back(factory->CreateDevOpeByFileName(KeyOf(0), "lggrdev_sample_pcs", true));
    const size_t afterFirst = HeapInUse();
    for (int i = 1; i < kDevices; ++i) {
      devices.push_back(factory->CreateDevOpeByFileName(KeyOf(i), "lggrdev_sample_pcs", true));
    }
    const size_t afterAll = HeapInUse();
    for (const auto& device : devices) built = built && device != nullptr;
    first = static_cast<double>(afterFirst) - static_cast<double>(before);
    perDevice = (static_cast<double>(afterAll) - static_cast<double>(afterFirst)) / (kDevices - 1);
    benchmark::DoNotOptimize(devices);
  }
  state.counters["bytes_per_device"] = perDevice;
  state.counters["bytes_first_device"] = first;
  state.counters["built"] = built ? 1 : 0;
}
BENCHMARK(BM_DeviceOperationBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

std::shared_ptr<velk::LoggingInfoDevice> DeviceInfoOf(int index) {
  auto info = std::make_shared<velk::LoggingInfoDevice>();
  info->address_ = index % 31 + 1;
  info->modbus_address_ = info->address_;
  info->channel_number_ = index / 31 + 1;
  info->device_key_ = KeyOf(index);
  info->error_waiting_time_ = 60000;
  return info;
}

void BM_DeviceControllerBytes(benchmark::State& state) {
  CopySampleDefinition();
  auto* factory = velk::DeviceOperationFactory::GetInstance();
  double perController = 0;
  double perDevice = 0;
  bool built = true;
  for (auto _ : state) {
    std::vector<std::shared_ptr<velk::LoggingInfoDevice>> infos;
    std::vector<std::unique_ptr<velk::RS485DeviceController>> controllers;
    infos.reserve(kDevices);
    controllers.reserve(kDevices);
    malloc_trim(0);
    // The first device of the model is left out: it also pays for what the model shares.
    auto first = DeviceInfoOf(0);
    first->device_operation_ =
        factory->CreateDevOpeByFileName(KeyOf(0), "lggrdev_sample_pcs", true);
    auto firstController = std::make_unique<velk::RS485DeviceController>(1, first);
    const size_t before = HeapInUse();
    for (int i = 1; i < kDevices; ++i) {
      infos.push_back(DeviceInfoOf(i));
      infos.back()->device_operation_ =
          factory->CreateDevOpeByFileName(KeyOf(i), "lggrdev_sample_pcs", true);
      built = built && infos.back()->device_operation_ != nullptr;
    }
    const size_t afterDefinitions = HeapInUse();
    for (int i = 1; i < kDevices; ++i) {
      controllers.push_back(std::make_unique<velk::RS485DeviceController>(
          infos[i - 1]->channel_number_, infos[i - 1]));
      built = built && controllers.back()->GetMeasurementDevice() != nullptr;
    }
    const size_t afterControllers = HeapInUse();
    perController =
        (static_cast<double>(afterControllers) - static_cast<double>(afterDefinitions)) /
        (kDevices - 1);
    perDevice =
        (static_cast<double>(afterControllers) - static_cast<double>(before)) / (kDevices - 1);
    benchmark::DoNotOptimize(controllers);
  }
  state.counters["bytes_per_controller"] = perController;
  state.counters["bytes_per_device"] = perDevice;
  state.counters["built"] = built ? 1 : 0;
}
BENCHMARK(BM_DeviceControllerBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
