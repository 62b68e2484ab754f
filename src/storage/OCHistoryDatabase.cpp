/*
 * Averages output-rate samples in memory and keeps the averages in one SQLite table per month
 * file, where readers fetch them and mark them as sent. SetRate feeds a sum and a count,
 * AddAverageRate turns these into a cached row, and WriteCacheData moves the cache to disk,
 * triggered at the begin or end of a summary. File operations share one session, which
 * InitDataBaseFile points at a path, so a step that needs another file must open it first. Locked
 * methods call other locked methods, so the store lock must stay re-entrant.
 */
#include "storage/OCHistoryDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <algorithm>

#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/TimeUtil.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(OCHistoryDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "OCHisDB";
const std::string& kTable = kOcHistoryDbTableName;
const std::string& kDate = kOcHistoryDbColumnDate;
const std::string& kRate = kOcHistoryDbColumnRate;
const std::string& kSent = kOcHistoryDbColumnSent;
constexpr int kMaxReuse = 10;
// Must agree with the LIMIT 1000 written out in the select statements below. It caps the caller's
// whole list, while the SQL limit applies to a single file.
constexpr std::size_t kReadLimit = 1000;
constexpr std::size_t kCarryBatch = 1000;
// Bound values per statement of a list: within SQLite's host-parameter and depth limits.
constexpr std::size_t kMaxBoundValues = 500;
constexpr int kDefaultWriteIntervalMinutes = 5;

// The column order date, rate, sent is relied on by WriteCacheData, which inserts by position
// without naming columns. The primary key allows one row per date, and that is what INSERT OR
// IGNORE tests. Dates are stored and compared as text, so ORDER BY, BETWEEN and the carry cursor
// need date strings that sort in time order.
std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kDate + " VARCHAR(23)," + kRate +
         " INTEGER," + kSent + " BOOLEAN DEFAULT 0,PRIMARY KEY(" + kDate + "))";
}

// NULL columns become plain values, so into() can fill a string and two ints. A NULL rate reads as
// -1, which ReadRows rejects as out of range.
std::string SelectColumns() {
  return " SELECT IFNULL(" + kDate + ",''), IFNULL(" + kRate + ",-1), IFNULL(" + kSent +
         ",0) FROM " + kTable;
}

// Used for log text only; file operations need the full path.
std::string Shown(const std::string& path) { return RootPath::Strip(path); }

}  // namespace

OCHistoryDatabase::OCHistoryDatabase()
    : MonthFileDatabase(kTag, CreateStatement(), kMaxReuse, kTable,
                        "InitDataBaseFile create DB err. ") {
  // Construction and the test reset share one code path, so both begin with the same state.
  ResetForTest();
}

OCHistoryDatabase::~OCHistoryDatabase() = default;

void OCHistoryDatabase::ResetForTest() {
  {
    StoreLock lock(*this);
    rate_sum_ = 0;
    rate_count_ = 0;
    last_cached_rate_ = -1;
    cache_.clear();
    window_start_ = TimeStamp();
  }
  ResetMonthState();
}

// ---- Files ----

std::string OCHistoryDatabase::Directory() {
  return FileUtil::GetInstance()->GetOutputControlHistoryDbDir();
}

int OCHistoryDatabase::RetentionSetting() {
  return LoggerSettingXmlManager::GetInstance()->GetOutputControlHistoryRetensionCycleMonth();
}

