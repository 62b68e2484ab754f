/*
 * Caches measurement rows in memory, writes them in batches to SQLite files per day and reads them
 * back for upload. BeginSummary and EndSumm flush the cache; when the store lock is busy the rows
 * go to CSV cache files instead, which InsertDbData brings back. GetSummDatFromDateAndNotSent
 * keeps the rows it hands out as a batch and UdSummDatInSent marks exactly those, so they are
 * called in that order. The store lock guards the connection and batch, cache_file_mutex_ the
 * reading and writing of CSV files, cache_mutex_ the cache and window start; where nested, they
 * are taken in that order.
 */
#include "storage/SummaryDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "messages/SummaryRecordElement.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/MeasurementLogRow.h"
#include "storage/MeasurementLogSql.h"
#include "storage/SummaryBackupDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "SummDB";
const std::string& kTable = kSummaryDbTableName;
const std::string kMarkerName = "success";
constexpr std::size_t kDayFileNameLength = 27;           // measurement_log_YYYYMMDD.db
constexpr std::size_t kContinuationFileNameLength = 29;  // measurement_log_YYYYMMDD_N.db
// The table name and its underscore take 16 characters and the date 8, so position 24 holds the
// second underscore and 25 the number.
constexpr std::size_t kContinuationDigitPosition = 25;
constexpr int kMaxContinuation = 9;
// A cache file holds at most the capped cache; anything far larger is not ours to load.
constexpr std::size_t kMaxCacheFileBytes = 64u << 20;
// The short wait for the store lock, used where the caller must not be held up by a long read:
// after it the summary runs turn to the cache files and IsSummaryDataFromTime to the cache.
constexpr long kBusyTimeoutMs = 10;
// AppendCacheLine writes ten fields and ReadCacheDataFile drops lines with fewer, so the three
// change together.
constexpr std::size_t kCacheFileFields = 10;

// The continuation number of a backed-up file name (0 for a day file), or -1 when the name is
// no measurement-log day file.
int ContinuationNumber(const std::string& name) {
  // Judged by the dots, the length and the digit alone: neither the table name nor the date is
  // checked, so callers pass names that were listed by the table name.
  if (name.find(".db") == std::string::npos) return -1;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) return -1;
  if (name.size() == kDayFileNameLength) return 0;
  if (name.size() != kContinuationFileNameLength) return -1;
  const char digit = name[kContinuationDigitPosition];
  if (digit < '0' || digit > '9') return -1;
  return digit - '0';
}

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "%Y%m%d" of a row time "%Y-%m-%d %H:%M:%S"; empty when the time is not of that form.
std::string DayOfRowTime(const std::string& time) {
  // The length test covers the first ten characters, which is all that is read; what follows is
  // not checked.
  if (time.size() < 10 || time[4] != '-' || time[7] != '-') return std::string();
  const std::string day = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
  return IsDigits(day) ? day : std::string();
}

// True when none of the row's texts could break a cache-file line.
bool FitsCacheLine(const MeasurementLogRow& row) {
  for (const std::string_view text : {row.CommonId(), std::string_view(row.Time()),
                                      row.PhysicalId(), row.BranchNo(), row.ValueId()}) {
    // Fields are written without quoting, so a comma inside a text would shift the fields behind
    // it when ReadCacheDataFile splits the line, and a line break would cut the line in two.
    if (text.find_first_of(",\r\n") != std::string_view::npos) return false;
  }
  return true;
}

// Appends the row's cache-file line to `out`.
void AppendCacheLine(const MeasurementLogRow& row, std::string& out) {
  // %f of the largest double needs 309 digits before the point, 7 characters from the point on and
  // perhaps a sign, 317 in all, so 512 is enough. Six decimals are kept: 0.1234567 is written as
  // 0.123457.
  char value[512];
  std::snprintf(value, sizeof(value), "%f", row.Value());
  out.append(row.CommonId()).append(",").append(row.Time()).append(",");
  out.append(row.PhysicalId()).append(",").append(row.BranchNo()).append(",");
  out.append(row.ValueId()).append(",").append(value).append(",");
  out.append(std::to_string(row.Scale())).append(",").append(std::to_string(row.Fs()));
  out.append(",").append(std::to_string(row.DeviceId())).append(",");
  out.append(row.Sent() ? "1" : "0").append("\n");
}

std::string Shown(const std::string& path) { return RootPath::Strip(path); }

}  // namespace

SummaryDatabase::SummaryDatabase()
    : DatabaseManager(kTag, MeasurementLogSql::CreateStatement(), 10) {}

SummaryDatabase::~SummaryDatabase() = default;

bool SummaryDatabase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "Init DBFl err. ");
}

// ---- Files ----

std::string SummaryDatabase::GetFilePath(const TimeStamp& time) {
  return GetFilePathOfDay(time.Format(TimeStamp::kDatePattern));
}

// The path is asked anew for each use, as the current file of a day changes once a continuation is
// created.
std::string SummaryDatabase::GetFilePathOfDay(const std::string& day) {
  return MeasurementLogSql::CurrentDayFile(FileUtil::GetInstance()->GetSummaryDbDir(), day);
}

std::string SummaryDatabase::CreateDtNumFilePath(const TimeStamp& time) {
  return MeasurementLogSql::NextContinuation(kTag, FileUtil::GetInstance()->GetSummaryDbDir(),
                                             GetFilePath(time));
}

// Opens the next continuation for the day named in `path`, so later writes leave a file that gave
// an error. True says that the name held a valid day; the outcome of the opening is not part of
// it.
bool SummaryDatabase::CreateDataNumberDatabase(const std::string& path) {
  const std::string name = FileUtil::GetFileName(path);
  static const std::regex kPattern(kSummaryDbTableName + "_([0-9]{8})_?([0-9])?\\.db");
  std::smatch match;
  if (!std::regex_search(name, match, kPattern)) {
    LoggerLog::E(kTag, "CreateDataNumberDatabase not mutch err. [" + name + "]");
    return false;
  }
  const std::string digits = match[1].str();
  const auto day = TimeStamp::CreateFromCompactString(digits + "000000");
  if (!day->IsValid()) {
    LoggerLog::E(kTag, "CreateDataNumberDatabase conv time err. [" + digits + "]");
    return false;
  }
  InitDataBaseFile(CreateDtNumFilePath(*day));
  return true;
}

