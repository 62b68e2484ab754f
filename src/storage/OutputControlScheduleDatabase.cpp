/*
 * Reads and flags rows in two SQLite files that another process, the output-control daemon,
 * writes: its schedule and its one row of update information. Every access takes StoreLock, opens
 * the file through InitDataBaseFile and gives up quietly if that fails. The schedule queries go
 * through Read and the simple updates through Update, while flags for a list of times are set in
 * one transaction. In Read, Update and GetUpdateScheduleInfo a Poco exception closes the
 * connection, so the next call starts with a fresh one.
 */
#include "storage/OutputControlScheduleDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputControlScheduleDatabase)
VELK_SINGLETON_DEFINE(OutputControlUpdateScheduleInfoDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kScheduleTag[] = "OCtlSDB";
const char kInfoTag[] = "OCtlSUSInfDB";
const std::string kScheduleTable = "output_control_schedule";
const std::string kInfoTable = "output_control_schedule_update_info";
// 2020-01-01 00:00:00 UTC: older rows never go to the daemon.
constexpr Poco::Int64 kFirstScheduleTime = 1577836800;
// Makes the upper check in Read pass for every time value.
constexpr Poco::Int64 kNoUpperBound = INT64_MAX;

}  // namespace

// The connection is kept for the file however often it is used; it changes only when the
// daemon replaces the file or a statement failed.
OutputControlScheduleDatabase::OutputControlScheduleDatabase()
    : DatabaseManager(kScheduleTag, "", -1) {}

OutputControlScheduleDatabase::~OutputControlScheduleDatabase() = default;

// The file takes its name from the table, so changing kScheduleTable changes both the SQL and the
// path.
std::string OutputControlScheduleDatabase::GetFilePath() {
  return FileUtil::GetInstance()->GetOutputControlDbDir() + "/" + kScheduleTable + ".db";
}

bool OutputControlScheduleDatabase::InitDataBaseFile(const std::string& path) {
  return OpenForeignFile(path, "Ini DBFl err. ");
}

// Runs a three-column select whose order must be time, rate, sent. The values in binds fill the
// placeholders in order. An empty list can mean no matching rows, a file that could not be opened
// or a failed query; callers cannot tell these apart.
OutputControlScheduleDatabase::List OutputControlScheduleDatabase::Read(
    const std::string& statement, const std::vector<Poco::Int64>& binds, Poco::Int64 minTime,
    Poco::Int64 maxTime, const std::string& errorText) {
  List rows;
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) return rows;
  VELK_LOG_V(kScheduleTag, "query:" + statement);
  try {
    Poco::Int64 time = 0;
    int32_t rate = 0;
    int32_t sent = 0;
    Poco::Data::Statement select(session());
    select << statement, into(time), into(rate), into(sent), range(0, 1);
    // Added before the first execute(), since the statement needs a value for each placeholder by
    // then.
    for (const Poco::Int64& value : binds) select, bind(value);
    while (!select.done()) {
      if (select.execute() == 0) break;
      // For the date query this repeats the BETWEEN of the SQL. The unsent query has no time
      // condition, so the lower limit takes effect only here: 1577836799 is dropped and 1577836800
      // is kept.
      if (time < minTime || time > maxTime) continue;
      // Each row gets its own object, because the next execute() overwrites time, rate and sent.
      auto row = std::make_shared<OutputControlScheduleData>();
      row->time_ = TimeStamp(static_cast<std::time_t>(time));
      row->control_rate_ = rate;
      row->sent_ = sent != 0;
      rows.push_back(row);
    }
  } catch (const Poco::Exception& e) {
    // A file the daemon is rewriting, or of another layout: opened anew next time.
    CloseConnection();
    ReportError(kLogLevelE, errorText, e.displayText());
  }
  // After an exception this still returns the rows read before it.
  return rows;
}

