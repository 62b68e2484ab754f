// One summary of a large plant: 8 channels x 31 devices x 40 values sampled, then one DoSummary
// with its forced flush. Counters: wall time of the summary, the longest hold of a device's lock
// while its table is taken, and the transactions (commits) of the flush. BM_SamplePlant: the
// polls of the same plant as the polling threads make them, every device's ten values into its
// summary and latest values in turn, a fresh receive time per poll (counter ns_per_value); the
// plant's values do not fit a core's cache, as in the daemon. BM_SamplePlant/1: every poll
// measured is the first of its period. Files go under VELK_ROOT when it
// is set, else under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "polling/LayerSeams.h"
#include "server/SummaryChannel.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"
#include "storage/SummaryDatabase.h"

namespace {

std::atomic<long> g_commits{0};

int OnCommit(void*) {
  ++g_commits;
  return 0;
}

int HookConnection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_commit_hook(db, OnCommit, nullptr);
  return SQLITE_OK;
}

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (getenv("VELK_ROOT") == nullptr) {
      char tmpl[] = "/tmp/velk-summbench.XXXXXX";
      if (mkdtemp(tmpl) == nullptr) std::abort();
      setenv("VELK_ROOT", tmpl, 1);
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(velk::RootPath::Prefix(), ec);
      });
    }
    velk::RootPath::Reload();
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(HookConnection));
  });
}

constexpr int kChannels = 8;
constexpr int kDevices = 31;
constexpr int kValues = 40;

using Devices = std::vector<std::shared_ptr<velk::SummaryDevice>>;

void Sample(const Devices& devices, const std::shared_ptr<velk::TimeStamp>& t) {
  static const char* const kIds[] = {"101100", "303202", "114202", "111202"};
  for (const auto& device : devices) {
    for (int value = 0; value < kValues; ++value) {
      device->AddValue(t, "01", std::string(kIds[value % 4]) + std::to_string(10 + value),
                       1000.0 + value, 1, "w", nullptr, 7);
    }
  }
}

void BM_DoSummary(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  SetUpOnce();
  auto* manager = velk::SummaryManager::GetInstance();
  auto* store = velk::SummaryDatabase::GetInstance();
  double wallUs = 0;
  double lockUs = 0;
  double commits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    manager->ResetForTest();
    store->ResetForTest();
    Devices devices;
    char name[8];
    for (int c = 1; c <= kChannels; ++c) {
      auto channel = std::make_shared<velk::SummaryChannel>(c);
      for (int d = 1; d <= kDevices; ++d) {
        std::snprintf(name, sizeof(name), "%02d%02d", c, d);
        auto device = std::make_shared<velk::SummaryDevice>(name);
        channel->AddDevice(device);
        devices.push_back(device);
      }
      manager->AddChannel(channel);
    }
    Sample(devices, velk::TimeStamp::NowPlusMs(-60000));
    Sample(devices, velk::TimeStamp::Now());
    g_commits = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    manager->DoSummary(velk::TimeStamp::NowRoundedToMinute(), true, false);
    wallUs +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    commits += static_cast<double>(g_commits.load());
    // The lock a polling thread may wait on: the table hand-over of one device.
    Sample(devices, velk::TimeStamp::Now());
    double longest = 0;
    for (const auto& device : devices) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(device->TakeSummaryTable());
      longest = std::max(
          longest,
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    lockUs = std::max(lockUs, longest);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["summary_wall_us"] = wallUs / n;
  state.counters["max_device_lock_us"] = lockUs;
  state.counters["flush_transactions"] = commits / n;
  state.counters["values"] = kChannels * kDevices * kValues;
  manager->ResetForTest();
  store->ResetForTest();
}
BENCHMARK(BM_DoSummary)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SamplePlant(benchmark::State& state) {
  velk::InstallLayerSeams();
  SetUpOnce();
  auto* manager = velk::SummaryManager::GetInstance();
  manager->ResetForTest();
  constexpr int kPolled = 10;
  // Averages, last values and counters, as a PCS definition mixes them.
  static const char* const kIds[] = {"101100", "101101", "101102", "111202", "113202",
                                     "303202", "114202", "105100", "401100", "401101"};
  struct Device {
    std::shared_ptr<velk::SummaryDevice> summary;
    std::shared_ptr<velk::MeasurementDevice> latest;
  };
  std::vector<Device> devices;
  std::vector<std::string> ids(std::begin(kIds), std::end(kIds));
  char name[8];
  for (int c = 1; c <= kChannels; ++c) {
    for (int d = 1; d <= kDevices; ++d) {
      std::snprintf(name, sizeof(name), "%02d%02d", c, d);
      Device device{std::make_shared<velk::SummaryDevice>(name),
                    std::make_shared<velk::MeasurementDevice>(name)};
      for (const auto& id : ids) {
        device.latest->AddValue(std::make_shared<velk::MeasurementValue>(name, "01", id, "w"));
      }
      devices.push_back(std::move(device));
    }
  }
  const std::string branch = "01";
  const std::string unit = "w";
  double raw = 1000.0;
  auto poll = [&](const Device& device) {
    const auto time = velk::TimeStamp::Now();
    raw += 1.0;
    for (int value = 0; value < kPolled; ++value) {
      device.summary->AddValue(time, branch, ids[value], raw + value, 1, unit, device.latest, 7);
    }
  };
  // The first poll of a period makes the entries; the polls measured find them, or, with
  // argument 1, are each the first of a new period (its values made, its snapshot filled).
  const bool firstOfPeriod = state.range(0) == 1;
  for (const auto& device : devices) poll(device);
  for (auto _ : state) {
    if (firstOfPeriod) {
      state.PauseTiming();
      for (const auto& device : devices) device.summary->TakeSummaryTable();
      manager->ResetForTest();
      state.ResumeTiming();
    }
    for (const auto& device : devices) poll(device);
  }
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(devices.size() * kPolled),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(raw);
  manager->ResetForTest();
}
BENCHMARK(BM_SamplePlant)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

}  // namespace
