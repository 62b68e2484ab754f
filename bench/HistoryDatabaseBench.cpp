// Output-control history: the latency of SetRate (called by the 100 ms control timers) while
// another thread writes cached averages with WriteCacheData, as p50/p99 counters in
// microseconds; and GetLatestOutputControlHistory over a window of 12 sparse month files (every
// other month has an empty file, only the oldest holds a row). Files go under VELK_ROOT when it
// is set, else under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRoot.h"
#include "core/DaemonServices.h"
#include "core/TimeStamp.h"
#include "core/TimeUtil.h"
#include "storage/OCHistoryDatabase.h"

namespace {

// Every average becomes a row, as in the output-control mode.
class OcMode : public velk::DaemonServices {
 public:
  int GetFuncMode() const override { return 4; }
};

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    velk::bench::UseRootOrTemporary("historybench");
    static OcMode mode;
    velk::DaemonServices::Install(&mode);
  });
}

void BM_SetRateWhileFlushing(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::OCHistoryDatabase::GetInstance();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Distinct dates far in the past, one second apart.
    std::time_t next =
        velk::TimeStamp::CreateFromDateTimeString("2001-01-01 00:00:00")->EpochSeconds();
    while (!stop.load()) {
      for (int i = 0; i < 200; ++i) {
        store->SetRate(i % 100);
        store->AddAverageRate(std::make_shared<velk::TimeStamp>(next++));
      }
      store->WriteCacheData(velk::TimeStamp());
    }
  });
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    store->SetRate(42);
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  stop = true;
  writer.join();
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
  }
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

void BM_GetLatestOverSparseMonths(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::OCHistoryDatabase::GetInstance();
  store->DeleteOCHistoryInfo();
  for (int i = 0; i < 12; ++i) {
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
  // The current month's file is empty too.
  store->DeleteOCHistoryInfo(store->GetCurrentFilePath());
  std::size_t found = 0;
  for (auto _ : state) {
    velk::OCHistoryDatabase::RowList rows;
    store->GetLatestOutputControlHistory(rows);
    found += rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows_found"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_SetRateWhileFlushing)->UseRealTime();
BENCHMARK(BM_GetLatestOverSparseMonths)->Unit(benchmark::kMicrosecond);

}  // namespace