void SummaryDatabase::TermElapsedDBDelete() {
  const int days = LoggerSettingXmlManager::GetInstance()->GetSummaryDataRetentionCycle();
  VELK_LOG_V(kTag, "SummaryDataRetentionCycle[" + std::to_string(days) + "]");
  DeleteExpiredDayFiles(FileUtil::GetInstance()->GetSummaryDbDir(),
                        "^" + kTable + "_([0-9]{8})(?:_[0-9])?\\.db$", days);
  PruneEmptyContinuations();
}

void SummaryDatabase::PruneEmptyContinuations() {
  StoreLock lock(*this);
  const std::string directory = FileUtil::GetInstance()->GetSummaryDbDir();
  std::set<std::string> days;
  for (const std::string& name : FileUtil::ListFilesContaining(directory, kTable + "_")) {
    // Only days with a continuation are of interest. The name has passed the length test of
    // ContinuationNumber, so the eight date digits can be cut out.
    if (ContinuationNumber(name) > 0) days.insert(name.substr(kTable.size() + 1, 8));
  }
  for (const std::string& day : days) {
    const std::string current = GetFilePathOfDay(day);
    for (const std::string& path : MeasurementLogSql::DayFiles(directory, day)) {
      // The current file stays since the next write goes to it, and the plain day file stays even
      // when empty.
      if (path == current || ContinuationNumber(FileUtil::GetFileName(path)) <= 0) continue;
      if (HoldsNoRow(path)) DeleteDatabaseFile(path);
    }
  }
}

bool SummaryDatabase::HoldsNoRow(const std::string& path) {
  struct stat info {};
  // Whatever cannot be examined counts as holding rows: a failed stat, opening or query all end in
  // false, and the file is kept.
  if (::stat(path.c_str(), &info) != 0) return false;
  if (info.st_size == 0) return true;
  if (!InitDataBaseFile(path)) return false;
  bool empty = false;
  try {
    // Starts at 1, so only a 0 really read from the query marks the file empty. EXISTS stops at
    // the first row and does not count a large table.
    int any = 1;
    session() << "SELECT EXISTS (SELECT 1 FROM " + kTable + ")", into(any),
        Poco::Data::Keywords::now;
    empty = any == 0;
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag, "empty check err. [" + e.displayText() + "] file:" + Shown(path));
  }
  // The file may be deleted: no connection stays on it.
  CloseConnection();
  return empty;
}

// ---- Cache ----

bool SummaryDatabase::AddMeasurementLogData(const TimeStamp& time, const std::string& physicalId,
                                            const std::string& branchNo, double value,
                                            const std::string& valueId, int32_t scale, int32_t fs,
                                            int32_t deviceId) {
  // One row object is shared by both caches. The cache mutex is released before AddRow takes the
  // other store's lock, so this thread does not hold the two at once.
  const CachedRow row =
      MeasurementLogRow::Make(time, physicalId, branchNo, value, valueId, scale, fs, deviceId);
  {
    Poco::Mutex::ScopedLock lock(cache_mutex_);
    cache_.push_back(row);
    TrimCacheLocked();
  }
  // The outage copy keeps the same row: rows are never changed once cached.
  SummaryBackupDatabase::GetInstance()->AddRow(row);
  return true;
}

SummaryDatabase::RowList SummaryDatabase::GetMeasurementLogDataListCache() {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  RowList copy;
  copy.reserve(cache_.size());
  for (const CachedRow& row : cache_) {
    // Callers get copies they may change; the cached rows themselves are shared with the outage
    // copy and must stay as they are.
    copy.push_back(std::make_shared<MeasurementLogDataInfo>(row->ToInfo()));
  }
  return copy;
}

void SummaryDatabase::PushBackMeasurementLogDataListCache(const Row& row) {
  if (!row) return;
  // Converted before the lock is taken, which keeps the time under the mutex short.
  CachedRow cached = MeasurementLogRow::Make(*row);
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  cache_.push_back(std::move(cached));
  TrimCacheLocked();
}

void SummaryDatabase::PushFrontMeasurementLogDataListCache(const RowList& rows) {
  VELK_LOG_V(kTag, "PushFrontMeasurementLogDataListCache set size:" + std::to_string(rows.size()));
  CachedRowList cached;
  cached.reserve(rows.size());
  for (const Row& row : rows) {
    if (row) cached.push_back(MeasurementLogRow::Make(*row));
  }
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  // In front, because the rows loaded from a file are older than those cached since. When the
  // cache is over its limit, TrimCacheLocked therefore drops these first.
  cache_.insert(cache_.begin(), cached.begin(), cached.end());
  TrimCacheLocked();
}

