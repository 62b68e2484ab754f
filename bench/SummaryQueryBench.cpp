// The summary upload's database work: read a batch of at most 5000 unsent rows and mark it sent,
// over 3 day files of about 100,000 rows each (288 summaries of 348 values a day). One
// iteration is one batch; the counter rows_per_batch shows what a batch held. Files go under
// VELK_ROOT when it is set, else under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "BenchRoot.h"
#include "core/TimeStamp.h"
#include "storage/SummaryDatabase.h"

namespace {

constexpr int kDays = 3;
constexpr int kSummariesPerDay = 288;
constexpr int kValues = 348;

void SetUpOnce() { velk::bench::UseRootOrTemporary("querybench"); }

void BM_ReadAndMarkBatch(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::SummaryDatabase::GetInstance();
  store->ResetForTest();
  // Days of their own for each run, far from the present.
  static std::time_t firstDay =
      velk::TimeStamp::CreateFromDateTimeString("2031-01-01 00:00:00")->EpochSeconds();
  const std::time_t base = firstDay;
  firstDay += 86400 * (kDays + 1);
  char physicalId[8];
  for (int day = 0; day < kDays; ++day) {
    for (int summary = 0; summary < kSummariesPerDay; ++summary) {
      const velk::TimeStamp t(base + day * 86400 + summary * 300);
      for (int value = 0; value < kValues; ++value) {
        std::snprintf(physicalId, sizeof(physicalId), "%02d%02d", value / 40 + 1, value % 40);
        store->AddMeasurementLogData(t, physicalId, "01", value, "V" + std::to_string(value), 2, 1,
                                     7);
      }
    }
    store->EndSumm(velk::TimeStamp(base + day * 86400 + 86399), true);
  }
  const velk::TimeStamp start(base);
  const velk::TimeStamp to(base + kDays * 86400 - 1);
  const velk::TimeStamp from(base + kDays * 86400 - 3600);
  long rows = 0;
  long batches = 0;
  for (auto _ : state) {
    velk::SummaryDatabase::ElementList out;
    store->GetSummDatFromDateAndNotSent(from, to, start, 1000000, out);
    store->UdSummDatInSent(start, to);
    rows += static_cast<long>(out.size());
    ++batches;
  }
  state.counters["rows_per_batch"] = batches > 0 ? static_cast<double>(rows) / batches : 0;
}

// Each batch marks 5000 of the 300,000 rows: 50 batches stay well within the data.
BENCHMARK(BM_ReadAndMarkBatch)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