// Runs one statement with its values bound in order. There is no result: a failure shows only in
// the error report, so callers that must know the outcome need the UdSentFlag overload that
// returns bool.
void OutputControlScheduleDatabase::Update(const std::string& statement,
                                           const std::vector<Poco::Int64>& binds,
                                           const std::string& errorText) {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) return;
  VELK_LOG_V(kScheduleTag, "query:" + statement);
  try {
    Poco::Data::Statement update(session());
    update << statement;
    for (const Poco::Int64& value : binds) update, bind(value);
    update.execute();
  } catch (const Poco::Exception& e) {
    CloseConnection();
    ReportError(kLogLevelE, errorText, e.displayText());
  }
}

// Both ends are included. A start later than the end matches nothing and gives an empty list.
OutputControlScheduleDatabase::List OutputControlScheduleDatabase::GetOCtlSDBFromDate(
    const TimeStamp& start, const TimeStamp& end) {
  const Poco::Int64 a = start.EpochSeconds();
  const Poco::Int64 b = end.EpochSeconds();
  VELK_LOG_D(kScheduleTag, "start is " + std::to_string(a) + " end is " + std::to_string(b));
  return Read("SELECT " + kOcScheduleDbColumnTime + ", " + kOcScheduleDbColumnControlRate + ", " +
                  kOcScheduleDbColumnSent + " FROM " + kScheduleTable + " WHERE " +
                  kOcScheduleDbColumnTime + " BETWEEN ? AND ? ORDER BY " + kOcScheduleDbColumnTime +
                  " ASC",
              {a, b}, a, b, "GetOOCtlSDB FromData error. ");
}

// Rows before kFirstScheduleTime are left out of the list but remain unsent in the file, so each
// later call reads and drops them again.
OutputControlScheduleDatabase::List OutputControlScheduleDatabase::GetUnsentOCtlSDB() {
  return Read("SELECT " + kOcScheduleDbColumnTime + ", " + kOcScheduleDbColumnControlRate + ", " +
                  kOcScheduleDbColumnSent + " FROM " + kScheduleTable + " WHERE " +
                  kOcScheduleDbColumnSent + " = 0 ORDER BY " + kOcScheduleDbColumnTime + " ASC",
              {}, kFirstScheduleTime, kNoUpperBound, "GetUnsent OCtlSDB err. ");
}

// Decides by the flag alone, so it also marks rows that GetUnsentOCtlSDB left out as too old and
// rows that were stored after the caller's last read.
void OutputControlScheduleDatabase::udSentFlag() {
  Update("UPDATE " + kScheduleTable + " SET " + kOcScheduleDbColumnSent + " = 1 WHERE " +
             kOcScheduleDbColumnSent + " = 0",
         {}, "udSentFlag err. ");
}

void OutputControlScheduleDatabase::UdSentFlag(const TimeStamp& start, const TimeStamp& end,
                                               bool sent) {
  // The values must follow the placeholders: flag, start, end. Rows in the range are set whatever
  // their flag was, so the call can also turn sent rows back to unsent.
  Update("UPDATE " + kScheduleTable + " SET " + kOcScheduleDbColumnSent + " = ? WHERE " +
             kOcScheduleDbColumnTime + " BETWEEN ? AND ?",
         {sent ? 1 : 0, static_cast<Poco::Int64>(start.EpochSeconds()),
          static_cast<Poco::Int64>(end.EpochSeconds())},
         "UdSentFlag err. ");
}

// Runs one update per entry of times, matching whole epoch seconds exactly. Unlike the range
// overload it does not touch rows that lie between the given times.
bool OutputControlScheduleDatabase::UdSentFlag(const std::vector<TimeStamp>& times, bool sent) {
  StoreLock lock(*this);
  // Opened before the transaction, because WriteRowsInTransaction hands its callback a session on
  // the file that is open.
  if (!InitDataBaseFile(GetFilePath())) return false;
  const std::string statement = "UPDATE " + kScheduleTable + " SET " + kOcScheduleDbColumnSent +
                                " = ? WHERE " + kOcScheduleDbColumnTime + " = ?";
  VELK_LOG_V(kScheduleTag, "query:" + statement);
  const Poco::Int64 flag = sent ? 1 : 0;
  const WriteResult result = WriteRowsInTransaction(
      times.size(),
      [&](Poco::Data::Session& session, std::size_t i) {
        Poco::Int64 time = times[i].EpochSeconds();
        Poco::Data::Statement update(session);
        update << statement, bind(flag), bind(time);
        update.execute();
        // A row gone meanwhile (the daemon replaced the file) is no reason to undo the others.
        return RowWrite::kWritten;
      },
      "UdSentFlag err. ", kLogLevelE, "UdSentFlag err. ");
  return result == WriteResult::kCommitted;
}

