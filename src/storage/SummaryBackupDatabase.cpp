/*
 * Caches measurement rows in memory and writes them to day files in the backup directory. AddRow
 * and SetCache fill the cache, DropWritten removes rows that are already stored elsewhere, and
 * BeginSummary and EndSumm decide when WriteCacheLogData puts the rest into the file. A commit
 * moves the window start on and empties the cache; after a failed write both stay. The store lock
 * guards the cache, the window start and the connection alike, and nested calls take it again, so
 * it has to allow re-entry.
 */
#include "storage/SummaryBackupDatabase.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/MeasurementLogSql.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryBackupDatabase)

namespace {
const char kTag[] = "SummBkDB";
constexpr int kMaxReuse = 10;
}  // namespace

SummaryBackupDatabase::SummaryBackupDatabase()
    : DatabaseManager(kTag, MeasurementLogSql::CreateStatement(), kMaxReuse, false) {}

SummaryBackupDatabase::~SummaryBackupDatabase() = default;

void SummaryBackupDatabase::ResetForTest() {
  CloseConnection();
  StoreLock lock(*this);
  cache_.clear();
  window_start_ = TimeStamp();
}

bool SummaryBackupDatabase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "Init DBFl err. ");
}

std::string SummaryBackupDatabase::GetFilePath(const TimeStamp& time) {
  return MeasurementLogSql::CurrentDayFile(FileUtil::GetInstance()->GetSummaryBackupDbDir(),
                                           time.Format(TimeStamp::kDatePattern));
}

std::string SummaryBackupDatabase::CreateDtNumFilePath(const TimeStamp& time) {
  return MeasurementLogSql::NextContinuation(kTag, FileUtil::GetInstance()->GetSummaryBackupDbDir(),
                                             GetFilePath(time));
}

bool SummaryBackupDatabase::AddMeasurementLogData(const TimeStamp& time,
                                                  const std::string& physicalId,
                                                  const std::string& branchNo, double value,
                                                  const std::string& valueId, int32_t scale,
                                                  int32_t fs, int32_t deviceId) {
  AddRow(MeasurementLogRow::Make(time, physicalId, branchNo, value, valueId, scale, fs, deviceId));
  return true;
}

void SummaryBackupDatabase::AddRow(const CachedRow& row) {
  if (!row) return;
  StoreLock lock(*this);
  cache_.push_back(row);
  while (cache_.size() > kMaxCachedRows) cache_.pop_front();
}

// Turns the rows into cached rows and leaves the matching to the overload below.
void SummaryBackupDatabase::DropWritten(const RowList& rows) {
  CachedRowList cached;
  cached.reserve(rows.size());
  for (const Row& row : rows) {
    if (row) cached.push_back(MeasurementLogRow::Make(*row));
  }
  DropWritten(cached);
}

void SummaryBackupDatabase::DropWritten(const CachedRowList& rows) {
  if (rows.empty()) return;
  // The written rows sorted by (common id, time), looked up without copying their texts.
  std::vector<const MeasurementLogRow*> written;
  written.reserve(rows.size());
  for (const CachedRow& row : rows) {
    if (row) written.push_back(row.get());
  }
  // Rows count as equal when common id and time are both the same, so a copy made by
  // MeasurementLogRow::Make from a RowList matches too. The search below has to use the same order
  // as the sort.
  const auto before = [](const MeasurementLogRow* a, const MeasurementLogRow* b) {
    const int common = a->CommonId().compare(b->CommonId());
    return common < 0 || (common == 0 && a->Time() < b->Time());
  };
  std::sort(written.begin(), written.end(), before);
  StoreLock lock(*this);
  cache_.erase(std::remove_if(cache_.begin(), cache_.end(),
                              [&](const CachedRow& row) {
                                return std::binary_search(written.begin(), written.end(), row.get(),
                                                          before);
                              }),
               cache_.end());
}

void SummaryBackupDatabase::SetCache(const TimeStamp& windowStart, const RowList& rows) {
  CachedRowList cached;
  cached.reserve(rows.size());
  for (const Row& row : rows) {
    if (row) cached.push_back(MeasurementLogRow::Make(*row));
  }
  SetCache(windowStart, cached);
}

void SummaryBackupDatabase::SetCache(const TimeStamp& windowStart, const CachedRowList& rows) {
  StoreLock lock(*this);
  window_start_ = windowStart;
  // Not cut to kMaxCachedRows here; the next AddRow trims from the front.
  cache_.assign(rows.begin(), rows.end());
}

std::size_t SummaryBackupDatabase::GetCacheSize() {
  StoreLock lock(*this);
  return cache_.size();
}

void SummaryBackupDatabase::BeginSummary(const TimeStamp& t) {
  StoreLock lock(*this);
  // On a change of day the cache is flushed under the old window start, before rows of the new day
  // come in.
  if (!window_start_.IsSameDay(t)) {
    VELK_LOG_V(kTag, "summ cache data insert.");
    WriteCacheLogData(t);
  }
}

bool SummaryBackupDatabase::EndSumm(const TimeStamp& t, bool force) {
  StoreLock lock(*this);
  // `force` skips the interval test. Otherwise the rows stay in memory until the write interval
  // since the window start is over.
  if (!force &&
      !FlushIntervalPassed(window_start_,
                           LoggerSettingXmlManager::GetInstance()->GetSummaryDBWriteInterval())) {
    VELK_LOG_D(kTag, "EndSumm skip write log. ");
    return false;
  }
  VELK_LOG_V(kTag, "summ data insert.");
  return WriteCacheLogData(t);
}

bool SummaryBackupDatabase::WriteCacheLogData(const TimeStamp& t) {
  StoreLock lock(*this);
  // All cached rows go into the file of the window start's day, whatever their own times; `t` is
  // only the next window start.
  if (!InitDataBaseFile(GetFilePath(window_start_))) return false;
  const CachedRowList rows(cache_.begin(), cache_.end());
  const WriteResult result = WriteRowsInTransaction(
      rows.empty() ? 0 : 1,
      [&](Poco::Data::Session& session, std::size_t) {
        VELK_LOG_V(kTag, "insert:" + MeasurementLogSql::InsertStatement());
        return MeasurementLogSql::InsertRows(session, rows, kTag, false) ? RowWrite::kWritten
                                                                         : RowWrite::kNoRow;
      },
      "WriteCacheLogDat write DB err. ", kLogLevelE, "WriteCacheLogDat write DB err. ");
  // Opens a new continuation file of the day after a failed write. Cache and window start are
  // kept, so the same rows are tried again.
  if (result == WriteResult::kFailed) InitDataBaseFile(CreateDtNumFilePath(window_start_));
  if (result != WriteResult::kCommitted) return false;
  cache_.clear();
  window_start_ = t;
  LoggerLog::I(kTag, "WriteCacheLogDat write success.");
  return true;
}

}  // namespace velk
