#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/PeriodPool.h"
#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"
#include "storage/MeasurementLogDataInfo.h"
#include "storage/MeasurementLogSql.h"

namespace velk {

// The measurement log's outage copy: while the board runs on reserve power the day files are
// copied outside the SD card, and this store writes the last summary into those copies. It
// keeps a copy of the rows the measurement log has not written yet, and it opens its files
// while database writes are switched off.
class SummaryBackupDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(SummaryBackupDatabase)

 public:
  using Row = std::shared_ptr<MeasurementLogDataInfo>;
  using RowList = std::vector<Row>;
  using CachedRow = MeasurementLogSql::CachedRow;
  using CachedRowList = MeasurementLogSql::CachedRowList;

  // The cache keeps at most this many rows; older ones are dropped.
  static constexpr std::size_t kMaxCachedRows = 100000;

  ~SummaryBackupDatabase() override;

  bool AddMeasurementLogData(const TimeStamp& time, const std::string& physicalId,
                             const std::string& branchNo, double value, const std::string& valueId,
                             int32_t scale, int32_t fs, int32_t deviceId);
  // Caches a row the measurement log also holds (rows are never changed, so both share it).
  void AddRow(const CachedRow& row);
  // Drops the cached rows (by common id and time) that the measurement log has written.
  void DropWritten(const RowList& rows);
  void DropWritten(const CachedRowList& rows);
  // Replaces the window start and the cache (the hand-over at power-off).
  void SetCache(const TimeStamp& windowStart, const RowList& rows);
  void SetCache(const TimeStamp& windowStart, const CachedRowList& rows);
  void BeginSummary(const TimeStamp& t);
  bool EndSumm(const TimeStamp& t, bool force);
  // Writes the cache into the current file of the window start's day in the backup directory.
  bool WriteCacheLogData(const TimeStamp& t);

  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath(const TimeStamp& time);
  std::string CreateDtNumFilePath(const TimeStamp& time);
  std::size_t GetCacheSize();
  void ResetForTest();

 private:
  SummaryBackupDatabase();

  std::deque<CachedRow, PeriodAllocator<CachedRow>> cache_;
  TimeStamp window_start_;
};

}  // namespace velk