// Each batch is inserted into the new file before it is deleted from the old one. A failure
// between the two leaves rows in both files rather than in none, and a repeated carry ignores
// those already inserted. A missing previous file means there is nothing to carry and counts as
// success.
bool OCHistoryDatabase::CarryRows(const std::string& previousPath, const std::string& path) {
  if (!FileExists(previousPath)) return true;
  std::string after;
  for (;;) {
    RowList rows;
    // Oldest first from where the last batch ended, so every batch makes progress.
    const std::string statement = SelectColumns() + " WHERE " + kSent + " = 0 AND " + kDate +
                                  " > ? ORDER BY " + kDate + " ASC LIMIT " +
                                  std::to_string(kCarryBatch);
    bool failed = false;
    try {
      if (!InitDataBaseFile(previousPath)) return false;
      OutputControlHistoryData row;
      int sent = 0;
      Poco::Data::Statement select(session());
      // range(0, 1) makes each execute fetch one row into the same variables, so the loop has to
      // store a copy of the row before it fetches the next.
      select << statement, into(row.date_), into(row.rate_), into(sent), bind(after), range(0, 1);
      while (!select.done()) {
        if (select.execute() == 0) break;
        if (row.date_.empty()) continue;
        row.sent_ = sent != 0;
        rows.push_back(std::make_shared<OutputControlHistoryData>(row));
      }
    } catch (const Poco::Exception& e) {
      ReportError(kLogLevelF, "SelectOutputControlHistorySentFlagFalse read DB err. ",
                  e.displayText());
      failed = true;
    }
    VELK_LOG_V(kTag, Shown(previousPath) + "copy_data:" + std::to_string(rows.size()));
    // Rows collected before a read error are dropped here, before anything is inserted or deleted,
    // so they remain in the old file.
    if (failed) return false;
    if (rows.empty()) return true;
    // The select left the session on the previous file. InsertRows writes to whatever file is
    // open, so the target must be opened first.
    if (!InitDataBaseFile(path)) return false;
    if (!InsertRows(rows, true, "InsertOutputControlHistory")) return false;
    if (!DeleteOutputControlHistoryRecord(previousPath, rows)) return false;
    // The cursor is the date of the last row in this batch. With 2500 unsent rows the loop moves
    // 1000, 1000 and 500, and a fourth read finds none and ends it.
    after = rows.back()->date_;
    if (!InitDataBaseFile(path)) return false;
  }
}

// ---- Rate samples ----

void OCHistoryDatabase::SetRate(int32_t rate) {
  // The sum and the count change under one lock, so an average never mixes a new sum with an old
  // count. The count is atomic as well because GetRateCount reads it without the lock.
  StoreLock lock(*this);
  rate_sum_ += rate;
  const int64_t count = ++rate_count_;
  VELK_LOG_V(kTag, "set rate:" + std::to_string(rate) + " t_rate:" + std::to_string(rate_sum_) +
                       " cnt:" + std::to_string(count));
}

void OCHistoryDatabase::ClearRate() {
  StoreLock lock(*this);
  rate_sum_ = 0;
  rate_count_ = 0;
  VELK_LOG_V(kTag, "clr t_rate:" + std::to_string(rate_sum_) +
                       " cnt:" + std::to_string(rate_count_.load()));
}

void OCHistoryDatabase::AddAverageRate(const std::shared_ptr<TimeStamp>& time) {
  StoreLock lock(*this);
  const int64_t count = rate_count_.load();
  // With no samples there is nothing to average, and the division below would be by zero. No row
  // is cached.
  if (count == 0) {
    rate_sum_ = 0;
    return;
  }
  // Integer division drops the fraction: samples 50, 51 and 51 give 152 / 3 = 50.
  const auto average = static_cast<int32_t>(rate_sum_ / count);
  AddCacheData(time ? *time : TimeStamp(), average, false);
  // The samples are cleared even when AddCacheData dropped the average as a repeat, so the next
  // average covers new samples only.
  ClearRate();
}

void OCHistoryDatabase::AddCacheData(const TimeStamp& time, int32_t rate, bool sent) {
  StoreLock lock(*this);
  // Outside the self-consumption modes every average becomes a row.
  if ((DaemonServices::Get().GetFuncMode() & 3) == 0) last_cached_rate_ = -1;
  // Compares with the last average cached, not the last one written, so a flush does not cause a
  // repeat to be stored. A skipped repeat leaves no trace in the history: the earlier row stands
  // for the rate until it changes.
  if (rate == last_cached_rate_) {
    VELK_LOG_V(kTag, "same rate." + std::to_string(rate));
    return;
  }
  auto row = std::make_shared<OutputControlHistoryData>();
  row->date_ = time.ToString();
  row->rate_ = rate;
  row->sent_ = sent;
  cache_.push_back(row);
  last_cached_rate_ = rate;
}

