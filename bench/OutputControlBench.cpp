// Output control: GetCurrentControlRate called from 8 channel threads at once (one decision per
// call under the manager's lock), and UpdateOutputRate with a changed rate each time over a
// window of 12 sparse history months (every other month has an empty file, only the oldest holds
// a row), as p50/p99 counters in microseconds. Files go under VELK_ROOT when it is set, else
// under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "core/TimeUtil.h"
#include "outputcontrol/OutputControlManager.h"
#include "storage/OCHistoryDatabase.h"

namespace {

class OcMode : public velk::DaemonServices {
 public:
  int GetFuncMode() const override { return 4; }
};

std::shared_ptr<velk::ManualClock> g_clock;

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    velk::bench::UseRootOrTemporary("ocbench");
    static OcMode mode;
    velk::DaemonServices::Install(&mode);
    g_clock = std::make_shared<velk::ManualClock>(velk::Clock::NowWallMicros());
    velk::Clock::Install(g_clock);
    auto* manager = velk::OutputControlManager::GetInstance();
    manager->SetEnabledForTest(true, 7);
    manager->SetCapacitiesForTest(100.0, 100.0);
    manager->SetSalesTypeForTest("0");
    manager->SetCloudSendForTest(false);
    // The current interval holds now, the next one starts in an hour.
    velk::TimeStamp start;
    start.Add(Poco::Timestamp::resolution(), -1800);
    velk::TimeStamp next;
    next.Add(Poco::Timestamp::resolution(), 3600);
    manager->UpdateCurrentTargetPower(start.ToCompactString(), 0, true, 50.0);
    manager->UpdateNextTargetPower(next.ToCompactString(), 0, true, 60.0);
  });
}

void Percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // Each thread reports its own figures; the report shows their mean.
  const auto perThread = benchmark::Counter::kAvgThreads;
  state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], perThread);
  state.counters["p99_us"] =
      benchmark::Counter(micros[std::min(micros.size() - 1, micros.size() * 99 / 100)], perThread);
  state.counters["max_us"] = benchmark::Counter(micros.back(), perThread);
}

void BM_GetCurrentControlRate(benchmark::State& state) {
  SetUpOnce();
  auto* manager = velk::OutputControlManager::GetInstance();
  std::vector<double> micros;
  int sum = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    sum += manager->GetCurrentControlRate("PCS-1", true);
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  benchmark::DoNotOptimize(sum);
  Percentiles(state, micros);
}

void MakeMonthFile(const std::string& path, bool withRow) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS output_control_history (date VARCHAR(23),rate "
                 "INTEGER,sent BOOLEAN DEFAULT 0,PRIMARY KEY(date))",
                 nullptr, nullptr, nullptr);
    if (withRow) {
      sqlite3_exec(db,
                   "INSERT OR IGNORE INTO output_control_history VALUES ('2000-01-01 00:00:00', "
                   "55, 1)",
                   nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close(db);
}

void BM_UpdateOutputRateSparseMonths(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::OCHistoryDatabase::GetInstance();
  auto* manager = velk::OutputControlManager::GetInstance();
  store->DeleteOCHistoryInfo();
  for (int i = 1; i < 12; ++i) {
    int year = 0;
    int month = 0;
    velk::TimeUtil::AddMonths(year, month, -i);
    const std::string path = store->GetFilePath(year, month);
    if (i == 11) {
      MakeMonthFile(path, true);
    } else if (i % 2 == 1) {
      MakeMonthFile(path, false);
    }
  }
  std::vector<double> micros;
  int rate = 0;
  for (auto _ : state) {
    // One second on, so every changed rate is a row of its own.
    g_clock->AdvanceMillis(1000);
    rate = (rate + 1) % 101;
    const auto begin = std::chrono::steady_clock::now();
    manager->UpdateOutputRate(rate);
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  Percentiles(state, micros);
  store->DeleteOCHistoryInfo();
}

BENCHMARK(BM_GetCurrentControlRate)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateOutputRateSparseMonths)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
