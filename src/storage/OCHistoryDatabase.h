#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "messages/OutputControlHistoryData.h"
#include "storage/MonthFileDatabase.h"

namespace velk {

// The output-control history: the output rates the PCS were held to, one SQLite file per UTC
// month ("output_control_history_YYYYMM.db"). Rate samples of the controls are summed in memory
// and turned into one average row per summary; the averages are written in one batch every
// SummaryDBWriteInterval minutes. At a month change every unsent row of the old month moves into
// the new month's file.
class OCHistoryDatabase : public MonthFileDatabase {
  VELK_SINGLETON_DECLARE(OCHistoryDatabase)

 public:
  using Row = std::shared_ptr<OutputControlHistoryData>;
  using RowList = std::vector<Row>;

  ~OCHistoryDatabase() override;

  // ---- Rate samples and their averages ----
  void SetRate(int32_t rate);
  void ClearRate();
  // Samples since the last clear (read without the lock).
  int64_t GetRateCount() const { return rate_count_.load(); }
  // Caches the average of the samples as a row of `time` (in the self-consumption modes only
  // when it differs from the last cached average) and clears the samples.
  void AddAverageRate(const std::shared_ptr<TimeStamp>& time);
  // Start of a summary: a summary on another UTC day than the window start writes the cache.
  void BeginOutputControlHistoryData(const TimeStamp& time);
  // End of a summary: writes the cache when SummaryDBWriteInterval minutes have passed since the
  // last write, or when forced.
  void EndOutputControlHistoryData(const TimeStamp& time, bool force);
  // Writes the cached rows into the current month's file in one transaction; a row whose date
  // is already stored keeps the stored row. True also for an empty cache.
  bool WriteCacheData(const TimeStamp& time);
  std::size_t GetCacheSize();

  // ---- Rows ----
  // Inserts rows into the current month's file in one transaction; true for an empty list.
  bool InsertOutputControlHistory(const RowList& rows);
  // The newest in-range row of the newest month file of the window that has one.
  void GetLatestOutputControlHistory(RowList& rows);
  void GetLatestOutputControlHistory(const std::string& path, RowList& rows);
  // Up to 1000 rows, newest first, over the month files of the window.
  void SelectOutputControlHistory(RowList& rows);
  void SelectOutputControlHistory(const std::string& path, RowList& rows);
  // Up to 1000 unsent rows of the current month's file, newest first.
  void SelectOutputControlHistorySentFlagFalse(RowList& rows);
  void SelectOutputControlHistorySentFlagFalse(const std::string& path, RowList& rows);
  // Marks the rows of the current month's file whose date lies between the two (inclusive).
  bool UpdateSentFlag(const std::shared_ptr<TimeStamp>& start,
                      const std::shared_ptr<TimeStamp>& end, bool sent);
  bool UpdateSentFlag(const std::string& path, const std::shared_ptr<TimeStamp>& start,
                      const std::shared_ptr<TimeStamp>& end, bool sent);
  // Marks exactly the rows of the current month's file that have the dates of `rows`.
  bool UpdateSentFlag(const RowList& rows, bool sent);
  // Empties every month file of the window; true when each existing one was emptied.
  bool DeleteOCHistoryInfo();
  bool DeleteOCHistoryInfo(const std::string& path);
  // Forgets samples, cache and connection, and sets the window start to now (tests only).
  void ResetForTest();

 private:
  OCHistoryDatabase();

  void AddCacheData(const TimeStamp& time, int32_t rate, bool sent);
  std::string Directory() override;
  int RetentionSetting() override;
  // Moves every unsent row of `previousPath` into the open file, oldest first in batches of
  // 1000; true when nothing is left to move.
  bool CarryRows(const std::string& previousPath, const std::string& path) override;
  // Inserts into the file that is open; `ignoreExisting` keeps a stored row of the same date.
  bool InsertRows(const RowList& rows, bool ignoreExisting, const std::string& operation);
  bool DeleteOutputControlHistoryRecord(const std::string& path, const RowList& rows);
  // Runs a read on the file at `path` (not created when missing) and appends accepted rows.
  void ReadRows(const std::string& path, const std::string& statement, const std::string& operation,
                std::size_t limit, RowList& rows);

  int64_t rate_sum_ = 0;
  std::atomic<int64_t> rate_count_{0};
  int32_t last_cached_rate_ = -1;
  RowList cache_;
  TimeStamp window_start_;
};

}  // namespace velk
