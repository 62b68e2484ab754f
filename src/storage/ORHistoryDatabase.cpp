/*
 * Stores relay events in month-wise SQLite files, closes them with a recover date, tracks whether
 * they were sent and reads them back. The insert, update and select calls take StoreLock, run
 * CheckMonthChange and only then ask for GetCurrentFilePath, so the path is the one valid after
 * the check. Statements run on the shared session(), so InitDataBaseFile for the wanted path must
 * come first. A NULL recover date marks an open event, and both writing and querying rely on it.
 * CarryRows combines Select, InsertRows and DeleteOvgrRprHistoryRecord to move unfinished rows
 * between two files.
 */
#include "storage/ORHistoryDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <algorithm>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/TimeUtil.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(ORHistoryDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "ORHisDB";
const std::string& kTable = kOrHistoryDbTableName;
const std::string& kErrorDate = kOrHistoryDbColumnErrorDate;
const std::string& kErrorType = kOrHistoryDbColumnErrorType;
const std::string& kRecoverDate = kOrHistoryDbColumnRecoverDate;
const std::string& kSent = kOrHistoryDbColumnSent;
constexpr int kMaxReuse = 10;
// Bound values per statement of a list (two per row): within SQLite's limits.
constexpr std::size_t kMaxBoundValues = 500;

// Dates are text of 19 characters, such as 2020-01-01 00:00:00, so sorting the column as text also
// sorts it by time. The key is date plus type: two types may share a second, but the same type
// twice in one second is a duplicate.
std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kErrorDate + " VARCHAR(19)," + kErrorType +
         " INTEGER," + kRecoverDate + " VARCHAR(19)," + kSent + " BOOLEAN DEFAULT 0,PRIMARY KEY(" +
         kErrorDate + "," + kErrorType + "))";
}

// The column order must match the into() list in Select. IFNULL gives each column a plain value,
// so an open event comes back with an empty recover date. Callers append their own WHERE, ORDER BY
// and LIMIT.
std::string SelectColumns() {
  return " SELECT IFNULL(" + kErrorDate + ",''), IFNULL(" + kErrorType + ",0), IFNULL(" +
         kRecoverDate + ",''), IFNULL(" + kSent + ",0) FROM " + kTable;
}

// For log text only; file access uses the unstripped path.
std::string Shown(const std::string& path) { return RootPath::Strip(path); }

}  // namespace

ORHistoryDatabase::ORHistoryDatabase()
    : MonthFileDatabase(kTag, CreateStatement(), kMaxReuse, kTable,
                        "InitDataBaseFile create DB err ") {
  // From this constructor body on, virtual calls made by the base reach this class's overrides;
  // inside the base constructor they would not.
  ResetForTest();
}

ORHistoryDatabase::~ORHistoryDatabase() = default;

void ORHistoryDatabase::ResetForTest() { ResetMonthState(); }

std::string ORHistoryDatabase::Directory() {
  return FileUtil::GetInstance()->GetOvgrRprHistoryDbDir();
}

int ORHistoryDatabase::RetentionSetting() {
  return LoggerSettingXmlManager::GetInstance()->GetOvgrRprHistoryRetensionCycleMonth();
}