void SummaryDatabase::EraseMeasurementLogDataListCache(std::size_t n) {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  // A count beyond the size clears the cache; the iterator sum below would pass the end.
  if (n >= cache_.size()) {
    cache_.clear();
  } else {
    cache_.erase(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

void SummaryDatabase::EraseRows(const CachedRowList& rows) {
  if (rows.empty()) return;
  // Rows are matched by address, not content: an equal row added since the snapshot stays cached.
  // The caller's shared pointers keep the addresses from being reused meanwhile. std::less gives
  // the fixed order of unrelated pointers that sort and binary_search need, which plain < does not
  // promise.
  std::vector<const MeasurementLogRow*> written;
  written.reserve(rows.size());
  for (const CachedRow& row : rows) written.push_back(row.get());
  std::sort(written.begin(), written.end(), std::less<const MeasurementLogRow*>());
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  cache_.erase(std::remove_if(cache_.begin(), cache_.end(),
                              [&written](const CachedRow& row) {
                                return std::binary_search(written.begin(), written.end(), row.get(),
                                                          std::less<const MeasurementLogRow*>());
                              }),
               cache_.end());
}

// Needs cache_mutex_ held by the caller. The front holds the oldest rows: with a limit of 3 and 5
// rows cached, the first two go and dropped_rows_ grows by 2, to be logged at the next successful
// flush.
void SummaryDatabase::TrimCacheLocked() {
  while (cache_.size() > max_cached_rows_) {
    cache_.pop_front();
    ++dropped_rows_;
  }
}

bool SummaryDatabase::IsTimeStampDataInMeasurementLogDataCache(const TimeStamp& time) {
  const std::string text = time.ToString();
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  for (const CachedRow& row : cache_) {
    if (row->Time() == text) return true;
  }
  return false;
}

std::size_t SummaryDatabase::GetCacheSize() {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  return cache_.size();
}

TimeStamp SummaryDatabase::GetWindowStart() {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  return window_start_;
}

void SummaryDatabase::SetMaxCachedRows(std::size_t rows) {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  max_cached_rows_ = rows;
  TrimCacheLocked();
}

void SummaryDatabase::ResetForTest() {
  CloseConnection();
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  cache_.clear();
  loaded_cache_files_.clear();
  max_cached_rows_ = kDefaultMaxCachedRows;
  dropped_rows_ = 0;
  window_start_ = TimeStamp();
}

// ---- Summary runs ----

void SummaryDatabase::BeginSummary(const TimeStamp& t) {
  // Within the same day there is nothing to do. On a change of day the cache is flushed first, and
  // a successful flush moves the window start to the new day.
  if (GetWindowStart().IsSameDay(t)) return;
  StoreLock lock(*this, kBusyTimeoutMs);
  if (lock.owns()) {
    WriteCacheLogData(t);
  } else {
    VELK_LOG_V(kTag, "BeginSummary mutex timeout.");
    // The rows go to CSV files and the window start stays, so the next BeginSummary tries the
    // flush again.
    WriteCacheLogDataToFile(t.Format(TimeStamp::kDatePattern));
  }
}

bool SummaryDatabase::EndSumm(const TimeStamp& t, bool force) {
  if (!force &&
      !FlushIntervalPassed(GetWindowStart(),
                           LoggerSettingXmlManager::GetInstance()->GetSummaryDBWriteInterval())) {
    VELK_LOG_D(kTag, "EndSumm skip write log. ");
    return false;
  }
  StoreLock lock(*this, kBusyTimeoutMs);
  if (!lock.owns()) {
    VELK_LOG_V(kTag, "EndSumm mutex timeout.");
    WriteCacheLogDataToFile(t.Format(TimeStamp::kDatePattern));
    // False although the rows may be secured in a file: only a flush to the database counts as
    // true.
    return false;
  }
  // WriteCacheLogData takes the same store lock again, so that lock has to allow re-entry by its
  // thread.
  return WriteCacheLogData(t);
}

bool SummaryDatabase::WriteDayRows(const std::string& day, const CachedRowList& rows,
                                   bool insertTexts) {
  const std::string path = GetFilePathOfDay(day);
  const OpenResult opened = OpenDataBaseFileResult(path, "Init DBFl err. ");
  // Switched-off writes are no fault of the file, so no continuation is created for them.
  if (opened == OpenResult::kWriteDisabled) return false;
  const auto dayTime = TimeStamp::CreateFromDateString(day);
  if (opened == OpenResult::kFailed) {
    // The day file does not take writes: later writes of the day go to a new continuation.
    InitDataBaseFile(CreateDtNumFilePath(*dayTime));
    return false;
  }
  // `insertTexts` is set for rows that come from a cache file; besides choosing the log text it is
  // passed on to InsertRows.
  const std::string errorText =
      insertTexts ? "InsertDbData write DB err. " : "WriteCacheLogDat write DB err. ";
  const WriteResult result = WriteRowsInTransaction(
      rows.empty() ? 0 : 1,
      [&](Poco::Data::Session& session, std::size_t) {
        return MeasurementLogSql::InsertRows(session, rows, kTag, insertTexts) ? RowWrite::kWritten
                                                                               : RowWrite::kNoRow;
      },
      errorText, kLogLevelE, errorText);
  if (result == WriteResult::kFailed) {
    // The transaction failed, so none of the rows count as written; the caller keeps them, and a
    // new continuation is opened for the day.
    InitDataBaseFile(CreateDtNumFilePath(*dayTime));
  }
  return result == WriteResult::kCommitted;
}

bool SummaryDatabase::WriteCacheLogData(const TimeStamp& t) {
  StoreLock lock(*this, kBusyTimeoutMs);
  if (!lock.owns()) {
    VELK_LOG_V(kTag, "WriteCacheLogData mutex timeout.");
    WriteCacheLogDataToFile(t.Format(TimeStamp::kDatePattern));
    return false;
  }
  CachedRowList snapshot;
  std::set<std::string> loadedFiles;
  std::string windowDay;
  {
    // Rows, loaded files and window day are taken under one lock so that they belong together: a
    // file loaded after this moment is not deleted below, as its rows are not in the snapshot.
    Poco::Mutex::ScopedLock cacheLock(cache_mutex_);
    snapshot.assign(cache_.begin(), cache_.end());
    loadedFiles = loaded_cache_files_;
    windowDay = window_start_.Format(TimeStamp::kDatePattern);
  }
  // Each row goes to the file of its own day; an empty cache still opens the window start's
  // day file, so a flush fails while writes are switched off.
  std::map<std::string, CachedRowList> days;
  if (snapshot.empty()) days[windowDay];
  // Rows of one day (the common case) are written from the snapshot itself.
  std::string firstDay;
  bool oneDay = true;
  // The day is worked out for each row until a second day turns up; a row without a readable date
  // counts to the window start's day.
  for (const CachedRow& row : snapshot) {
    std::string day = DayOfRowTime(row->Time());
    if (day.empty()) day = windowDay;
    if (firstDay.empty()) {
      firstDay = day;
    } else if (day != firstDay) {
      oneDay = false;
      break;
    }
  }
  if (!snapshot.empty() && oneDay) {
    days[firstDay].swap(snapshot);
  } else {
    for (const CachedRow& row : snapshot) {
      std::string day = DayOfRowTime(row->Time());
      if (day.empty()) day = windowDay;
      days[day].push_back(row);
    }
    snapshot.clear();
    snapshot.shrink_to_fit();
  }
  for (const auto& [day, rows] : days) {
    // Stops at the first failing day. Days already written are gone from the cache; the others
    // stay, as do the window start and the loaded files, and the next flush takes them up again.
    // With days 1 to 3 and a failure on day 2, only day 1 is finished.
    if (!WriteDayRows(day, rows, false)) return false;
    // Written rows leave the cache at once, so a later failure of another day cannot write
    // them again over rows marked sent meanwhile.
    EraseRows(rows);
    // The outage copy only ever needs the rows the card does not hold yet.
    SummaryBackupDatabase::GetInstance()->DropWritten(rows);
  }
  // Only now, with every day committed, can the CSV files go whose rows had been loaded into the
  // cache.
  for (const std::string& path : loadedFiles) {
    VELK_LOG_V(kTag, "del db data file:" + Shown(path));
    if (FileUtil::Exists(path)) FileUtil::DeleteFile(path, false);
  }
  std::size_t dropped = 0;
  {
    Poco::Mutex::ScopedLock cacheLock(cache_mutex_);
    // Erased one by one: a file loaded since the snapshot has to stay in the set.
    for (const std::string& path : loadedFiles) loaded_cache_files_.erase(path);
    window_start_ = t;
    dropped = dropped_rows_;
    dropped_rows_ = 0;
  }
  if (dropped > 0) {
    LoggerLog::W(kTag, "WriteCacheLogData cache full. dropped rows:" + std::to_string(dropped));
  }
  LoggerLog::I(kTag, "WriteCacheLogDat write success.");
  return true;
}

// ---- Cache files ----

bool SummaryDatabase::WriteCacheFile(const std::string& path, const std::string& lines,
                                     bool replace) {
  if (replace) {
    std::string error;
    bool openFailed = false;
    if (FileUtil::ReplaceFileContent(path, lines, &error, &openFailed)) return true;
    LoggerLog::E(kTag, "[" + Shown(path) +
                           (openFailed ? "] fail opena failed. not write."
                                       : "] write failed. msg:" + error));
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    LoggerLog::E(kTag, "[" + Shown(path) + "] fail opena failed. not write.");
    return false;
  }
  bool ok = true;
  // A line cut by a crash would otherwise run into the first line appended now.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    // Starts as a line break, so a failed read adds nothing.
    char last = '\n';
    if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
      ok = FileUtil::WriteAll(fd, "\n", 1);
    }
  }
  // Synced to disk before success is reported, because the caller then drops these rows from the
  // cache.
  ok = ok && FileUtil::WriteAll(fd, lines.data(), lines.size()) && ::fsync(fd) == 0;
  // Saved at once, as close may set errno anew.
  const int error = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    LoggerLog::E(kTag, "[" + Shown(path) + "] write failed. msg:" + std::strerror(error));
  }
  return ok;
}