std::size_t OCHistoryDatabase::GetCacheSize() {
  StoreLock lock(*this);
  return cache_.size();
}

void OCHistoryDatabase::BeginOutputControlHistoryData(const TimeStamp& time) {
  StoreLock lock(*this);
  // If this write fails, the window start keeps its old day, so the next summary tries again.
  if (!window_start_.IsSameDay(time)) WriteCacheData(TimeStamp(time));
}

void OCHistoryDatabase::EndOutputControlHistoryData(const TimeStamp& time, bool force) {
  StoreLock lock(*this);
  int minutes = LoggerSettingXmlManager::GetInstance()->GetSummaryDBWriteInterval();
  // A zero or negative setting would give no usable interval, so the default applies.
  if (minutes <= 0) minutes = kDefaultWriteIntervalMinutes;
  if (force || FlushIntervalPassed(window_start_, minutes)) {
    WriteCacheData(time);
  } else {
    VELK_LOG_D(kTag, "EndOutputControlHistoryData skip write log. ");
  }
}

bool OCHistoryDatabase::WriteCacheData(const TimeStamp& time) {
  StoreLock lock(*this);
  CheckMonthChange();
  if (cache_.empty()) return true;
  if (!InitDataBaseFile(GetCurrentFilePath())) return false;
  // A row whose date is already stored (a direct insert in the same second) keeps the stored
  // row; the ignored row is no failure and never blocks the rows after it.
  const std::string statement = "INSERT OR IGNORE INTO " + kTable + " VALUES (?,?,?)";
  const WriteResult result = WriteRowsInTransaction(
      cache_.size(),
      [&](Poco::Data::Session& session, std::size_t i) {
        const Row& row = cache_[i];
        VELK_LOG_V(kTag, "WriteCacheData QUERY:" + statement);
        int sent = row->sent_ ? 1 : 0;
        Poco::Data::Statement insert(session);
        insert << statement, bind(row->date_), bind(row->rate_), bind(sent);
        // INSERT OR IGNORE reports 0 affected rows when the date already exists.
        return insert.execute() == 0 ? RowWrite::kSkipped : RowWrite::kWritten;
      },
      "WriteCacheData write DB err. ", kLogLevelF, "WriteCacheData write DB err. ");
  // Without a commit the cache and window start stay as they are, and a later call writes the same
  // rows again. The window start also stays put when the cache was empty, so the interval runs
  // from the last write that had rows.
  if (result != WriteResult::kCommitted) return false;
  cache_.clear();
  window_start_ = time;
  LoggerLog::I(kTag, "WriteCacheLogDat write success.");
  return true;
}

// ---- Rows ----

bool OCHistoryDatabase::InsertRows(const RowList& rows, bool ignoreExisting,
                                   const std::string& operation) {
  // The caller must have opened the target file. Null entries are skipped. Without ignoreExisting,
  // a date that is already stored violates the primary key and raises an error instead of being
  // passed over.
  StoreLock lock(*this);
  const std::string statement = std::string(ignoreExisting ? "INSERT OR IGNORE" : "INSERT") +
                                " INTO " + kTable + " (" + kDate + "," + kRate + "," + kSent +
                                ") VALUES (?,?,?)";
  const WriteResult result = WriteRowsInTransaction(
      rows.size(),
      [&](Poco::Data::Session& session, std::size_t i) {
        const Row& row = rows[i];
        if (!row) return RowWrite::kSkipped;
        VELK_LOG_V(kTag, operation + " QUERY:" + statement);
        int sent = row->sent_ ? 1 : 0;
        Poco::Data::Statement insert(session);
        insert << statement, bind(row->date_), bind(row->rate_), bind(sent);
        if (insert.execute() > 0) return RowWrite::kWritten;
        return ignoreExisting ? RowWrite::kSkipped : RowWrite::kNoRow;
      },
      operation + " write DB err. ", kLogLevelF, operation + " write DB err. ");
  return result == WriteResult::kCommitted;
}

bool OCHistoryDatabase::InsertOutputControlHistory(const RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  if (rows.empty()) return true;
  if (!InitDataBaseFile(GetCurrentFilePath())) return false;
  return InsertRows(rows, false, "InsertOutputControlHistory");
}