// Copies first and deletes afterwards, each in its own transaction. A break between the two leaves
// rows in both files instead of losing them, and a repeated carry then passes over the copies.
// True also means that there was nothing to carry.
bool ORHistoryDatabase::CarryRows(const std::string& previousPath, const std::string& path) {
  if (!FileExists(previousPath)) return true;
  RowList rows;
  bool failed = false;
  VELK_LOG_V(kTag, "SelectOvgrRprHistoryRecoverDateNullOrNotSent " + Shown(previousPath));
  Select(previousPath,
         SelectColumns() + " WHERE " + kRecoverDate + " IS NULL OR  " + kSent + " = 0;", rows,
         "SelectOvgrRprHistoryRecoverDateNullOrNotSent", &failed);
  VELK_LOG_V(kTag, Shown(previousPath) + "copy_data:" + std::to_string(rows.size()));
  // Select may have collected some rows before it failed. Stopping here keeps a partial list from
  // being taken for the whole, and nothing has been written yet.
  if (failed) return false;
  if (rows.empty()) return true;
  // Select left the connection on the previous file, and InsertRows writes to whichever file is
  // open, so the target must be opened here.
  if (!InitDataBaseFile(path)) return false;
  // A row already carried by an earlier, interrupted carry keeps its newer state.
  if (!InsertRows(rows, true)) return false;
  // Removes exactly the rows that were copied. Rows that Select passed over, such as those with a
  // type outside 1 to 3, stay in the previous file.
  const bool deleted = DeleteOvgrRprHistoryRecord(previousPath, rows);
  // The delete switched the connection to the previous file; this switches it back to the target
  // whether or not the delete succeeded.
  InitDataBaseFile(path);
  return deleted;
}

// Writes to the file that is open at the moment, so the caller must have called InitDataBaseFile.
// With ignoreExisting a row whose date and type are already stored is passed over; without it such
// a row is an error.
bool ORHistoryDatabase::InsertRows(const RowList& rows, bool ignoreExisting) {
  StoreLock lock(*this);
  // NULLIF stores an empty recover date as NULL, which is what the IS NULL conditions of the
  // updates and selects look for.
  const std::string statement = std::string(ignoreExisting ? "INSERT OR IGNORE" : "INSERT") +
                                " INTO " + kTable + " (" + kErrorDate + "," + kErrorType + "," +
                                kRecoverDate + "," + kSent + ") VALUES (?,?,NULLIF(?,''),?)";
  const WriteResult result = WriteRowsInTransaction(
      rows.size(),
      [&](Poco::Data::Session& session, std::size_t i) {
        const auto& row = rows[i];
        if (!row) return RowWrite::kSkipped;
        VELK_LOG_V(kTag, "InsertOvgrRprHistory:" + statement);
        int sent = row->sent_ ? 1 : 0;
        Poco::Data::Statement insert(session);
        insert << statement, bind(row->error_date_), bind(row->error_type_),
            bind(row->recover_date_), bind(sent);
        if (insert.execute() > 0) return RowWrite::kWritten;
        // Under INSERT OR IGNORE an existing key changes no row, which is expected and counts as
        // skipped. For a plain INSERT the same outcome is reported as kNoRow.
        return ignoreExisting ? RowWrite::kSkipped : RowWrite::kNoRow;
      },
      "InsertOvgrRprHistory write DB err. ", kLogLevelF, "InsertOvgrRprHistory write DB err ");
  return result == WriteResult::kCommitted;
}

bool ORHistoryDatabase::InsertOvgrRprHistory(const RowList& rows) {
  // InsertRows takes the same lock again while this one is held, so StoreLock has to allow nesting
  // within one thread.
  StoreLock lock(*this);
  CheckMonthChange();
  if (rows.empty()) return true;
  if (!InitDataBaseFile(GetCurrentFilePath())) return false;
  if (!InsertRows(rows, false)) return false;
  VELK_LOG_V(kTag, "InsertOvgrRprHistory return true");
  return true;
}