bool SummaryDatabase::WriteCacheLogDataToFile(const std::string& day) {
  CachedRowList snapshot;
  std::set<std::string> loadedFiles;
  {
    Poco::Mutex::ScopedLock lock(cache_mutex_);
    snapshot.assign(cache_.begin(), cache_.end());
    loadedFiles = loaded_cache_files_;
  }
  // For each day the text to write and the rows it came from, so that only the rows of files
  // really written leave the cache.
  std::map<std::string, std::pair<std::string, CachedRowList>> files;
  for (const CachedRow& row : snapshot) {
    // Such a row stays in memory; it would come back as other rows or not at all.
    if (!FitsCacheLine(*row)) continue;
    std::string rowDay = DayOfRowTime(row->Time());
    if (rowDay.empty()) rowDay = day;
    auto& file = files[rowDay];
    AppendCacheLine(*row, file.first);
    file.second.push_back(row);
  }
  bool ok = true;
  CachedRowList written;
  std::set<std::string> rewritten;
  {
    Poco::Mutex::ScopedLock fileLock(cache_file_mutex_);
    for (const auto& [rowDay, file] : files) {
      const std::string path = FileUtil::GetInstance()->GetMeasurementLogCsvPath(rowDay);
      // A file loaded into the cache has all its rows in the cache: it is rewritten whole, and
      // then loaded again at the next run. Any other file is appended to, never truncated.
      const bool replace = loadedFiles.count(path) > 0;
      if (!WriteCacheFile(path, file.first, replace)) {
        // The rows of this file stay cached; the other days are still written.
        ok = false;
        continue;
      }
      VELK_LOG_V(kTag, "[" + Shown(path) + "] write success.");
      written.insert(written.end(), file.second.begin(), file.second.end());
      if (replace) rewritten.insert(path);
    }
  }
  EraseRows(written);
  if (!rewritten.empty()) {
    Poco::Mutex::ScopedLock lock(cache_mutex_);
    // A rewritten file holds rows that are no longer cached, so it no longer counts as loaded;
    // InsertDbData may load it again, and until then a later write appends to it.
    for (const std::string& path : rewritten) loaded_cache_files_.erase(path);
  }
  return ok;
}

SummaryDatabase::RowList SummaryDatabase::ReadCacheDataFile(const std::string& path) {
  RowList rows;
  std::string text;
  {
    Poco::Mutex::ScopedLock lock(cache_file_mutex_);
    bool tooLarge = false;
    text = StringUtil::ReadFile(path, kMaxCacheFileBytes, &tooLarge);
    if (tooLarge) LoggerLog::E(kTag, "cache file too large. " + RootPath::Strip(path));
  }
  std::size_t skipped = 0;
  for (const std::string& rawLine : StringUtil::Split(StringUtil::Trim(text), '\n')) {
    const std::string line = StringUtil::Trim(rawLine);
    if (line.empty()) continue;
    const std::vector<std::string> fields = StringUtil::Split(line, ',');
    // A line cut short by a crash has too few fields and is skipped, as is one whose numbers or
    // date cannot be read; the rest of the file is still used.
    if (fields.size() < kCacheFileFields) {
      ++skipped;
      continue;
    }
    int32_t valueError = 0;
    int32_t scaleError = 0;
    int32_t fsError = 0;
    int32_t deviceError = 0;
    auto row = std::make_shared<MeasurementLogDataInfo>();
    row->common_id_ = fields[0];
    row->time_ = fields[1];
    row->physical_id_ = fields[2];
    row->branch_no_ = fields[3];
    row->value_id_ = fields[4];
    row->value_ = StringUtil::ToDouble(fields[5], &valueError);
    row->scale_ = StringUtil::ToInt(fields[6], &scaleError);
    row->fs_ = StringUtil::ToInt(fields[7], &fsError);
    row->device_id_ = StringUtil::ToInt(fields[8], &deviceError);
    // Rows from a cache file count as unsent, whatever the tenth field says.
    row->sent_ = false;
    if (valueError != 0 || scaleError != 0 || fsError != 0 || deviceError != 0 ||
        DayOfRowTime(row->time_).empty()) {
      ++skipped;
      continue;
    }
    rows.push_back(row);
  }
  if (skipped > 0) {
    LoggerLog::E(kTag, "ReadCacheDataFile skip line. [" + Shown(path) +
                           "] count:" + std::to_string(skipped));
  }
  return rows;
}

