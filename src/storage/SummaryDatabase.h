#pragma once

#include <Poco/Mutex.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/PeriodPool.h"
#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"
#include "storage/MeasurementLogDataInfo.h"
#include "storage/MeasurementLogSql.h"

namespace velk {

class SummaryRecordElement;

// The measurement log: one SQLite file per UTC day ("measurement_log_YYYYMMDD.db", with the
// continuations "_1" to "_9" of a day whose file failed to take a write). The summary run adds
// rows to an in-memory cache that is written in one transaction per day file at most every
// SummaryDBWriteInterval minutes; while the store is busy the cache goes to per-day cache files
// that a later run loads back. At power-off the day files are copied to a backup folder outside
// the SD card; the copies come back when summaries start again.
class SummaryDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(SummaryDatabase)

 public:
  using Row = std::shared_ptr<MeasurementLogDataInfo>;
  using RowList = std::vector<Row>;
  // The rows as the cache holds them (shared with the outage copy).
  using CachedRow = MeasurementLogSql::CachedRow;
  using CachedRowList = MeasurementLogSql::CachedRowList;

  // The cache holds at most this many rows while flushes keep failing; older rows are dropped.
  static constexpr std::size_t kDefaultMaxCachedRows = 100000;

  ~SummaryDatabase() override;

  // ---- Write side ----
  // Appends one row (sent false) to the cache; always true.
  bool AddMeasurementLogData(const TimeStamp& time, const std::string& physicalId,
                             const std::string& branchNo, double value, const std::string& valueId,
                             int32_t scale, int32_t fs, int32_t deviceId);
  // Start of the summary run for time `t`: a run on another UTC day than the window start
  // flushes the cache first (or writes it to the cache files when the store is busy).
  void BeginSummary(const TimeStamp& t);
  // End of the summary run: flushes when SummaryDBWriteInterval minutes have passed since the
  // window start, or when forced. True when a flush ran and succeeded.
  bool EndSumm(const TimeStamp& t, bool force);
  // Writes the cache, each row into the current file of its own UTC day, one transaction per
  // day file. On success the window start becomes `t`; on failure the unwritten rows stay
  // cached (a database error moves the day to its next continuation file).
  bool WriteCacheLogData(const TimeStamp& t);
  // Loads the cache files: the window start's day back into the front of the cache (each file
  // once), every other day straight into that day's current file (deleted once committed).
  void InsertDbData();

  // ---- Files ----
  // The current file of a time's UTC day: its highest existing continuation, else the day file.
  std::string GetFilePath(const TimeStamp& time);
  // The name of the following continuation of the time's day (the current file once _9 is
  // reached or the current name is not understood).
  std::string CreateDtNumFilePath(const TimeStamp& time);
  // Opens the following continuation of the day that the file at `path` belongs to; false when
  // the name is no measurement-log file name.
  bool CreateDataNumberDatabase(const std::string& path);
  bool InitDataBaseFile(const std::string& path);
  // Deletes the day files (continuations included) older than SummaryDataRetentionCycle, then
  // the continuations that hold no row, unless one is the current file of its day.
  void TermElapsedDBDelete();

  // ---- Cache ----
  RowList GetMeasurementLogDataListCache();
  void PushBackMeasurementLogDataListCache(const Row& row);
  void PushFrontMeasurementLogDataListCache(const RowList& rows);
  void EraseMeasurementLogDataListCache(std::size_t n);
  bool IsTimeStampDataInMeasurementLogDataCache(const TimeStamp& time);
  std::size_t GetCacheSize();
  TimeStamp GetWindowStart();
  void SetMaxCachedRows(std::size_t rows);

  // ---- Cache files ----
  // Appends the cache to the cache files, each row to the file of its own UTC day (`day`, as
  // "%Y%m%d", takes rows whose time is not understood), and drops the written rows from the
  // cache. Rows whose texts would break the line format stay in memory. False when a file
  // could not be written.
  bool WriteCacheLogDataToFile(const std::string& day);
  // The rows of a cache file; malformed lines are skipped (one E line per file).
  RowList ReadCacheDataFile(const std::string& path);
  // Deletes every cache file.
  void DeleteCacheDataFiles();