// Deletes rows by their date and type key, in batches that share one transaction. An empty list
// succeeds without touching the file, while a missing file with rows to delete is a failure.
bool ORHistoryDatabase::DeleteOvgrRprHistoryRecord(const std::string& path, const RowList& rows) {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "DeleteOvgrRprHistoryRecord " + Shown(path));
  if (rows.empty()) return true;
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  const std::size_t perStatement = kMaxBoundValues / 2;
  // Rounds up so that a last, partly filled batch is included. With 250 rows per statement, 600
  // rows give 849 / 250 = 3 batches: 0 to 249, 250 to 499 and 500 to 599.
  const std::size_t chunks = (rows.size() + perStatement - 1) / perStatement;
  const WriteResult result = WriteRowsInTransaction(
      chunks,
      [&](Poco::Data::Session& session, std::size_t chunk) {
        const std::size_t begin = chunk * perStatement;
        const std::size_t end = std::min(rows.size(), begin + perStatement);
        std::string statement = "DELETE FROM " + kTable + " WHERE ";
        for (std::size_t i = begin; i < end; ++i) {
          statement += std::string(i == begin ? "" : " OR ") + "(" + kErrorType + " = ? AND " +
                       kErrorDate + " = ?)";
        }
        VELK_LOG_V(kTag, "DeleteOvgrRprHistoryRecord:" + statement);
        Poco::Data::Statement remove(session);
        remove << statement;
        for (std::size_t i = begin; i < end; ++i) {
          // The binds follow the placeholders: type first, then date. A null entry has its pair of
          // placeholders in the statement too, so it binds 0 and an empty text to keep the counts
          // equal.
          remove, bind(rows[i] ? rows[i]->error_type_ : 0),
              bind(rows[i] ? rows[i]->error_date_ : "");
        }
        remove.execute();
        // The number of deleted rows is not looked at, so a row that is already gone does not fail
        // the batch.
        return RowWrite::kWritten;
      },
      "DeleteOvgrRprHistoryRecord read DB err. ", kLogLevelF,
      "DeleteOvgrRprHistoryRecord read DB err. ");
  return result == WriteResult::kCommitted;
}

void ORHistoryDatabase::UpdateRecoverDateAndSentFlag(int errorType, const TimeStamp& time,
                                                     bool sent) {
  StoreLock lock(*this);
  CheckMonthChange();
  const std::string path = GetCurrentFilePath();
  // An absent file holds no open events, so there is nothing to close and no reason to create one.
  if (!FileExists(path) || !InitDataBaseFile(path)) return;
  // Only rows without a recover date match, so an event closed earlier keeps its date and its sent
  // flag.
  const std::string statement = "UPDATE " + kTable + " SET " + kRecoverDate + " = ?, " + kSent +
                                " = ? WHERE " + kRecoverDate + " IS NULL AND " + kErrorType +
                                " = ?";
  VELK_LOG_V(kTag, "UpdateRecoverDateAndSentFlag:" + statement);
  try {
    int flag = sent ? 1 : 0;
    Poco::Data::Statement update(session());
    // bind copies its argument, so the temporary from ToString() need not live until execute()
    // runs.
    update << statement, bind(time.ToString()), bind(flag), bind(errorType);
    update.execute();
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateRecoverDateAndSentFlag write DB err. ", e.displayText());
  }
}

void ORHistoryDatabase::UpdateRecoverDateAndSentFlag(const TimeStamp& time, bool sent) {
  StoreLock lock(*this);
  CheckMonthChange();
  if (!InitDataBaseFile(GetCurrentFilePath())) return;
  try {
    int flag = sent ? 1 : 0;
    Poco::Data::Statement update(session());
    update << "UPDATE " + kTable + " SET " + kRecoverDate + " = ?, " + kSent + " = ? WHERE " +
                  kRecoverDate + " IS NULL",
        bind(time.ToString()), bind(flag);
    update.execute();
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateRecoverDateAndSentFlag write DB err. ", e.displayText());
  }
}