void SummaryDatabase::DeleteCacheDataFiles() {
  const std::string directory = FileUtil::GetInstance()->GetSummaryFunctionDir();
  Poco::Mutex::ScopedLock fileLock(cache_file_mutex_);
  for (const std::string& name : FileUtil::ListFilesContaining(directory, kTable)) {
    VELK_LOG_V(kTag, "del db data file:" + Shown(directory) + "/" + name);
    FileUtil::DeleteFile(directory + "/" + name, false);
  }
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  // Clearing the set matters: a new file under an old path would otherwise be taken as loaded, be
  // skipped by InsertDbData and be overwritten by WriteCacheLogDataToFile.
  loaded_cache_files_.clear();
}

// A file of the window start's day is loaded into the cache and stays on disk until a flush has
// committed its rows; a file of another day is written to that day's database and then deleted.
void SummaryDatabase::InsertDbData() {
  const std::string directory = FileUtil::GetInstance()->GetSummaryFunctionDir();
  static const std::regex kPattern("^" + kSummaryDbTableName + "_([0-9]{8})\\.csv$");
  const std::string windowDay = GetWindowStart().Format(TimeStamp::kDatePattern);
  for (const std::string& name : FileUtil::ListFilesContaining(directory, kTable)) {
    std::smatch match;
    // A full match is asked for, so other files that merely contain the table name are left alone.
    if (!std::regex_match(name, match, kPattern)) continue;
    const std::string day = match[1].str();
    const std::string path = directory + "/" + name;
    if (day == windowDay) {
      {
        Poco::Mutex::ScopedLock lock(cache_mutex_);
        // Its rows are already cached; a second load would double them.
        if (loaded_cache_files_.count(path) > 0) continue;
      }
      VELK_LOG_V(kTag, "InsertDbData today:" + Shown(path));
      const RowList rows = ReadCacheDataFile(path);
      PushFrontMeasurementLogDataListCache(rows);
      Poco::Mutex::ScopedLock lock(cache_mutex_);
      loaded_cache_files_.insert(path);
      continue;
    }
    VELK_LOG_V(kTag, "InsertDbData before day:" + Shown(path));
    CachedRowList rows;
    for (const Row& row : ReadCacheDataFile(path)) rows.push_back(MeasurementLogRow::Make(*row));
    StoreLock lock(*this);
    // After a failure the file stays, and the next call tries it again.
    if (!WriteDayRows(day, rows, true)) continue;
    VELK_LOG_V(kTag, "InsertDbData Del DB data file:" + Shown(path));
    Poco::Mutex::ScopedLock fileLock(cache_file_mutex_);
    FileUtil::DeleteFile(path, false);
  }
}

// ---- Outage backup ----

std::string SummaryDatabase::GetBackupMarkerPath() {
  return FileUtil::GetInstance()->GetSummaryBackupDbDir() + "/" + kMarkerName;
}

bool SummaryDatabase::BackupDatabase() {
  const auto now = TimeStamp::Now();
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  StoreLock lock(*this);
  std::string source = GetFilePath(*now);
  std::string destination = backupDir + "/" + FileUtil::GetFileName(source);
  VELK_LOG_D(kTag, "suumary db copy. src[" + RootPath::Strip(source) + "] dst[" +
                       RootPath::Strip(destination) + "]");
  bool result = FileUtil::CopyFile(source, destination);
  const TimeStamp windowStart = GetWindowStart();
  // SummaryBackupDatabase writes the handed-over cache into the file of the window start's day, so
  // that file is copied too when the day is not today's.
  if (!windowStart.IsSameDay(*now)) {
    source = GetFilePath(windowStart);
    destination = backupDir + "/" + FileUtil::GetFileName(source);
    VELK_LOG_D(kTag, "suumary db copy. casch src[" + RootPath::Strip(source) + "] dst[" +
                         RootPath::Strip(destination) + "]");
    result = FileUtil::CopyFile(source, destination);
  }
  if (result) {
    CachedRowList rows;
    {
      Poco::Mutex::ScopedLock cacheLock(cache_mutex_);
      rows.assign(cache_.begin(), cache_.end());
    }
    SummaryBackupDatabase::GetInstance()->SetCache(windowStart, rows);
    const std::string marker = GetBackupMarkerPath();
    // Created after the copies and the hand-over, because RecoverDatabase takes the marker as the
    // sign that the copies can be used.
    result = FileUtil::CreateFile(marker);
    VELK_LOG_D(kTag, std::string(result ? "create success file. file["
                                        : "create failed success file. file[") +
                         RootPath::Strip(marker) + "]");
  }
  return result;
}

void SummaryDatabase::RecoverDatabase() {
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  if (!FileUtil::Exists(GetBackupMarkerPath())) {
    LoggerLog::I(kTag, "summary database no recovery.");
    return;
  }
  std::vector<std::string> candidates;
  for (const std::string& name : FileUtil::ListFilesContaining(backupDir, kTable)) {
    if (ContinuationNumber(name) >= 0) candidates.push_back(name);
  }
  if (candidates.empty()) {
    LoggerLog::I(kTag, "summary backup no database file.");
    return;
  }
  StoreLock lock(*this);
  const std::string summaryDir = FileUtil::GetInstance()->GetSummaryDbDir();
  for (const std::string& name : candidates) {
    const std::string source = backupDir + "/" + name;
    std::string destination = summaryDir + "/" + name;
    const std::string stem = summaryDir + "/" + name.substr(0, kTable.size() + 9);
    // Tries the copy's own name first and the following numbers after a failure: a file ending in
    // _2 is tried as _2, _3 and so on to _9, a plain day file as itself, then _1 to _9.
    for (int i = ContinuationNumber(name); i <= kMaxContinuation; ++i) {
      if (FileUtil::CopyFile(source, destination)) {
        LoggerLog::I(kTag, "suumary db recovery success. src[" + RootPath::Strip(source) +
                               "] dst[" + RootPath::Strip(destination) + "]");
        break;
      }
      LoggerLog::I(kTag, "suumary db recovery failed. src[" + RootPath::Strip(source) + "] dst[" +
                             RootPath::Strip(destination) + "]");
      destination = stem + "_" + std::to_string(i + 1) + ".db";
    }
  }
  FileUtil::DeleteAllFiles(backupDir);
}