bool OCHistoryDatabase::DeleteOutputControlHistoryRecord(const std::string& path,
                                                         const RowList& rows) {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "DeleteOutputControlHistoryRecord " + Shown(path));
  if (rows.empty()) return true;
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  // Rounds up, so a partly filled last chunk still gets a statement: 1000 rows make 2 chunks, 1001
  // make 3. All chunks share one transaction.
  const std::size_t chunks = (rows.size() + kMaxBoundValues - 1) / kMaxBoundValues;
  const WriteResult result = WriteRowsInTransaction(
      chunks,
      [&](Poco::Data::Session& session, std::size_t chunk) {
        const std::size_t begin = chunk * kMaxBoundValues;
        const std::size_t end = std::min(rows.size(), begin + kMaxBoundValues);
        std::string statement = "DELETE FROM " + kTable + " WHERE ";
        for (std::size_t i = begin; i < end; ++i) {
          statement += (i == begin ? "" : " OR ") + kDate + " = ?";
        }
        VELK_LOG_V(kTag, "DeleteOutputControlHistoryRecord:" + statement);
        Poco::Data::Statement remove(session);
        remove << statement;
        // bind copies its value, so the temporary string may go away before execute. A null row
        // still binds something, because each placeholder needs a value.
        for (std::size_t i = begin; i < end; ++i) remove, bind(rows[i] ? rows[i]->date_ : "");
        remove.execute();
        return RowWrite::kWritten;
      },
      "DeleteOutputControlHistoryRecord read DB err. ", kLogLevelF,
      "DeleteOutputControlHistoryRecord read DB err. ");
  return result == WriteResult::kCommitted;
}

void OCHistoryDatabase::ReadRows(const std::string& path, const std::string& statement,
                                 const std::string& operation, std::size_t limit, RowList& rows) {
  // The limit counts entries already in the list, not just those added here. Errors are logged but
  // not returned, and rows appended before one stay in the list, so a caller cannot tell a failed
  // read from a short one.
  StoreLock lock(*this);
  // A read never creates a month file.
  if (!FileExists(path) || !InitDataBaseFile(path)) return;
  VELK_LOG_V(kTag, operation + " QUERY:" + statement);
  try {
    OutputControlHistoryData row;
    int sent = 0;
    Poco::Data::Statement select(session());
    select << statement, into(row.date_), into(row.rate_), into(sent), range(0, 1);
    while (!select.done() && rows.size() < limit) {
      if (select.execute() == 0) break;
      if (row.date_.empty() || row.rate_ < 0 || row.rate_ > 100) continue;
      row.sent_ = sent != 0;
      rows.push_back(std::make_shared<OutputControlHistoryData>(row));
    }
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, operation + " read DB err. ", e.displayText());
  }
}

void OCHistoryDatabase::GetLatestOutputControlHistory(RowList& rows) {
  for (const std::string& path : GetFilePathList()) {
    // The list may already hold rows, so growth, not emptiness, shows that this file supplied one.
    const std::size_t before = rows.size();
    GetLatestOutputControlHistory(path, rows);
    if (rows.size() > before) return;
  }
}

void OCHistoryDatabase::GetLatestOutputControlHistory(const std::string& path, RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  // A limit of the current size plus one lets exactly one more row in, whatever the list held
  // before.
  ReadRows(path, SelectColumns() + " ORDER BY " + kDate + " DESC LIMIT 1",
           "GetLatestOutputControlHistory", rows.size() + 1, rows);
}

void OCHistoryDatabase::SelectOutputControlHistory(RowList& rows) {
  for (const std::string& path : GetFilePathList()) {
    // The list is shared across files: after 600 rows from the first, the next can add at most
    // 400.
    if (rows.size() >= kReadLimit) return;
    SelectOutputControlHistory(path, rows);
  }
}

void OCHistoryDatabase::SelectOutputControlHistory(const std::string& path, RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  ReadRows(path, SelectColumns() + " ORDER BY " + kDate + " DESC LIMIT 1000",
           "SelectOutputControlHistory", kReadLimit, rows);
}

