/*
 * Stores timed samples with a sent flag and hands the unsent ones out in batches. A sample enters
 * through InsertHistory with the flag at 0, is returned by
 * SelectOutputControlHistorySentFlagFalse, and drops out of later selects once UpdateSentFlag
 * covers its time. Times are stored and compared as text, so the format of TimeStamp::ToString has
 * to sort in time order. InitDataBaseFile takes no lock itself; the methods here already hold the
 * store lock when they call it.
 */
#include "storage/CombinedPowerHistoryDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"

namespace velk {

VELK_SINGLETON_DEFINE(CombinedPowerHistoryDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "CPHisDb";
const std::string& kTable = kCombinedPowerDbTableName;
const std::string& kTime = kCombinedPowerDbColumnTime;
const std::string& kValue = kCombinedPowerDbColumnValue;
const std::string& kSent = kCombinedPowerDbColumnSent;
constexpr int kMaxReuse = 10;
// The product is 31,536,000,000, beyond the 2,147,483,647 of a 32-bit int. The LL on the first
// factor makes the whole multiplication 64-bit.
constexpr int64_t kRetentionMs = 365LL * 24 * 3600 * 1000;

// The index puts the sent flag before the time, so the unsent rows lie together already in time
// order and the select needs no separate sort. IF NOT EXISTS on both statements lets them run
// against a file that already has the table.
std::string CreateStatement() {
  // The upload looks for the few unsent samples among a year of sent ones: without the index
  // every hourly select scans the whole year.
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kTime + " VARCHAR(20), " + kValue +
         " DOUBLE, " + kSent + " BOOLEAN DEFAULT 0, PRIMARY KEY( " + kTime +
         ")); CREATE INDEX IF NOT EXISTS " + kTable + "_sent_time ON " + kTable + " (" + kSent +
         ", " + kTime + ")";
}

}  // namespace

CombinedPowerHistoryDatabase::CombinedPowerHistoryDatabase()
    : DatabaseManager(kTag, CreateStatement(), kMaxReuse) {
  // No other method of this class calls the cleanup, so inserts alone never trim the table.
  DeleteOldCombinedPowerHistoryRecord();
}

CombinedPowerHistoryDatabase::~CombinedPowerHistoryDatabase() = default;

std::string CombinedPowerHistoryDatabase::GetFilePath() {
  return FileUtil::GetInstance()->GetOfsDbDir() + "/" + kTable + ".db";
}

bool CombinedPowerHistoryDatabase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "InitDataBaseFile create DB err. ", kLogLevelF);
}

void CombinedPowerHistoryDatabase::DeleteOldCombinedPowerHistoryRecord() {
  StoreLock lock(*this);
  const std::string path = GetFilePath();
  // Without a file there is nothing to prune, so this returns before an open could create one.
  if (!FileExists(path) || !InitDataBaseFile(path)) return;
  const std::string cutoff = TimeStamp::NowPlusMs(-kRetentionMs)->ToString();
  // A sample whose time equals the cutoff is kept.
  const std::string statement = "DELETE FROM " + kTable + " WHERE " + kTime + " < ?";
  LoggerLog::F(kTag, "DB Query." + statement);
  try {
    Poco::Data::Statement remove(session());
    remove << statement, bind(cutoff);
    remove.execute();
  } catch (const Poco::Exception& e) {
    LoggerLog::F(kTag, "DeleteOldCombinedPowerHistoryRecord failed." + e.displayText());
    ReportDbError();
  }
}

bool CombinedPowerHistoryDatabase::InsertHistory(const TimeStamp& time, const std::string& value) {
  VELK_LOG_V(kTag, "InsertHistory time:" + time.ToString() + " val:" + value);
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) return false;
  // The column's numeric affinity stores a number text as a number and keeps '' as text.
  const std::string statement =
      "INSERT INTO " + kTable + " (" + kTime + "," + kValue + "," + kSent + ") VALUES (?,?,0)";
  // This is a plain INSERT, so a second sample with the same time text violates the primary key
  // and the first one stays.
  const WriteResult result = WriteRowsInTransaction(
      1,
      [&](Poco::Data::Session& session, std::size_t) {
        VELK_LOG_V(kTag, "query:" + statement);
        Poco::Data::Statement insert(session);
        insert << statement, bind(time.ToString()), bind(value);
        return insert.execute() > 0 ? RowWrite::kWritten : RowWrite::kNoRow;
      },
      "InsertHistory write DB err. ", kLogLevelF, "InsertHistory write DB err. ");
  return result == WriteResult::kCommitted;
}

void CombinedPowerHistoryDatabase::SelectOutputControlHistorySentFlagFalse(RowList& rows) {
  VELK_LOG_V(kTag, "SelectOutputControlHistory not sent");
  StoreLock lock(*this);
  const std::string path = GetFilePath();
  if (!FileExists(path) || !InitDataBaseFile(path)) return;
  const std::string statement = "SELECT IFNULL(" + kTime + ",''), IFNULL(CAST(" + kValue +
                                " AS TEXT),''), IFNULL(" + kSent + ",0) FROM " + kTable +
                                " WHERE " + kSent + " = 0 ORDER BY " + kTime + " ASC LIMIT 1000";
  VELK_LOG_V(kTag, "query:" + statement);
  try {
    CombinedPowerHistoryData row;
    int sent = 0;
    Poco::Data::Statement select(session());
    // The into targets are references to the locals above, and the range limits each execute to
    // one row. Every pass therefore overwrites the same variables, and the row has to be copied
    // before the next one.
    select << statement, into(row.time_), into(row.value_), into(sent), range(0, 1);
    while (!select.done()) {
      if (select.execute() == 0) break;
      // SQLite allows NULL in a text primary key, and IFNULL turns it into an empty time; such a
      // row is skipped.
      if (row.time_.empty()) continue;
      row.sent_ = sent != 0;
      rows.push_back(std::make_shared<CombinedPowerHistoryData>(row));
    }
  } catch (const Poco::Exception& e) {
    // Samples appended before the error stay in the caller's list.
    ReportError(kLogLevelF, "SelectOutputControlHistorySentFlagFalse read DB err. ",
                e.displayText());
  }
}

bool CombinedPowerHistoryDatabase::UpdateSentFlag(const TimeStamp& start, const TimeStamp& end,
                                                  bool sent) {
  VELK_LOG_V(kTag, "UpdateSentFlag start:" + start.ToString() + " end:" + end.ToString() +
                       " sent:" + (sent ? "1" : "0"));
  StoreLock lock(*this);
  const std::string path = GetFilePath();
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  const std::string statement =
      "UPDATE " + kTable + " SET " + kSent + " = ? WHERE " + kTime + " BETWEEN ? AND ?";
  VELK_LOG_V(kTag, "query:" + statement);
  try {
    int flag = sent ? 1 : 0;
    Poco::Data::Statement update(session());
    // The range covers every sample between the two times, whether or not a select returned it.
    update << statement, bind(flag), bind(start.ToString()), bind(end.ToString());
    update.execute();
    // The number of changed rows is not checked, so a range without samples also gives true.
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateSentFlag write DB err. ", e.displayText());
    return false;
  }
}

}  // namespace velk