// ---- Reads and sent marking ----

namespace {

constexpr std::size_t kMaxSendRows = 5000;
constexpr std::size_t kIdsPerChunk = 800;
// Pairs per statement: two bound values each, within SQLite's host-parameter limit.
constexpr std::size_t kPairsPerStatement = 499;

// "%Y%m%d" of a measurement-log file's name.
std::string DayOfFile(const std::string& path) {
  const std::string name = FileUtil::GetFileName(path);
  // A shorter name gives an empty day, which SwitchAfterError takes as no day file.
  return name.size() >= kTable.size() + 9 ? name.substr(kTable.size() + 1, 8) : std::string();
}

// How many of the files belong to each day.
std::map<std::string, int> CountFilesOfDays(const std::vector<std::string>& paths) {
  std::map<std::string, int> count;
  for (const std::string& path : paths) ++count[DayOfFile(path)];
  return count;
}

}  // namespace

std::vector<std::string> SummaryDatabase::GetDayFiles(const TimeStamp& from, const TimeStamp& to) {
  std::vector<std::string> paths;
  const auto days = TimeStamp::DaysBetween(from, to);
  if (!days) return paths;
  const std::string directory = FileUtil::GetInstance()->GetSummaryDbDir();
  for (const auto& day : *days) {
    // The files of a day follow one another, which the readers rely on when they clear `seen` at a
    // change of day.
    for (std::string& path :
         MeasurementLogSql::DayFiles(directory, day->Format(TimeStamp::kDatePattern))) {
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

void SummaryDatabase::SwitchAfterError(const std::string& path) {
  const std::string day = DayOfFile(path);
  // Only an error in the day's current file leads to a new continuation; an older file takes no
  // more writes, and each failed read of it would otherwise add another file.
  if (!day.empty() && GetFilePathOfDay(day) == path) CreateDataNumberDatabase(path);
}

bool SummaryDatabase::HasDatabaseFiles(const TimeStamp& from, const TimeStamp& to) {
  const std::string fromDay = from.Format(TimeStamp::kDatePattern);
  const std::string toDay = to.Format(TimeStamp::kDatePattern);
  // Fixed-width digits, year first, so text order is day order. Only names are listed; no file is
  // opened and no lock is taken.
  if (toDay < fromDay) return false;
  for (const std::string& name :
       FileUtil::ListDirectory(FileUtil::GetInstance()->GetSummaryDbDir())) {
    const std::string day = MeasurementLogSql::DayOfFileName(name);
    if (!day.empty() && fromDay <= day && day <= toDay) return true;
  }
  return false;
}

std::shared_ptr<SummaryRecordElement> SummaryDatabase::CreateSummaryRecordElement(
    const MeasurementLogDataInfo& row, int index) {
  char scale[16];
  std::snprintf(scale, sizeof(scale), "%02d", row.scale_);
  // The cast drops the decimals toward zero: 12.9 becomes 12. The scale is text of at least two
  // characters: 1 becomes "01".
  return std::make_shared<SummaryRecordElement>(static_cast<long>(row.value_), scale, row.fs_,
                                                index, row.common_id_,
                                                TimeStamp::CreateFromDateTimeString(row.time_));
}

SummaryDatabase::RowList SummaryDatabase::GetBatch() {
  StoreLock lock(*this);
  return batch_;
}

void SummaryDatabase::ReleaseBatch() {
  StoreLock lock(*this);
  // Swapping with an empty list gives the memory back, which clear() would keep.
  RowList().swap(batch_);
  std::vector<BatchSource>().swap(batch_sources_);
}

// Hands each row to `take` as it is fetched. The same object is filled again for the next row, so
// `take` copies what it wants to keep, and returning false ends the reading early. A Poco
// exception passes to the caller.
void SummaryDatabase::ReadRows(const std::string& statement, const std::vector<std::string>& binds,
                               const std::function<bool(const MeasurementLogDataInfo&)>& take) {
  MeasurementLogDataInfo row;
  int sent = 0;
  Poco::Data::Statement select(session());
  // The targets follow the column order of MeasurementLogSql::SelectColumns, with which every
  // statement passed in starts; a change there has to be made here too.
  select << statement, into(row.common_id_), into(row.time_), into(row.physical_id_),
      into(row.branch_no_), into(row.value_id_), into(row.value_), into(row.scale_), into(row.fs_),
      into(row.device_id_), into(sent), range(0, 1);
  for (const std::string& value : binds) select, bind(value);
  while (!select.done()) {
    if (select.execute() == 0) break;
    row.sent_ = sent != 0;
    if (!take(row)) break;
  }
}

// Chooses the unsent rows between `from` and `to`, plus older ones from `start` on, in two passes:
// the first counts unsent rows per time to find the files and the end of the older range, the
// second reads the rows into the batch and `out`. Returns the earliest of the latest times per
// common id, or null for no rows.
std::shared_ptr<TimeStamp> SummaryDatabase::GetSummDatFromDateAndNotSent(const TimeStamp& from,
                                                                         const TimeStamp& to,
                                                                         const TimeStamp& start,
                                                                         int maxCount,
                                                                         ElementList& out) {
  StoreLock lock(*this);
  const std::string fromText = from.ToString();
  const std::string toText = to.ToString();
  VELK_LOG_D(kTag, "GetSummDatFromDateAndNotSent from[" + fromText + "] to [" + toText + "]");
  batch_.clear();
  batch_sources_.clear();
  const std::string startText = start.ToString();
  std::string olderEnd = startText;
  Poco::Int64 olderTotal = 0;
  std::vector<std::string> chosen;
  const std::string countStatement = "SELECT COUNT(*) AS count, IFNULL(" + kSummaryDbColumnTime +
                                     ",'') FROM " + kTable + " WHERE " + kSummaryDbColumnSent +
                                     " = 0 GROUP BY " + kSummaryDbColumnTime + " ORDER BY " +
                                     kSummaryDbColumnTime + " ASC";
  for (const std::string& path : GetDayFiles(start, to)) {
    // A read never creates a day file.
    if (!FileExists(path) || !InitDataBaseFile(path)) continue;
    try {
      Poco::Int64 count = 0;
      std::string time;
      bool choose = false;
      Poco::Data::Statement select(session());
      select << countStatement, into(count), into(time), range(0, 1);
      while (!select.done()) {
        if (select.execute() == 0) break;
        if (count <= 0 || time.empty()) continue;
        if (time >= fromText) {
          choose = true;
        } else if (olderTotal < maxCount) {
          // The limit is tested before the adding, so a time is taken whole and the total may pass
          // `maxCount`. With a limit of 100 and older times of 60 rows each, the second is still
          // taken, making 120, and the third is not.
          olderTotal += count;
          olderEnd = time;
          choose = true;
        }
      }
      if (choose) chosen.push_back(path);
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "GetSummDatFmDateAndNotSent DB err. [" + e.displayText() +
                             "] file:" + RootPath::Strip(path));
      SwitchAfterError(path);
    }
  }
  const std::string statement = MeasurementLogSql::SelectColumns() + " WHERE " +
                                kSummaryDbColumnSent + " = 0 AND ((" + kSummaryDbColumnTime +
                                " BETWEEN ? AND ?) OR (" + kSummaryDbColumnTime +
                                " BETWEEN ? AND ?)) ORDER BY " + kSummaryDbColumnTime + " ASC, " +
                                kSummaryDbColumnCommonId + " ASC";
  VELK_LOG_D(kTag, "Select query [" + statement + "]");
  const std::map<std::string, int> filesOfDay = CountFilesOfDays(chosen);
  // The batch row of each (common id, time) of the day read so far, for days of several files.
  std::unordered_map<std::string, std::size_t> seen;
  std::string seenDay;
  bool full = false;
  for (const std::string& path : chosen) {
    if (!InitDataBaseFile(path)) continue;
    BatchSource source{path, DayOfFile(path), {}};
    const bool severalFiles = filesOfDay.at(source.day) > 1;
    if (source.day != seenDay) {
      seen.clear();
      seenDay = source.day;
    }
    try {
      std::string previousId;
      int index = 0;
      ReadRows(statement, {startText, olderEnd, fromText, toText},
               [&](const MeasurementLogDataInfo& row) {
                 if (row.common_id_.empty() || row.time_.empty()) return true;
                 if (severalFiles) {
                   // emplace stores the index the row will have in the batch if it is new; if not,
                   // the entry found holds the index of the first copy.
                   const auto found =
                       seen.emplace(row.common_id_ + '\n' + row.time_, batch_.size());
                   if (!found.second) {
                     // Sent once, marked in this file as well.
                     source.rows.push_back(found.first->second);
                     return true;
                   }
                 }
                 // Numbers a run of rows with the same id: A, A, B, A gives 1, 2, 1, 1. The count
                 // starts again with each file.
                 index = (index == 0 || row.common_id_ != previousId) ? 1 : index + 1;
                 previousId = row.common_id_;
                 source.rows.push_back(batch_.size());
                 batch_.push_back(std::make_shared<MeasurementLogDataInfo>(row));
                 out.push_back(CreateSummaryRecordElement(row, index));
                 if (batch_.size() >= kMaxSendRows) {
                   VELK_LOG_D(kTag, "data insert stop max data");
                   full = true;
                   return false;
                 }
                 return true;
               });
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "GetSummaryDataFromDateAndNotSent DB err. [" + e.displayText() +
                             "] file:" + RootPath::Strip(path));
      SwitchAfterError(path);
    }
    // Kept even when the reading broke off or failed, as the rows taken so far are in the batch
    // and have to be marked.
    if (!source.rows.empty()) batch_sources_.push_back(std::move(source));
    if (full) {
      VELK_LOG_D(kTag, "data insert stop max data. loop break.");
      break;
    }
  }
  // When id A reaches 10:05 and id B 10:03, 10:03 is returned. An empty text is smaller than any
  // time, so the first row of an id sets its entry.
  std::map<std::string, std::string> latest;
  for (const Row& row : batch_) {
    std::string& time = latest[row->common_id_];
    if (row->time_ > time) time = row->time_;
  }
  std::string earliest;
  for (const auto& [id, time] : latest) {
    if (earliest.empty() || time < earliest) earliest = time;
  }
  VELK_LOG_D(kTag, "total cnt of send dat[" + std::to_string(batch_.size()) + "]");
  if (earliest.empty()) return nullptr;
  return TimeStamp::CreateFromDateTimeString(earliest);
}

bool SummaryDatabase::UdSummDatInSent(const TimeStamp& from, const TimeStamp& to) {
  StoreLock lock(*this);
  const auto days = TimeStamp::DaysBetween(from, to);
  if (!days || days->empty()) return false;
  if (batch_.empty()) return true;
  std::set<std::string> dayTexts;
  for (const auto& day : *days) dayTexts.insert(day->Format(TimeStamp::kDatePattern));
  const std::string head = "UPDATE " + kTable + " SET " + kSummaryDbColumnSent + " = 1";
  bool marked = true;
  for (const BatchSource& source : batch_sources_) {
    if (dayTexts.count(source.day) == 0) continue;
    if (!FileExists(source.path) || !InitDataBaseFile(source.path)) continue;
    // The file's rows of the batch: their times per common id, ids in ascending order. Exactly
    // these rows are marked: a time range per id would also mark rows in the gap between two
    // read windows, which would then never be uploaded.
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::size_t row : source.rows) {
      // A row found in several files is listed in each source, so each copy gets its mark.
      groups[batch_[row]->common_id_].push_back(batch_[row]->time_);
    }
    std::vector<const std::pair<const std::string, std::vector<std::string>>*> ids;
    for (const auto& group : groups) ids.push_back(&group);
    std::vector<std::vector<std::pair<std::string, std::string>>> statements;
    // Ids are cut into chunks of 800 and each chunk into statements of up to 499 pairs. 1000 ids
    // with one time each give 499 and 301 pairs from the first chunk and 200 from the second,
    // three statements.
    for (std::size_t first = 0; first < ids.size(); first += kIdsPerChunk) {
      const std::size_t last = std::min(ids.size(), first + kIdsPerChunk);
      LoggerLog::I(kTag, "UdSummDatInSent. [" + head + " ...]");
      std::vector<std::pair<std::string, std::string>> pairs;
      for (std::size_t i = first; i < last; ++i) {
        for (const std::string& time : ids[i]->second) {
          pairs.emplace_back(ids[i]->first, time);
          if (pairs.size() == kPairsPerStatement) {
            statements.push_back(std::move(pairs));
            pairs.clear();
          }
        }
      }
      if (!pairs.empty()) statements.push_back(std::move(pairs));
      if (last - first == kIdsPerChunk) {
        VELK_LOG_V(kTag, "UdSummDatInSent. itr_index:[" + std::to_string(kIdsPerChunk - 1) + "]");
        VELK_LOG_V(kTag, "UdSummDatInSent. Over 800 CommonId");
      }
    }
    // All statements of the file run in one transaction, so its rows are marked together or not at
    // all.
    const WriteResult result = WriteRowsInTransaction(
        statements.size(),
        [&](Poco::Data::Session& session, std::size_t i) {
          std::string values;
          for (std::size_t k = 0; k < statements[i].size(); ++k) {
            // Two pairs give "(?,?),(?,?)".
            values += k == 0 ? "(?,?)" : ",(?,?)";
          }
          const std::string statement = head + " WHERE (" + kSummaryDbColumnCommonId + ", " +
                                        kSummaryDbColumnTime + ") IN (VALUES " + values + ")";
          VELK_LOG_V(kTag, "UdSummDatInSent. [" + statement + "]");
          Poco::Data::Statement update(session);
          update << statement;
          for (const auto& pair : statements[i]) update, bind(pair.first), bind(pair.second);
          update.execute();
          return RowWrite::kWritten;
        },
        "UdSummDatInSent err. ", kLogLevelE, "UdSummDatInSent err. ");
    if (result != WriteResult::kCommitted) {
      // The rows of the other files are marked all the same; these are sent again later.
      SwitchAfterError(source.path);
      marked = false;
    }
  }
  VELK_LOG_V(kTag, "UdSummDatInSent. End Update");
  return marked;
}