void OCHistoryDatabase::SelectOutputControlHistorySentFlagFalse(RowList& rows) {
  SelectOutputControlHistorySentFlagFalse(GetCurrentFilePath(), rows);
}

void OCHistoryDatabase::SelectOutputControlHistorySentFlagFalse(const std::string& path,
                                                                RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  ReadRows(path,
           SelectColumns() + " WHERE " + kSent + " = 0  ORDER BY " + kDate + " DESC LIMIT 1000",
           "SelectOutputControlHistorySentFlagFalse", kReadLimit, rows);
}

bool OCHistoryDatabase::UpdateSentFlag(const std::shared_ptr<TimeStamp>& start,
                                       const std::shared_ptr<TimeStamp>& end, bool sent) {
  return UpdateSentFlag(GetCurrentFilePath(), start, end, sent);
}

bool OCHistoryDatabase::UpdateSentFlag(const std::string& path,
                                       const std::shared_ptr<TimeStamp>& start,
                                       const std::shared_ptr<TimeStamp>& end, bool sent) {
  StoreLock lock(*this);
  CheckMonthChange();
  if (!start || !end) {
    LoggerLog::E(kTag, "UpdateSentFlag start or end nullptr");
    return false;
  }
  // Only whole seconds are compared here, so a start and end within the same second pass.
  if (end->EpochSeconds() < start->EpochSeconds()) {
    LoggerLog::E(kTag, "UpdateSentFlag start:" + start->ToString() + " > end:" + end->ToString());
    return false;
  }
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  const std::string statement =
      "UPDATE " + kTable + " SET " + kSent + " = ? WHERE " + kDate + " BETWEEN ? AND ?";
  VELK_LOG_V(kTag, "UpdateSentFlag QUERY:" + statement);
  try {
    int flag = sent ? 1 : 0;
    Poco::Data::Statement update(session());
    update << statement, bind(flag), bind(start->ToString()), bind(end->ToString());
    update.execute();
    // True means the statement ran, not that a row matched the range.
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateSentFlag write DB err. ", e.displayText());
    return false;
  }
}

bool OCHistoryDatabase::UpdateSentFlag(const RowList& rows, bool sent) {
  StoreLock lock(*this);
  CheckMonthChange();
  const std::string path = GetCurrentFilePath();
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  // One bound value is taken by the flag, which leaves 499 for dates. 1000 rows therefore need 3
  // statements, with 499, 499 and 2 dates.
  const std::size_t perStatement = kMaxBoundValues - 1;
  const std::size_t chunks = (rows.size() + perStatement - 1) / perStatement;
  const WriteResult result = WriteRowsInTransaction(
      chunks,
      [&](Poco::Data::Session& session, std::size_t chunk) {
        const std::size_t begin = chunk * perStatement;
        const std::size_t end = std::min(rows.size(), begin + perStatement);
        std::string marks;
        for (std::size_t i = begin; i < end; ++i) marks += i == begin ? "?" : ",?";
        const std::string statement =
            "UPDATE " + kTable + " SET " + kSent + " = ? WHERE " + kDate + " IN (" + marks + ")";
        VELK_LOG_V(kTag, "UpdateSentFlag QUERY:" + statement);
        int flag = sent ? 1 : 0;
        Poco::Data::Statement update(session);
        update << statement, bind(flag);
        for (std::size_t i = begin; i < end; ++i) update, bind(rows[i] ? rows[i]->date_ : "");
        update.execute();
        return RowWrite::kWritten;
      },
      "UpdateSentFlag write DB err. ", kLogLevelF, "UpdateSentFlag write DB err. ");
  return result == WriteResult::kCommitted;
}

bool OCHistoryDatabase::DeleteOCHistoryInfo() {
  bool all = true;
  for (const std::string& path : GetFilePathList()) {
    // A failure is remembered but does not stop the loop, so the remaining files are still
    // emptied.
    if (!DeleteOCHistoryInfo(path)) all = false;
  }
  return all;
}

bool OCHistoryDatabase::DeleteOCHistoryInfo(const std::string& path) {
  return DeleteAllRows(path, "DeleteOCHistoryInfo");
}

}  // namespace velk
