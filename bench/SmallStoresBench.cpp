// Small stores at their sizes of a year: one combined-power insert and the 1000-row unsent
// select over a file of 10 million samples (all but the newest 2000 sent), and SetNodCount with
// a period history of 500,000 rows. Files go under VELK_ROOT when it is set, else under a fresh
// temporary root.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "BenchRoot.h"
#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/NodCountDatabase.h"

namespace {

void SetUpOnce() { velk::bench::UseRootOrTemporary("smallbench"); }

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

// Ten million samples one second apart ending now, the newest 2000 unsent.
void SeedCombinedPower(velk::CombinedPowerHistoryDatabase* store) {
  static std::once_flag once;
  std::call_once(once, [store] {
    store->InsertHistory(velk::TimeStamp(std::time_t{0}), "0");
    Exec(store->GetFilePath(),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) "
         "INSERT OR IGNORE INTO combined_power_history SELECT datetime('now', '-' || i || "
         "' seconds'), i * 0.5, CASE WHEN i <= 2000 THEN 0 ELSE 1 END FROM n;"
         "UPDATE combined_power_history SET sent = 1 WHERE time = '1970-01-01 00:00:00';");
  });
}

void BM_CombinedPowerInsert(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::CombinedPowerHistoryDatabase::GetInstance();
  SeedCombinedPower(store);
  // Distinct seconds in the future of the seeded rows.
  static std::time_t next = velk::TimeStamp().EpochSeconds() + 10;
  for (auto _ : state) {
    if (!store->InsertHistory(velk::TimeStamp(next++), "123.4")) state.SkipWithError("insert");
  }
}

void BM_CombinedPowerUnsentSelect(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::CombinedPowerHistoryDatabase::GetInstance();
  SeedCombinedPower(store);
  for (auto _ : state) {
    velk::CombinedPowerHistoryDatabase::RowList rows;
    store->SelectOutputControlHistorySentFlagFalse(rows);
    if (rows.size() != 1000) state.SkipWithError("select");
  }
}

void BM_SetNodCountWithFullHistory(benchmark::State& state) {
  SetUpOnce();
  auto* store = velk::NodCountDatabase::GetInstance();
  store->SetNodCount(1, 1);
  const velk::TimeStamp japan(velk::TimeStamp().EpochSeconds() + 32400);
  const std::string period = store->GetPeriodStart(japan).Format("%Y%m%d");
  const std::string history =
      velk::FileUtil::GetInstance()->GetOfsDbDir() + "/nod_count_history_" + period + ".db";
  Exec(history,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 499998) "
       "INSERT OR IGNORE INTO nod_count_history SELECT 'r' || i, i FROM n");
  int count = 0;
  for (auto _ : state) store->SetNodCount(++count % 100, 5);
}

BENCHMARK(BM_CombinedPowerInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CombinedPowerUnsentSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetNodCountWithFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