void SummaryDatabase::GetSummaryDataFromDateAndId(const TimeStamp& from, const TimeStamp& to,
                                                  const std::string& commonId, ElementList& out) {
  StoreLock lock(*this);
  std::string statement = MeasurementLogSql::SelectColumns() + " WHERE ";
  std::vector<std::string> binds;
  // An empty id means all ids, and then the condition and its value are both left out. The bound
  // values have to follow the order of the marks: id, from, to.
  if (!commonId.empty()) {
    statement += kSummaryDbColumnCommonId + " = ? AND ";
    binds.push_back(commonId);
  }
  statement += kSummaryDbColumnTime + " BETWEEN ? AND ? ORDER BY " + kSummaryDbColumnCommonId +
               " ASC, " + kSummaryDbColumnTime + " ASC";
  binds.push_back(from.ToString());
  binds.push_back(to.ToString());
  const std::vector<std::string> files = GetDayFiles(from, to);
  const std::map<std::string, int> filesOfDay = CountFilesOfDays(files);
  // The rows of the day sent so far, for days of several files: each is sent once.
  std::unordered_set<std::string> seen;
  std::string seenDay;
  int index = 0;
  for (const std::string& path : files) {
    if (!FileExists(path) || !InitDataBaseFile(path)) continue;
    const std::string day = DayOfFile(path);
    const bool severalFiles = filesOfDay.at(day) > 1;
    if (day != seenDay) {
      seen.clear();
      seenDay = day;
    }
    try {
      ReadRows(statement, binds, [&](const MeasurementLogDataInfo& row) {
        if (row.time_.empty()) return true;
        if (severalFiles && !seen.insert(row.common_id_ + '\n' + row.time_).second) return true;
        // Numbered through over all files and ids of the call, unlike the batch numbering, which
        // starts again with each run of an id.
        out.push_back(CreateSummaryRecordElement(row, ++index));
        return true;
      });
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "GetSummaryDataFromDateAndId DB err. [" + e.displayText() +
                             "] file:" + RootPath::Strip(path));
      SwitchAfterError(path);
    }
  }
}

