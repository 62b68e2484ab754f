// The heap the summary side holds while a large plant polls: 8 channels x 31 devices x 10 values
// with their latest-value entries (so every first sample of a period also goes to the snapshot
// of the running period). Counters (bytes, from a counting operator new):
//   live_bytes_per_value  what the value tables and the current and previous snapshots hold
//                         after two sampled periods, per value;
//   row_bytes_per_value   what the rows of one summary waiting for the database hold;
//   summary_peak_bytes    the highest heap a summary with its forced database write reaches
//                         above what was held before it;
//   write_peak_bytes      the same for one write of the snapshot file.
// Files go under VELK_ROOT when it is set, else under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "polling/LayerSeams.h"
#include "server/SummaryChannel.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"
#include "storage/SummaryBackupDatabase.h"
#include "storage/SummaryDatabase.h"

namespace {

std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

void Count(void* p) {
  if (p == nullptr) return;
  const long long now = g_current += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void Uncount(void* p) {
  if (p != nullptr) g_current -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

// The counting hook: every operator new of the program goes through malloc and is counted, and
// its delete gives the block back to free (a pairing the compiler cannot see as intended).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Count(p);
  return p;
}
void operator delete(void* p) noexcept {
  Uncount(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Uncount(p);
  std::free(p);
}

namespace {

constexpr int kChannels = 8;
constexpr int kDevices = 31;
constexpr int kValues = 10;
// Averages, last values and counters, as a PCS reports them.
const char* const kIds[kValues] = {"101100", "101101", "111202", "111203", "114202",
                                   "114203", "303202", "303203", "104100", "104101"};
const char* const kUnits[kValues] = {"w", "w", "kwh", "kwh", "kwh", "kwh", "kwh", "kwh", "v", "v"};

struct Plant {
  std::vector<std::shared_ptr<velk::SummaryDevice>> devices;
  std::vector<std::shared_ptr<velk::MeasurementDevice>> latest;
  std::vector<std::shared_ptr<velk::SummaryChannel>> channels;
};

Plant MakePlant() {
  Plant plant;
  char name[8];
  for (int c = 1; c <= kChannels; ++c) {
    auto channel = std::make_shared<velk::SummaryChannel>(c);
    for (int d = 1; d <= kDevices; ++d) {
      std::snprintf(name, sizeof(name), "%02d%02d", c, d);
      auto latest = std::make_shared<velk::MeasurementDevice>(name);
      for (int v = 0; v < kValues; ++v) {
        latest->AddValue(std::make_shared<velk::MeasurementValue>(name, "01", kIds[v], kUnits[v]));
      }
      auto device = std::make_shared<velk::SummaryDevice>(name);
      channel->AddDevice(device);
      plant.devices.push_back(device);
      plant.latest.push_back(latest);
    }
    plant.channels.push_back(channel);
  }
  return plant;
}

void Sample(const Plant& plant, const std::shared_ptr<velk::TimeStamp>& t, double base) {
  for (std::size_t i = 0; i < plant.devices.size(); ++i) {
    for (int v = 0; v < kValues; ++v) {
      plant.devices[i]->AddValue(t, "01", kIds[v], base + v, 1, kUnits[v], plant.latest[i], 7);
    }
  }
}

void BM_SummaryMemory(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  velk::bench::UseRootOrTemporary("summarymemory");
  auto* manager = velk::SummaryManager::GetInstance();
  auto* store = velk::SummaryDatabase::GetInstance();
  const double values = kChannels * kDevices * kValues;
  double live = 0;
  double rows = 0;
  double summaryPeak = 0;
  double writePeak = 0;
  for (auto _ : state) {
    manager->ResetForTest();
    store->ResetForTest();
    Plant plant = MakePlant();
    for (const auto& channel : plant.channels) manager->AddChannel(channel);
    manager->SetMeasurementData();
    const long long before = g_current.load();
    // Period one and its summary, whose rows stay cached (the write interval has not passed).
    Sample(plant, velk::TimeStamp::NowPlusMs(-50000), 1000.0);
    Sample(plant, velk::TimeStamp::NowPlusMs(-40000), 1100.0);
    manager->DoSummary(velk::TimeStamp::NowPlusMs(-30000), false, false);
    const std::size_t cached = store->GetCacheSize();
    const long long withRows = g_current.load();
    store->EraseMeasurementLogDataListCache(cached);
    velk::SummaryBackupDatabase::GetInstance()->ResetForTest();
    rows += static_cast<double>(withRows - g_current.load()) /
            static_cast<double>(std::max<std::size_t>(cached, 1));
    // Period two: the tables, the snapshot of period two and that of period one.
    Sample(plant, velk::TimeStamp::NowPlusMs(-20000), 1200.0);
    Sample(plant, velk::TimeStamp::NowPlusMs(-10000), 1300.0);
    const long long held = g_current.load();
    live += static_cast<double>(held - before);
    g_peak = held;
    manager->WriteMeasurementData();
    writePeak += static_cast<double>(g_peak.load() - held);
    g_peak = g_current.load();
    const long long beforeFlush = g_current.load();
    manager->DoSummary(velk::TimeStamp::Now(), true, false);
    summaryPeak += static_cast<double>(g_peak.load() - beforeFlush);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["live_bytes_per_value"] = live / n / values;
  state.counters["row_bytes_per_value"] = rows / n;
  state.counters["summary_peak_bytes"] = summaryPeak / n;
  state.counters["write_peak_bytes"] = writePeak / n;
  manager->ResetForTest();
  store->ResetForTest();
}
BENCHMARK(BM_SummaryMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