// Appends to rows without clearing it, and keeps what was read before an error. The failed flag is
// only ever set to true, so the caller must start it at false. A missing file does not count as a
// failure.
void ORHistoryDatabase::Select(const std::string& path, const std::string& statement, RowList& rows,
                               const std::string& operation, bool* failed) {
  StoreLock lock(*this);
  // A read of a missing file yields nothing and creates nothing.
  if (!FileExists(path)) return;
  if (!InitDataBaseFile(path)) {
    if (failed != nullptr) *failed = true;
    return;
  }
  try {
    OvgrRprHistoryData row;
    int sent = 0;
    Poco::Data::Statement select(session());
    // The range limits each execute() to one row, which lands in the same variables every time;
    // the loop therefore stores a copy of each row.
    select << statement, into(row.error_date_), into(row.error_type_), into(row.recover_date_),
        into(sent), range(0, 1);
    while (!select.done()) {
      if (select.execute() == 0) break;
      // Rows without a date or with a type outside 1 to 3 are dropped after the query. They still
      // count towards a LIMIT, so a query for 100 rows can return fewer.
      if (row.error_date_.empty() || row.error_type_ < 1 || row.error_type_ > 3) continue;
      row.sent_ = sent != 0;
      rows.push_back(std::make_shared<OvgrRprHistoryData>(row));
    }
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, operation + " read DB err. ", e.displayText());
    if (failed != nullptr) *failed = true;
  }
}

void ORHistoryDatabase::SelectOvgrRprHistory(RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  Select(GetCurrentFilePath(), SelectColumns() + " ORDER BY " + kErrorDate + " DESC LIMIT 100",
         rows, "SelectOvgrRprHistory");
}

void ORHistoryDatabase::SelectOvgrRprHistoryNonSetRecoverDate(RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  Select(GetCurrentFilePath(),
         SelectColumns() + " WHERE " + kRecoverDate + " IS NULL  ORDER BY " + kErrorDate + " ASC ",
         rows, "SelectOvgrRprHistoryNonSetRecoverDate");
}

void ORHistoryDatabase::SelectOvgrRprHistorySentFlagFalse(RowList& rows) {
  StoreLock lock(*this);
  CheckMonthChange();
  Select(GetCurrentFilePath(),
         SelectColumns() + " WHERE " + kSent + " = 0  ORDER BY " + kErrorDate + " DESC LIMIT 100",
         rows, "SelectOvgrRprHistorySentFlagFalse");
}

// The recover date is part of the match so that a flag applies only to the state the caller saw.
// If a row was read while open and has been closed since, its stored date no longer equals the
// empty one, and the row keeps its flag.
bool ORHistoryDatabase::UpdateSentFlag(const RowList& rows, bool sent, int* changed) {
  // Zeroed before the early return, so the caller gets a defined count even when the file is
  // missing.
  if (changed != nullptr) *changed = 0;
  StoreLock lock(*this);
  CheckMonthChange();
  const std::string path = GetCurrentFilePath();
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  try {
    const std::string statement = "UPDATE " + kTable + " SET " + kSent + " = ? WHERE " +
                                  kErrorDate + " = ? AND " + kErrorType + " = ? AND " + "IFNULL(" +
                                  kRecoverDate + ",'') = ?";
    // The rows are updated one by one with no transaction opened here. After an exception the
    // result is false, yet changed holds the count of the updates made before it.
    for (const auto& row : rows) {
      if (!row) continue;
      VELK_LOG_V(kTag, "UpdateSentFlag:" + statement);
      int flag = sent ? 1 : 0;
      Poco::Data::Statement update(session());
      update << statement, bind(flag), bind(row->error_date_), bind(row->error_type_),
          bind(row->recover_date_);
      const std::size_t count = update.execute();
      // A row that matches nothing is only logged; the result stays true, so callers that care
      // must look at changed.
      if (count == 0) VELK_LOG_V(kTag, "UpdateSentFlag exe err:" + statement);
      if (changed != nullptr) *changed += static_cast<int>(count);
    }
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateSentFlag write DB err. ", e.displayText());
    return false;
  }
}

bool ORHistoryDatabase::DeleteORHistoryInfo() {
  bool all = true;
  for (const std::string& path : GetFilePathList()) {
    // A failure is remembered but does not stop the loop, so the remaining files are still
    // emptied.
    if (!DeleteORHistoryInfo(path)) all = false;
  }
  return all;
}

bool ORHistoryDatabase::DeleteORHistoryInfo(const std::string& path) {
  StoreLock lock(*this);
  CheckMonthChange();
  return DeleteAllRows(path, "");
}

}  // namespace velk