bool SummaryDatabase::IsSummaryDataFromTime(const TimeStamp& t) {
  const std::string path = GetFilePath(t);
  const std::string text = t.ToString();
  // The database is asked first and the cache only when that gives nothing, as a row may not be
  // flushed yet. A busy lock or a query error also falls through to the cache.
  bool found = false;
  if (FileExists(path)) {
    StoreLock lock(*this, kBusyTimeoutMs);
    if (!lock.owns()) {
      LoggerLog::E(kTag, "IsSummaryDataFromTime mutex timeout.");
    } else if (InitDataBaseFile(path)) {
      try {
        ReadRows(MeasurementLogSql::SelectColumns() + " WHERE " + kSummaryDbColumnTime + " = ?",
                 {text}, [&](const MeasurementLogDataInfo& row) {
                   found = !row.time_.empty();
                   return false;
                 });
      } catch (const Poco::Exception& e) {
        LoggerLog::E(kTag, "IsSummaryDataFromTime DB err. [" + e.displayText() + "]");
      }
    }
  }
  if (!found) found = IsTimeStampDataInMeasurementLogDataCache(t);
  VELK_LOG_V(kTag, "IsSummaryDataFromTime result:" + std::string(found ? "1" : "0") +
                       " time:" + text + " db:" + RootPath::Strip(path));
  return found;
}

bool SummaryDatabase::GetSummaryDataMapKeyFromDate(const TimeStamp& t,
                                                   std::vector<std::string>& keys) {
  StoreLock lock(*this);
  const std::string statement =
      MeasurementLogSql::SelectColumns() + " WHERE " + kSummaryDbColumnTime + " = ?";
  VELK_LOG_V(kTag, "GetSummaryDataMapKeyFromDate Query :" + statement);
  const std::string path = GetFilePath(t);
  // A missing file yields false, whereas a file without a matching row yields true and adds no
  // key.
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  try {
    std::string shown;
    ReadRows(statement, {t.ToString()}, [&](const MeasurementLogDataInfo& row) {
      if (row.time_.empty()) return true;
      // Value id and branch number are joined without a separator; callers must build their keys
      // the same way.
      keys.push_back(row.value_id_ + row.branch_no_);
      shown += keys.back() + ",";
      return true;
    });
    VELK_LOG_V(kTag, "GetSummaryDataMapKeyFromDate get id:" + shown);
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "GetSummaryDataMapKeyFromDate DB err. [" + e.displayText() +
                           "] file:" + RootPath::Strip(path));
    // `path` came from GetFilePath and so is the current file, which makes the test in
    // SwitchAfterError unnecessary. Keys added before the error stay in `keys`.
    CreateDataNumberDatabase(path);
    return false;
  }
}

}  // namespace velk
