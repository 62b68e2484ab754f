#include "storage/SummaryDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryDatabase)

using Poco::Data::Keywords::use;

namespace {

const char kTag[] = "SummDB";
const std::string& kTable = kSummaryDbTableName;
const std::string kMarkerName = "success";
constexpr std::size_t kDayFileNameLength = 27;           // measurement_log_YYYYMMDD.db
constexpr std::size_t kContinuationFileNameLength = 29;  // measurement_log_YYYYMMDD_N.db
constexpr std::size_t kContinuationDigitPosition = 25;
constexpr int kMaxContinuation = 9;
constexpr long kBusyTimeoutMs = 10;
constexpr std::size_t kCacheFileFields = 10;

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kSummaryDbColumnCommonId +
         " VARCHAR(38), " + kSummaryDbColumnTime + " VARCHAR(19), " + kSummaryDbColumnPhysicalId +
         " VARCHAR(4), " + kSummaryDbColumnBranchNo + " VARCHAR(2), " + kSummaryDbColumnValueId +
         " VARCHAR(32), " + kSummaryDbColumnValue + " REAL, " + kSummaryDbColumnScale +
         " INTEGER, " + kSummaryDbColumnFs + " INTEGER, " + kSummaryDbColumnDeviceId +
         " INTEGER, " + kSummaryDbColumnSent + " BOOLEAN DEFAULT 0, PRIMARY KEY( " +
         kSummaryDbColumnCommonId + ", " + kSummaryDbColumnTime + "))";
}

std::string InsertStatement() {
  return "INSERT OR REPLACE INTO " + kTable + " (" + kSummaryDbColumnCommonId + "," +
         kSummaryDbColumnTime + "," + kSummaryDbColumnPhysicalId + "," + kSummaryDbColumnBranchNo +
         "," + kSummaryDbColumnValueId + "," + kSummaryDbColumnValue + "," + kSummaryDbColumnScale +
         "," + kSummaryDbColumnFs + "," + kSummaryDbColumnDeviceId + "," + kSummaryDbColumnSent +
         ") VALUES (?,?,?,?,?,?,?,?,?,?)";
}

// The continuation number of a backed-up file name (0 for a day file), or -1 when the name is
// no measurement-log day file.
int ContinuationNumber(const std::string& name) {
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
  if (time.size() < 10 || time[4] != '-' || time[7] != '-') return std::string();
  const std::string day = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
  return IsDigits(day) ? day : std::string();
}

// The stored value: the value as "%f" prints it (six decimals).
double RoundedValue(double value) {
  char text[512];
  std::snprintf(text, sizeof(text), "%f", value);
  return std::strtod(text, nullptr);
}

// True when none of the row's texts could break a cache-file line.
bool FitsCacheLine(const MeasurementLogDataInfo& row) {
  for (const std::string* text :
       {&row.common_id_, &row.time_, &row.physical_id_, &row.branch_no_, &row.value_id_}) {
    if (text->find_first_of(",\r\n") != std::string::npos) return false;
  }
  return true;
}

std::string CacheLine(const MeasurementLogDataInfo& row) {
  char value[512];
  std::snprintf(value, sizeof(value), "%f", row.value_);
  return row.common_id_ + "," + row.time_ + "," + row.physical_id_ + "," + row.branch_no_ + "," +
         row.value_id_ + "," + value + "," + std::to_string(row.scale_) + "," +
         std::to_string(row.fs_) + "," + std::to_string(row.device_id_) + "," +
         (row.sent_ ? "1" : "0") + "\n";
}

std::string Shown(const std::string& path) { return RootPath::Strip(path); }

}  // namespace

SummaryDatabase::SummaryDatabase() : DatabaseManager(kTag, CreateStatement(), 10) {}

SummaryDatabase::~SummaryDatabase() = default;

bool SummaryDatabase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "Init DBFl err. ");
}

// ---- Files ----

std::string SummaryDatabase::GetFilePath(const TimeStamp& time) {
  return GetFilePathOfDay(time.Format(TimeStamp::kDatePattern));
}

std::string SummaryDatabase::GetFilePathOfDay(const std::string& day) {
  const std::string directory = FileUtil::GetInstance()->GetSummaryDbDir();
  const std::string dayName = kTable + "_" + day;
  std::string current = dayName + ".db";
  for (const std::string& name : FileUtil::ListFilesContaining(directory, dayName)) {
    if (name.size() == kDayFileNameLength || name.size() == kContinuationFileNameLength) {
      current = name;
    }
  }
  return directory + "/" + current;
}

