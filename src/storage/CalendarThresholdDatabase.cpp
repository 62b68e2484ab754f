/*
 * Keeps one row per calendar day in a SQLite table and looks rows up by date. Inserting and
 * replacing share WriteDays, which splits the list into multi-row statements inside one
 * transaction; replacing also puts a delete in front and compacts the file afterwards. Reads and
 * writes take the store lock and go through InitDataBaseFile before they use the session. These
 * methods call one another with the lock held, so StoreLock has to let the same thread enter
 * again.
 */
#include "storage/CalendarThresholdDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cstdio>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"

namespace velk {

VELK_SINGLETON_DEFINE(CalendarThresholdDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "CalenThresDb";
const std::string& kTable = kCalendarThresholdDbTableName;
const std::string& kDate = kCalendarThresholdDbColumnDate;
const std::string& kThreshold = kCalendarThresholdDbColumnThreshold;
const std::string& kUnit = kCalendarThresholdDbColumnUnit;
constexpr int kMaxReuse = 10;
// Days per statement: three bound values each, within SQLite's host-parameter limit.
constexpr std::size_t kDaysPerStatement = 166;

// WriteDays names no columns in its INSERT, so it depends on this order: date, threshold, unit.
// The primary key on the date is what makes INSERT OR REPLACE overwrite a day instead of adding a
// second row.
std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kDate + " VARCHAR(10)," + kThreshold +
         " DOUBLE," + kUnit + " INTEGER,PRIMARY KEY(" + kDate + "))";
}

}  // namespace

CalendarThresholdDatabase::CalendarThresholdDatabase()
    : DatabaseManager(kTag, CreateStatement(), kMaxReuse) {}

CalendarThresholdDatabase::~CalendarThresholdDatabase() = default;

std::string CalendarThresholdDatabase::GetFilePath() {
  return FileUtil::GetInstance()->GetOutputControlHistoryDbDir() + "/" + kTable + ".db";
}

bool CalendarThresholdDatabase::InitDataBaseFile(const std::string& path) {
  StoreLock lock(*this);
  if (!FileExists(path)) {
    VELK_LOG_V(kTag, RootPath::Strip(path) + " not exist file.");
    ForceReopen();
  }
  return OpenDataBaseFile(path, "InitDataBaseFile create DB err. ", kLogLevelF);
}

bool CalendarThresholdDatabase::GetData(const std::string& date, CalendarThreshold& record) {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "GetData start : date[" + date + "]");
  const std::string path = GetFilePath();
  // The existence check has to come first, because opening a missing file would create it.
  if (!FileExists(path) || !InitDataBaseFile(path)) return false;
  const std::string statement = " SELECT IFNULL(" + kDate + ",''), IFNULL(" + kThreshold +
                                ",0), IFNULL(" + kUnit + ",0) FROM " + kTable + " WHERE " + kDate +
                                " = ?";
  VELK_LOG_V(kTag, "GetData query:" + statement);
  try {
    // The columns are read into a local row, so the caller's record stays untouched if nothing is
    // found or the read throws.
    CalendarThreshold row;
    Poco::Data::Statement select(session());
    select << statement, into(row.date_), into(row.threshold_), into(row.unit_), bind(date),
        range(0, 1);
    // A lookup with an empty date can hit the row that WriteDays stores for a null entry; that
    // counts as no data.
    if (select.execute() == 0 || row.date_.empty()) return false;
    record = row;
    char threshold[64];
    std::snprintf(threshold, sizeof(threshold), "%f", row.threshold_);
    VELK_LOG_V(kTag, "GetThreshold start : date[" + row.date_ + "] threshold[" + threshold +
                         "] unit]" + std::to_string(row.unit_) + "]");
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "GetData read DB err. ", e.displayText());
    return false;
  }
}

bool CalendarThresholdDatabase::InsertCalendarThresholdBulkData(const List& list) {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "InsertCalendarThresholdBulkData start");
  if (list.empty()) return false;
  return WriteDays(list, false);
}