OutputControlUpdateScheduleInfoDatabase::OutputControlUpdateScheduleInfoDatabase()
    : DatabaseManager(kInfoTag, "", -1) {}

OutputControlUpdateScheduleInfoDatabase::~OutputControlUpdateScheduleInfoDatabase() = default;

std::string OutputControlUpdateScheduleInfoDatabase::GetFilePath() {
  return FileUtil::GetInstance()->GetOutputControlDbDir() + "/" + kInfoTable + ".db";
}

bool OutputControlUpdateScheduleInfoDatabase::InitDataBaseFile(const std::string& path) {
  return OpenForeignFile(path, "Init DBFl err. ");
}

// Reads the whole row into a fresh record whose plant id starts out empty. GetUpdateScheduleInfo
// leaves the record alone when it finds nothing, so false covers a missing file, a failed read and
// a row without a plant.
bool OutputControlUpdateScheduleInfoDatabase::HasPlantId() {
  auto info = std::make_shared<OutputControlUpdateScheduleInfoData>();
  GetUpdateScheduleInfo(info);
  return !info->plant_id_.empty();
}

void OutputControlUpdateScheduleInfoDatabase::GetUpdateScheduleInfo(
    const std::shared_ptr<OutputControlUpdateScheduleInfoData>& info) {
  if (!info) return;
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) return;
  try {
    // The columns go into local variables first, so a failed query cannot leave the caller's
    // record half filled.
    std::string plantId;
    std::string last;
    std::string next;
    int32_t flag = 0;
    int32_t need = 0;
    Poco::Data::Statement select(session());
    select << "SELECT IFNULL(" + kOcScheduleInfoDbColumnPlantId + ",''), IFNULL(" +
                  kOcScheduleInfoDbColumnLastUpdateTime + ",''), IFNULL(" +
                  kOcScheduleInfoDbColumnNextUpdateTime + ",''), IFNULL(" +
                  kOcScheduleInfoDbColumnFixedScheduleUpdateFlag + ",0), IFNULL(" +
                  kOcScheduleInfoDbColumnIsNeedUpdateFixedSchedule + ",0) FROM " + kInfoTable,
        into(plantId), into(last), into(next), into(flag), into(need), range(0, 1);
    // A single execute() with a range of one row is enough, since the table is expected to hold
    // one row; further rows would be ignored.
    if (select.execute() == 0 || plantId.empty()) return;
    // An empty coming-update time means no update is coming: the epoch.
    const auto lastTime = TimeStamp::CreateFromDateTimeString(last);
    const auto nextTime =
        next.empty() ? std::make_shared<TimeStamp>(0) : TimeStamp::CreateFromDateTimeString(next);
    // From here on the record is overwritten as a whole; the early returns above leave all its
    // fields as they were.
    info->plant_id_ = plantId;
    info->last_update_time_ = *lastTime;
    info->next_update_time_ = *nextTime;
    info->fixed_schedule_update_flag_ = flag;
    info->is_need_update_fixed_schedule_ = need != 0;
    VELK_LOG_D(kInfoTag, "DB plant_id:" + plantId);
    VELK_LOG_D(kInfoTag, "DB last_update_time:" + last);
    VELK_LOG_D(kInfoTag, "DB next_update_time:" + nextTime->ToString());
    VELK_LOG_D(kInfoTag, "DB fixed_schedule_update_flag:" + std::to_string(flag));
    VELK_LOG_D(kInfoTag,
               std::string("DB is_need_update_fixed_schedule:") + (need != 0 ? "1" : "0"));
  } catch (const Poco::Exception& e) {
    CloseConnection();
    ReportError(kLogLevelE, "Get DB err. ", e.displayText());
  }
}

}  // namespace velk