std::string SummaryDatabase::CreateDtNumFilePath(const TimeStamp& time) {
  const std::string current = GetFilePath(time);
  const std::string directory = FileUtil::GetInstance()->GetSummaryDbDir() + "/";
  const std::string name = FileUtil::GetFileName(current);
  std::string result = current;
  if (name.size() == kDayFileNameLength) {
    const std::vector<std::string> parts = StringUtil::Split(name, '.');
    if (name.find(".db") == std::string::npos) {
      LoggerLog::E(kTag, "CreateDtNumFilePath no extension err. [" + name + "]");
    } else if (parts.size() != 2) {
      LoggerLog::E(kTag, "CreateDtNumFilePath extension num err. [" + name + "]");
    } else {
      result = directory + parts[0] + "_1." + parts[1];
    }
  } else if (name.size() == kContinuationFileNameLength) {
    int32_t error = 0;
    const int32_t digit = StringUtil::ToInt(name.substr(kContinuationDigitPosition, 1), &error);
    const int32_t next = digit + 1;
    if (error != 0 || next > kMaxContinuation) {
      LoggerLog::E(kTag, "CreateDtNumFilePath err.[" + std::to_string(error) + "] num[" +
                             std::to_string(next) + "]");
    } else {
      const std::vector<std::string> parts = StringUtil::Split(name, '.');
      if (parts.size() != 2) {
        LoggerLog::E(kTag, "CreateDtNumFilePath extension num err. [" + name + "]");
      } else {
        result = directory + parts[0].substr(0, parts[0].size() - 2) + "_" + std::to_string(next) +
                 "." + parts[1];
      }
    }
  } else {
    LoggerLog::E(kTag, "CreateDtNumFilePath file size err. [" + name + "]");
  }
  if (result != current) {
    VELK_LOG_D(kTag, "CreateDtNumFilePath chg file path. [" + Shown(current) + "]->[" +
                         Shown(result) + "]");
  }
  return result;
}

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
}

// ---- Cache ----

bool SummaryDatabase::AddMeasurementLogData(const TimeStamp& time, const std::string& physicalId,
                                            const std::string& branchNo, double value,
                                            const std::string& valueId, int32_t scale, int32_t fs,
                                            int32_t deviceId) {
  auto row = std::make_shared<MeasurementLogDataInfo>();
  row->common_id_ = physicalId + branchNo + valueId;
  row->time_ = time.ToString();
  row->physical_id_ = physicalId;
  row->branch_no_ = branchNo;
  row->value_id_ = valueId;
  row->value_ = value;
  row->scale_ = scale;
  row->fs_ = fs;
  row->device_id_ = deviceId;
  row->sent_ = false;
  PushBackMeasurementLogDataListCache(row);
  return true;
}

SummaryDatabase::RowList SummaryDatabase::GetMeasurementLogDataListCache() {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  RowList copy;
  copy.reserve(cache_.size());
  for (const Row& row : cache_) copy.push_back(std::make_shared<MeasurementLogDataInfo>(*row));
  return copy;
}

void SummaryDatabase::PushBackMeasurementLogDataListCache(const Row& row) {
  if (!row) return;
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  cache_.push_back(row);
  TrimCacheLocked();
}

void SummaryDatabase::PushFrontMeasurementLogDataListCache(const RowList& rows) {
  VELK_LOG_V(kTag, "PushFrontMeasurementLogDataListCache set size:" + std::to_string(rows.size()));
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it) cache_.push_front(*it);
  }
  TrimCacheLocked();
}