  // ---- Reads and sent marking ----
  // Reads and marks go to every file of a day (the day file and its continuations), so rows a
  // day file took before a write failure moved the day on are still uploaded; a row found in
  // two files of its day is read once and marked in both.
  using ElementList = std::vector<std::shared_ptr<SummaryRecordElement>>;
  // The unsent rows of [from, to] and, while fewer than `maxCount` older unsent rows have been
  // counted, of the older window from `start`; at most 5000 rows. Appends their elements to
  // `out` and keeps the rows as the batch, each with the file it came from. Returns the
  // earliest of the latest times of each common id, or null when nothing was read.
  std::shared_ptr<TimeStamp> GetSummDatFromDateAndNotSent(const TimeStamp& from,
                                                          const TimeStamp& to,
                                                          const TimeStamp& start, int maxCount,
                                                          ElementList& out);
  // Marks sent exactly the (common id, time) rows of the batch, each in the file it was read
  // from, for the files of the days of [from, to]. False when a file could not be marked (the
  // other files are marked all the same).
  bool UdSummDatInSent(const TimeStamp& from, const TimeStamp& to);
  // Every row (sent or not) of [from, to] of one common id, or of all when it is empty.
  void GetSummaryDataFromDateAndId(const TimeStamp& from, const TimeStamp& to,
                                   const std::string& commonId, ElementList& out);
  // Whether rows of summary time `t` exist in its day file or in the cache.
  bool IsSummaryDataFromTime(const TimeStamp& t);
  // Appends valueId + branchNo of each row of summary time `t`; false when its file is missing.
  bool GetSummaryDataMapKeyFromDate(const TimeStamp& t, std::vector<std::string>& keys);
  // True when a file (day file or continuation) of at least one UTC day of [from, to] exists.
  // One listing of the folder, whatever the length of the range.
  bool HasDatabaseFiles(const TimeStamp& from, const TimeStamp& to);
  // Every existing file of every UTC day from `from` to `to`, in order: each day's file, then
  // its continuations.
  std::vector<std::string> GetDayFiles(const TimeStamp& from, const TimeStamp& to);
  static std::shared_ptr<SummaryRecordElement> CreateSummaryRecordElement(
      const MeasurementLogDataInfo& row, int index);
  // The rows of the last GetSummDatFromDateAndNotSent.
  RowList GetBatch();
  // Frees the rows of the last GetSummDatFromDateAndNotSent once they are marked or given up;
  // an upload of a large plant holds thousands of them.
  void ReleaseBatch();

  // ---- Outage backup ----
  // Copies today's current day file (and that of the window start's day, when it differs) to
  // the backup folder and creates the "success" marker there; true on success.
  bool BackupDatabase();
  // When the marker exists, copies the backed-up day files back and empties the backup folder.
  void RecoverDatabase();
  std::string GetBackupMarkerPath();

  // Forgets the cache, the loaded cache files, the connection and the cap, and sets the window
  // start to now (tests only).
  void ResetForTest();

 private:
  SummaryDatabase();

  // The current file of a UTC day given as "%Y%m%d".
  std::string GetFilePathOfDay(const std::string& day);
  // Deletes the continuations without rows that failed writes left behind; the current file of
  // each day stays, so the next write goes where it would have gone.
  void PruneEmptyContinuations();
  // True when the file holds no measurement row (a file that cannot be read counts as holding
  // rows).
  bool HoldsNoRow(const std::string& path);
  // Writes rows of one day into that day's current file in one transaction. False with the
  // rows untouched on failure (a database error moves the day to its next continuation).
  // `insertTexts` selects the log texts of InsertDbData instead of those of a flush.
  bool WriteDayRows(const std::string& day, const CachedRowList& rows, bool insertTexts);
  // Removes exactly these rows from the cache (rows added meanwhile stay).
  void EraseRows(const CachedRowList& rows);
  // Drops the oldest rows past the cap; call with the cache lock held.
  void TrimCacheLocked();
  // Appends (or, for a file whose rows are all in the cache, replaces) one cache file.
  bool WriteCacheFile(const std::string& path, const std::string& lines, bool replace);

  // Reads every row of `statement` (the ten columns) from the open file.
  void ReadRows(const std::string& statement, const std::vector<std::string>& binds,
                const std::function<bool(const MeasurementLogDataInfo&)>& take);

  // After a failed read or mark of `path`: a new continuation of its day when it is the day's
  // current file (the one writes go to); an earlier file of the day takes no writes.
  void SwitchAfterError(const std::string& path);

  // A file the last unsent read took rows from: the indices of its batch rows.
  struct BatchSource {
    std::string path;
    std::string day;
    std::vector<std::size_t> rows;
  };
  // The rows of the last unsent read and the files they came from; guarded by the store lock.
  RowList batch_;
  std::vector<BatchSource> batch_sources_;
  // Guards the cache, the window start, the loaded cache files and the drop count. Never held
  // while the store lock is taken.
  Poco::Mutex cache_mutex_;
  std::deque<CachedRow, PeriodAllocator<CachedRow>> cache_;
  // Summary time of the last successful flush; the construction time until the first.
  TimeStamp window_start_;
  // Cache files of the window start's day whose rows were put back into the cache; they are
  // deleted by the next successful flush and not loaded again before.
  std::set<std::string> loaded_cache_files_;
  std::size_t max_cached_rows_ = kDefaultMaxCachedRows;
  std::size_t dropped_rows_ = 0;
  // Held while a cache file is written or read.
  Poco::Mutex cache_file_mutex_;
};

}  // namespace velk