bool CalendarThresholdDatabase::ReplaceCalendarThresholdData(const List& list) {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "ReplaceCalendarThresholdData start");
  // Without a file there are no old days to remove, so an empty list is already in effect and no
  // file needs creating.
  if (list.empty() && !FileExists(GetFilePath())) return true;
  if (!WriteDays(list, true)) return false;
  // SQLite refuses VACUUM inside a transaction, so it has to wait until WriteDays has committed.
  // Its result is ignored because the new calendar is already stored by then.
  VacuumCalendarThresholdData();
  return true;
}

bool CalendarThresholdDatabase::WriteDays(const List& list, bool deleteFirst) {
  if (!InitDataBaseFile(GetFilePath())) return false;
  const std::size_t first = deleteFirst ? 1 : 0;
  // Rounds up to whole statements. For 365 days, (365 + 165) / 166 gives 3, and a leading delete
  // makes 4 chunks: chunk 0 deletes, then come the days at index 0-165, 166-331 and 332-364. An
  // empty list with the delete gives 1 chunk, the delete alone.
  const std::size_t chunks = first + (list.size() + kDaysPerStatement - 1) / kDaysPerStatement;
  const WriteResult result = WriteRowsInTransaction(
      chunks,
      [&](Poco::Data::Session& session, std::size_t chunk) {
        if (chunk < first) {
          Poco::Data::Statement remove(session);
          remove << " DELETE FROM " + kTable;
          remove.execute();
          // The deleted row count is not checked, since clearing an already empty table is a
          // success too.
          return RowWrite::kWritten;
        }
        const std::size_t begin = (chunk - first) * kDaysPerStatement;
        const std::size_t end = std::min(list.size(), begin + kDaysPerStatement);
        std::string statement = "INSERT OR REPLACE INTO " + kTable + " VALUES ";
        for (std::size_t i = begin; i < end; ++i) statement += i == begin ? "(?,?,?)" : ",(?,?,?)";
        VELK_LOG_V(kTag, "InsertCalendarThresholdBulkData query " + statement);
        Poco::Data::Statement insert(session);
        insert << statement;
        static const CalendarThreshold kEmpty;
        for (std::size_t i = begin; i < end; ++i) {
          // A null entry still has to fill its three placeholders, so it is written as an empty
          // date with zeros. Several null entries share that key and end up as one row.
          const CalendarThreshold& day = list[i] ? *list[i] : kEmpty;
          insert, bind(day.date_), bind(day.threshold_), bind(day.unit_);
        }
        return insert.execute() > 0 ? RowWrite::kWritten : RowWrite::kNoRow;
      },
      "InsertCalendarThresholdBulkData write DB err. ", kLogLevelF,
      "InsertCalendarThresholdBulkData Fail Insert " + kTable + " info.");
  return result == WriteResult::kCommitted;
}

bool CalendarThresholdDatabase::DeleteCalendarThresholdData() {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "DeleteCalendarThresholdData start");
  const std::string path = GetFilePath();
  if (!FileExists(path)) return true;
  if (!InitDataBaseFile(path)) return false;
  const std::string statement = " DELETE FROM " + kTable;
  VELK_LOG_V(kTag, "DeleteCalendarThresholdData QUERY:" + statement);
  try {
    Poco::Data::Statement remove(session());
    remove << statement;
    // SQLite runs a single statement atomically, so a failure here leaves all the rows in place.
    remove.execute();
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::F(kTag,
                 "DeleteCalendarThresholdData Fail Delete " + kTable + " info." + e.displayText());
    ReportDbError();
    return false;
  }
}

bool CalendarThresholdDatabase::VacuumCalendarThresholdData() {
  StoreLock lock(*this);
  VELK_LOG_V(kTag, "VacuumCalendarThresholdData start");
  const std::string path = GetFilePath();
  if (!FileExists(path)) return true;
  if (!InitDataBaseFile(path)) return false;
  const std::string statement = " VACUUM ";
  VELK_LOG_V(kTag, "VacuumCalendarThresholdData QUERY:" + statement);
  try {
    Poco::Data::Statement vacuum(session());
    vacuum << statement;
    vacuum.execute();
  } catch (const Poco::Exception& e) {
    // A calendar that could not be compacted is still replaced.
    LoggerLog::F(kTag,
                 "VacuumCalendarThresholdData Fail VACUUM. " + kTable + " info." + e.displayText());
    ReportDbError();
  }
  // Also reached after a failed VACUUM; false is returned only when the file could not be opened.
  return true;
}

}  // namespace velk