void SummaryDatabase::EraseMeasurementLogDataListCache(std::size_t n) {
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  if (n >= cache_.size()) {
    cache_.clear();
  } else {
    cache_.erase(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

void SummaryDatabase::EraseRows(const RowList& rows) {
  if (rows.empty()) return;
  std::unordered_set<const MeasurementLogDataInfo*> written;
  written.reserve(rows.size());
  for (const Row& row : rows) written.insert(row.get());
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  std::deque<Row> kept;
  for (Row& row : cache_) {
    if (written.count(row.get()) == 0) kept.push_back(std::move(row));
  }
  cache_.swap(kept);
}

void SummaryDatabase::TrimCacheLocked() {
  while (cache_.size() > max_cached_rows_) {
    cache_.pop_front();
    ++dropped_rows_;
  }
}

bool SummaryDatabase::IsTimeStampDataInMeasurementLogDataCache(const TimeStamp& time) {
  const std::string text = time.ToString();
  Poco::Mutex::ScopedLock lock(cache_mutex_);
  for (const Row& row : cache_) {
    if (row->time_ == text) return true;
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
  if (GetWindowStart().IsSameDay(t)) return;
  StoreLock lock(*this, kBusyTimeoutMs);
  if (lock.owns()) {
    WriteCacheLogData(t);
  } else {
    VELK_LOG_V(kTag, "BeginSummary mutex timeout.");
    WriteCacheLogDataToFile(t.Format(TimeStamp::kDatePattern));
  }
}

bool SummaryDatabase::EndSumm(const TimeStamp& t, bool force) {
  const int64_t intervalMs =
      static_cast<int64_t>(LoggerSettingXmlManager::GetInstance()->GetSummaryDBWriteInterval()) *
      60000;
  const TimeStamp windowStart = GetWindowStart();
  const int64_t elapsedMs =
      (Clock::NowWallMicros() - windowStart.GetTimestamp()->epochMicroseconds()) / 1000;
  if (!force && elapsedMs < intervalMs) {
    VELK_LOG_D(kTag, "EndSumm skip write log. ");
    return false;
  }
  StoreLock lock(*this, kBusyTimeoutMs);
  if (!lock.owns()) {
    VELK_LOG_V(kTag, "EndSumm mutex timeout.");
    WriteCacheLogDataToFile(t.Format(TimeStamp::kDatePattern));
    return false;
  }
  return WriteCacheLogData(t);
}

bool SummaryDatabase::WriteDayRows(const std::string& day, const RowList& rows, bool insertTexts) {
  const std::string path = GetFilePathOfDay(day);
  const OpenResult opened = OpenDataBaseFileResult(path, "Init DBFl err. ");
  if (opened == OpenResult::kWriteDisabled) return false;
  const auto dayTime = TimeStamp::CreateFromDateString(day);
  if (opened == OpenResult::kFailed) {
    // The day file does not take writes: later writes of the day go to a new continuation.
    InitDataBaseFile(CreateDtNumFilePath(*dayTime));
    return false;
  }
  // Bound column vectors: one prepared statement runs once per row.
  std::vector<std::string> commonIds, times, physicalIds, branchNos, valueIds;
  std::vector<double> values;
  std::vector<int32_t> scales, fss, deviceIds, sents;
  const std::string infText =
      insertTexts ? "skip insert Inf data. PID:" : "skip write Inf data. PID:";
  const std::string nanText =
      insertTexts ? "skip insert Nan data. PID:" : "skip write Nan data. PID:";
  for (const Row& row : rows) {
    if (std::isinf(row->value_)) {
      LoggerLog::W(kTag, infText + row->common_id_ + ", MID:" + row->value_id_);
      continue;
    }
    if (std::isnan(row->value_)) {
      LoggerLog::W(kTag, nanText + row->common_id_ + ", MID:" + row->value_id_);
      continue;
    }
    commonIds.push_back(row->common_id_);
    times.push_back(row->time_);
    physicalIds.push_back(row->physical_id_);
    branchNos.push_back(row->branch_no_);
    valueIds.push_back(row->value_id_);
    values.push_back(RoundedValue(row->value_));
    scales.push_back(row->scale_);
    fss.push_back(row->fs_);
    deviceIds.push_back(row->device_id_);
    sents.push_back(0);
  }
  const std::string errorText =
      insertTexts ? "InsertDbData write DB err. " : "WriteCacheLogDat write DB err. ";
  const WriteResult result = WriteRowsInTransaction(
      commonIds.empty() ? 0 : 1,
      [&](Poco::Data::Session& session, std::size_t) {
        Poco::Data::Statement insert(session);
        insert << InsertStatement(), use(commonIds), use(times), use(physicalIds), use(branchNos),
            use(valueIds), use(values), use(scales), use(fss), use(deviceIds), use(sents);
        return insert.execute() < commonIds.size() ? RowWrite::kNoRow : RowWrite::kWritten;
      },
      errorText, kLogLevelE, errorText);
  if (result == WriteResult::kFailed) {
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
  RowList snapshot;
  std::set<std::string> loadedFiles;
  std::string windowDay;
  {
    Poco::Mutex::ScopedLock cacheLock(cache_mutex_);
    snapshot.assign(cache_.begin(), cache_.end());
    loadedFiles = loaded_cache_files_;
    windowDay = window_start_.Format(TimeStamp::kDatePattern);
  }
  // Each row goes to the file of its own day; an empty cache still opens the window start's
  // day file, so a flush fails while writes are switched off.
  std::map<std::string, RowList> days;
  if (snapshot.empty()) days[windowDay];
  for (const Row& row : snapshot) {
    std::string day = DayOfRowTime(row->time_);
    if (day.empty()) day = windowDay;
    days[day].push_back(row);
  }
  for (const auto& [day, rows] : days) {
    if (!WriteDayRows(day, rows, false)) return false;
    // Written rows leave the cache at once, so a later failure of another day cannot write
    // them again over rows marked sent meanwhile.
    EraseRows(rows);
  }
  for (const std::string& path : loadedFiles) {
    VELK_LOG_V(kTag, "del db data file:" + Shown(path));
    if (FileUtil::Exists(path)) FileUtil::DeleteFile(path, false);
  }
  std::size_t dropped = 0;
  {
    Poco::Mutex::ScopedLock cacheLock(cache_mutex_);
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
    char last = '\n';
    if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
      ok = FileUtil::WriteAll(fd, "\n", 1);
    }
  }
  ok = ok && FileUtil::WriteAll(fd, lines.data(), lines.size()) && ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    LoggerLog::E(kTag, "[" + Shown(path) + "] write failed. msg:" + std::strerror(error));
  }
  return ok;
}

bool SummaryDatabase::WriteCacheLogDataToFile(const std::string& day) {
  RowList snapshot;
  std::set<std::string> loadedFiles;
  {
    Poco::Mutex::ScopedLock lock(cache_mutex_);
    snapshot.assign(cache_.begin(), cache_.end());
    loadedFiles = loaded_cache_files_;
  }
  std::map<std::string, std::pair<std::string, RowList>> files;
  for (const Row& row : snapshot) {
    // Such a row stays in memory; it would come back as other rows or not at all.
    if (!FitsCacheLine(*row)) continue;
    std::string rowDay = DayOfRowTime(row->time_);
    if (rowDay.empty()) rowDay = day;
    auto& file = files[rowDay];
    file.first += CacheLine(*row);
    file.second.push_back(row);
  }
  bool ok = true;
  RowList written;
  std::set<std::string> rewritten;
  {
    Poco::Mutex::ScopedLock fileLock(cache_file_mutex_);
    for (const auto& [rowDay, file] : files) {
      const std::string path = FileUtil::GetInstance()->GetMeasurementLogCsvPath(rowDay);
      // A file loaded into the cache has all its rows in the cache: it is rewritten whole, and
      // then loaded again at the next run. Any other file is appended to, never truncated.
      const bool replace = loadedFiles.count(path) > 0;
      if (!WriteCacheFile(path, file.first, replace)) {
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
    for (const std::string& path : rewritten) loaded_cache_files_.erase(path);
  }
  return ok;
}

SummaryDatabase::RowList SummaryDatabase::ReadCacheDataFile(const std::string& path) {
  RowList rows;
  std::string text;
  {
    Poco::Mutex::ScopedLock lock(cache_file_mutex_);
    text = StringUtil::ReadFile(path);
  }
  std::size_t skipped = 0;
  for (const std::string& rawLine : StringUtil::Split(StringUtil::Trim(text), '\n')) {
    const std::string line = StringUtil::Trim(rawLine);
    if (line.empty()) continue;
    const std::vector<std::string> fields = StringUtil::Split(line, ',');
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
  loaded_cache_files_.clear();
}

void SummaryDatabase::InsertDbData() {
  const std::string directory = FileUtil::GetInstance()->GetSummaryFunctionDir();
  static const std::regex kPattern("^" + kSummaryDbTableName + "_([0-9]{8})\\.csv$");
  const std::string windowDay = GetWindowStart().Format(TimeStamp::kDatePattern);
  for (const std::string& name : FileUtil::ListFilesContaining(directory, kTable)) {
    std::smatch match;
    if (!std::regex_match(name, match, kPattern)) continue;
    const std::string day = match[1].str();
    const std::string path = directory + "/" + name;
    if (day == windowDay) {
      {
        Poco::Mutex::ScopedLock lock(cache_mutex_);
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
    const RowList rows = ReadCacheDataFile(path);
    StoreLock lock(*this);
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
  if (!windowStart.IsSameDay(*now)) {
    source = GetFilePath(windowStart);
    destination = backupDir + "/" + FileUtil::GetFileName(source);
    VELK_LOG_D(kTag, "suumary db copy. casch src[" + RootPath::Strip(source) + "] dst[" +
                         RootPath::Strip(destination) + "]");
    result = FileUtil::CopyFile(source, destination);
  }
  if (result) {
    const std::string marker = GetBackupMarkerPath();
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

}  // namespace velk
