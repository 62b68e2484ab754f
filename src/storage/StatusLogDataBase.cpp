/*
 * Keeps the status rows in one SQLite file per day and reads, marks, deletes or moves those files.
 * InitDataBaseFile points the one shared connection at a day file, and the statements then run on
 * session(), so a caller holds the store lock from the opening to its last fetched row. A row's
 * own time picks its file, both for Insert and for marking it sent later. The range queries share
 * ReadRows, which walks the days in order and takes only a condition and its values from them.
 */
#include "storage/StatusLogDataBase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "core/FilePrimitives.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/InputContactResult.h"

namespace velk {

VELK_SINGLETON_DEFINE(StatusLogDataBase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "SLDatInf";
// The move of old day files logs as the file utility always did.
const char kMoveTag[] = "FlUtil";
// The file names have fixed positions: 11 characters of prefix, 8 date digits from position 11 and
// 3 of suffix make the 22 of a whole name. Change these constants together, and with GetFilePath.
const std::string kStatusLogPrefix = "status_log_";
const std::string kStatusLogSuffix = ".db";
const std::string::size_type kStatusLogNameLength = 22;
const std::string::size_type kStatusLogDatePos = 11;
const std::string::size_type kStatusLogDateLength = 8;
const std::string& kTable = kStatusLogDbTableName;

// IF NOT EXISTS lets the same statement run on a new and on an existing file. SQLite does not
// enforce the VARCHAR lengths, so a longer text is stored whole.
std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kStatusLogDbColumnTime + " VARCHAR(19)," +
         kStatusLogDbColumnErrorLevel + " VARCHAR(1)," + kStatusLogDbColumnPhysicalId +
         " VARCHAR(4)," + kStatusLogDbColumnErrorCode + " VARCHAR(8)," +
         kStatusLogDbColumnErrorDetail + " VARCHAR(255)," + kStatusLogDbColumnSent +
         " BOOLEAN DEFAULT 0," + kStatusLogDbColumnDeviceName + " VARCHAR(64)," +
         kStatusLogDbColumnDeviceNumber + " VARCHAR(64))";
}

}  // namespace

// The connection is reused for its file however often: it changes only with the file.
StatusLogDataBase::StatusLogDataBase() : DatabaseManager(kTag, CreateStatement(), -1) {}

StatusLogDataBase::~StatusLogDataBase() = default;

bool StatusLogDataBase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "Init DBFl err. ");
}

// The name follows the given time and not the clock. Insert and UdErrRecordInSent both come
// through here, so a row is looked for later in the file it was written to.
std::string StatusLogDataBase::GetFilePath(const TimeStamp& time) {
  return FileUtil::GetInstance()->GetStatusLogDbDir() + "/" + kTable + "_" +
         time.Format(TimeStamp::kDatePattern) + ".db";
}

std::vector<std::string> StatusLogDataBase::GetFilePathList(const TimeStamp& from,
                                                            const TimeStamp& to) {
  std::vector<std::string> paths;
  const auto days = TimeStamp::DaysBetween(from, to);
  if (!days) return paths;
  for (const auto& day : *days) paths.push_back(GetFilePath(*day));
  return paths;
}

std::string StatusLogDataBase::GetTodayFilePath() { return GetFilePath(*TimeStamp::Now()); }

bool StatusLogDataBase::Insert(const TimeStamp& time, const std::string& level,
                               const std::string& physicalId, const std::string& code,
                               const std::string& detail, const std::string& deviceName,
                               const std::string& deviceNumber) {
  StoreLock lock(*this);
  // Without these three a row could not be found again: ReadRows skips it and UdErrRecordInSent
  // matches on them.
  if (!time.IsValid() || level.empty() || physicalId.empty()) return false;
  if (!InitDataBaseFile(GetFilePath(time))) return false;
  try {
    std::vector<std::pair<std::string, std::string>> columns = {
        {kStatusLogDbColumnTime, time.ToString()},
        {kStatusLogDbColumnErrorLevel, level},
        {kStatusLogDbColumnPhysicalId, physicalId}};
    if (!code.empty()) columns.emplace_back(kStatusLogDbColumnErrorCode, code);
    if (!detail.empty()) columns.emplace_back(kStatusLogDbColumnErrorDetail, detail);
    if (!deviceName.empty()) columns.emplace_back(kStatusLogDbColumnDeviceName, deviceName);
    if (!deviceNumber.empty()) columns.emplace_back(kStatusLogDbColumnDeviceNumber, deviceNumber);
    // The names and marks grow together, one mark per column. A row with a code but no other
    // optional text becomes four names with "?,?,?,?", before the sent column is added.
    std::string names;
    std::string marks;
    for (const auto& column : columns) {
      names += (names.empty() ? "" : ",") + column.first;
      marks += marks.empty() ? "?" : ",?";
    }
    // The sent flag is a literal 0 and takes no bound value. The leading comma relies on the three
    // fixed columns above being there.
    names += "," + kStatusLogDbColumnSent;
    marks += ",0";
    Poco::Data::Statement insert(session());
    insert << "INSERT INTO " + kTable + " (" + names + ") VALUES (" + marks + ")";
    for (const auto& column : columns) insert, bind(column.second);
    return insert.execute() > 0;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "Insert DB err. ", e.displayText());
    return false;
  }
}

// Works day by day with the same two bounds for every file. ExecUdErrRecordInSent also returns
// false when no row matched, so the logged "update fail" can simply mean a day without such rows.
void StatusLogDataBase::UdErrRecordInSentFromDate(const TimeStamp& from, const TimeStamp& to,
                                                  bool contactRowsOnly) {
  const std::string fromText = from.ToString();
  const std::string toText = to.ToString();
  for (const std::string& path : GetFilePathList(from, to)) {
    // Held from the opening to the update, as another thread could otherwise move the connection
    // to another file in between; released after each day so that others get a turn.
    StoreLock lock(*this);
    if (!InitDataBaseFile(path) || !ExecUdErrRecordInSent(fromText, toText, contactRowsOnly)) {
      VELK_LOG_V(kTag, "update fail:" + RootPath::Strip(path));
    }
  }
}

bool StatusLogDataBase::ExecUdErrRecordInSent(const std::string& from, const std::string& to,
                                              bool contactRowsOnly) {
  StoreLock lock(*this);
  try {
    Poco::Data::Statement update(session());
    // BETWEEN takes in both bounds. The times compare as text, which gives time order because the
    // format has fixed width and runs from year down to second.
    update << "UPDATE " + kTable + " SET " + kStatusLogDbColumnSent + " = 1 WHERE " +
                  kStatusLogDbColumnTime + " BETWEEN ? AND ? AND " + kStatusLogDbColumnErrorLevel +
                  (contactRowsOnly ? " = '3'" : " <> '3'"),
        bind(from), bind(to);
    return update.execute() > 0;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "ExecUdErrRecordInSent err. ", e.displayText());
    return false;
  }
}

bool StatusLogDataBase::UdErrRecordInSent(const TimeStamp& time, const std::string& level,
                                          const std::string& physicalId, const std::string& code) {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath(time))) return false;
  try {
    const std::string timeText = time.ToString();
    Poco::Data::Statement update(session());
    // Without a code the condition is left out, so rows of that time, level and id are marked
    // whatever their code; the mark and its value at the end have to appear or be missing
    // together.
    update << "UPDATE " + kTable + " SET " + kStatusLogDbColumnSent + " = 1 WHERE " +
                  kStatusLogDbColumnTime + " = ? AND " + kStatusLogDbColumnErrorLevel +
                  " = ? AND " + kStatusLogDbColumnPhysicalId + " = ?" +
                  (code.empty() ? std::string() : " AND " + kStatusLogDbColumnErrorCode + " = ?"),
        bind(timeText), bind(level), bind(physicalId);
    if (!code.empty()) update, bind(code);
    return update.execute() > 0;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "UdErrRecordInSent err. ", e.displayText());
    return false;
  }
}

bool StatusLogDataBase::ReadRows(const TimeStamp& from, const TimeStamp& to,
                                 const std::string& where, const std::vector<std::string>& binds,
                                 const std::string& errorText, const char* logName, RowList& rows) {
  StoreLock lock(*this);
  const std::string fromText = from.ToString();
  const std::string toText = to.ToString();
  // IFNULL makes absent values empty texts or 0, so the test for missing key fields below needs no
  // null case.
  const std::string sql =
      "SELECT IFNULL(" + kStatusLogDbColumnTime + ",''),IFNULL(" + kStatusLogDbColumnErrorLevel +
      ",''),IFNULL(" + kStatusLogDbColumnPhysicalId + ",''),IFNULL(" + kStatusLogDbColumnErrorCode +
      ",''),IFNULL(" + kStatusLogDbColumnErrorDetail + ",''),IFNULL(" + kStatusLogDbColumnSent +
      ",0),IFNULL(" + kStatusLogDbColumnDeviceName + ",''),IFNULL(" +
      kStatusLogDbColumnDeviceNumber + ",'') FROM " + kTable + " WHERE " + where +
      (where.empty() ? "" : " AND ") + kStatusLogDbColumnTime + " BETWEEN ? AND ? ORDER BY " +
      kStatusLogDbColumnTime + " ASC";
  bool complete = true;
  // The paths come in day order and each query sorts by time, so the appended rows stay in time
  // order without a sort at the end.
  for (const std::string& path : GetFilePathList(from, to)) {
    // Checked before the opening, which would create a missing file.
    if (!FileUtil::Exists(path)) continue;
    if (!InitDataBaseFile(path)) {
      // An unopenable day is left out and the next one tried, whereas a failing query ends the
      // loop; both make the result false.
      complete = false;
      continue;
    }
    try {
      StatusLogData row;
      int sent = 0;
      if (logName != nullptr) VELK_LOG_D(kTag, std::string(logName) + " select:" + sql);
      Poco::Data::Statement select(session());
      select << sql, into(row.time_), into(row.error_level_), into(row.physical_id_),
          into(row.error_code_), into(row.error_detail_), into(sent), into(row.device_name_),
          into(row.device_number_);
      // The marks in `where` come first in the statement, so their values are bound before the two
      // time bounds.
      for (const std::string& value : binds) select, bind(value);
      select, bind(fromText), bind(toText), range(0, 1);
      while (!select.done()) {
        if (select.execute() == 0) break;
        if (row.time_.empty() || row.error_level_.empty() || row.physical_id_.empty()) continue;
        row.sent_ = sent != 0;
        rows.push_back(std::make_shared<StatusLogData>(row));
      }
    } catch (const Poco::Exception& e) {
      ReportError(kLogLevelE, errorText, e.displayText());
      complete = false;
      break;
    }
  }
  return complete;
}

void StatusLogDataBase::GetUnsentDataFromDateList(const TimeStamp& from, const TimeStamp& to,
                                                  RowList& rows) {
  ReadRows(from, to, kStatusLogDbColumnSent + " = 0", {}, "GetUnsentDatFromDate err. ",
           "GetUnsentDataFromDateList", rows);
}

StatusLogDataBase::RowList StatusLogDataBase::GetDatFromDateAndLogLevel(
    const TimeStamp& from, const TimeStamp& to, const std::vector<std::string>& levels,
    bool* readOk) {
  RowList rows;
  if (readOk != nullptr) *readOk = true;
  // No level means no rows; the query is not built, since its IN list would be empty. `readOk`
  // stays true.
  if (levels.empty()) return rows;
  std::string marks;
  for (std::size_t i = 0; i < levels.size(); ++i) marks += i == 0 ? "?" : ",?";
  const bool complete = ReadRows(from, to, kStatusLogDbColumnErrorLevel + " IN (" + marks + ")",
                                 levels, "GetDatFromDateAndLogLevel err. ", nullptr, rows);
  if (readOk != nullptr) *readOk = complete;
  return rows;
}

StatusLogDataBase::RowList StatusLogDataBase::GetStLogPowerOffLatestDate(const TimeStamp& from,
                                                                         const TimeStamp& to) {
  RowList rows;
  // The OR needs its brackets: ReadRows appends " AND " and the time bounds, which would otherwise
  // bind to the second text only.
  ReadRows(from, to,
           kStatusLogDbColumnErrorLevel + " = '3' AND (" + kStatusLogDbColumnErrorDetail +
               " = ? OR " + kStatusLogDbColumnErrorDetail + " = ?)",
           {InputContactResult::GetStateText(true), InputContactResult::GetStateText(false)},
           "GetStLogPowerOffLatestDate err. ", nullptr, rows);
  return rows;
}

std::shared_ptr<StatusLogData> StatusLogDataBase::GetPowerOffLatestDate(const TimeStamp& from,
                                                                        const TimeStamp& to) {
  const auto rows = GetStLogPowerOffLatestDate(from, to);
  if (rows.empty()) return nullptr;
  return std::make_shared<StatusLogData>(*rows.back());
}

void StatusLogDataBase::TermElapsedDBDelete() {
  const int days = LoggerSettingXmlManager::GetInstance()->GetSutatusLogRetentionCycle();
  VELK_LOG_V(kTag, "SutatusLogRetentionCycle[" + std::to_string(days) + "]");
  DeleteExpiredDayFiles(FileUtil::GetInstance()->GetStatusLogDbDir(), kTable + "_([0-9]{8})\\.db",
                        days);
}

bool StatusLogDataBase::MoveOldStatusLogDatabases() {
  const std::string directory = FileUtil::GetInstance()->GetStatusLogDbDir();
  const std::vector<std::string> names = FileUtil::ListDirectory(directory);

  // Today's own file name is cut at the same positions as the others, so both dates are read
  // alike. The length test keeps substr within the name.
  const std::string today = FileUtil::GetFileName(GetTodayFilePath());
  if (today.size() < kStatusLogNameLength) {
    LoggerLog::E(kMoveTag, "get timestamp file name short. " + std::to_string(today.size()));
    return false;
  }
  int32_t error = 0;
  const int32_t todayDate =
      StringUtil::ToInt(today.substr(kStatusLogDatePos, kStatusLogDateLength), &error);
  if (error != 0) {
    LoggerLog::E(kMoveTag, "get timestamp failed. " + today);
    return false;
  }

  const std::string target = RootPath::Apply("/var/tmp/");
  bool result = true;
  for (const std::string& name : names) {
    error = 0;
    // The length test comes first: it keeps the suffix position from going below zero and the date
    // positions inside the name.
    if (name.size() < kStatusLogNameLength ||
        name.compare(0, kStatusLogPrefix.size(), kStatusLogPrefix) != 0 ||
        name.compare(name.size() - kStatusLogSuffix.size(), kStatusLogSuffix.size(),
                     kStatusLogSuffix) != 0) {
      continue;
    }
    const int32_t date =
        StringUtil::ToInt(name.substr(kStatusLogDatePos, kStatusLogDateLength), &error);
    if (error != 0) {
      LoggerLog::E(kMoveTag, "get target timestamp not db file. " + name);
      continue;
    }
    // Today's file is moved as well; only later days stay.
    if (date > todayDate) {
      VELK_LOG_V(kMoveTag, "after current day file not move. " + name);
      continue;
    }
    const std::string from = directory + "/" + name;
    const std::string to = target + name;
    // A failed move is logged and the loop goes on with the next file; only the result tells the
    // caller.
    try {
      // Across file systems: copied (never through a link planted in the shared target), then
      // the original removed.
      FilePrimitives::MoveEntry(from, to);
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kMoveTag, "move failed. /var/tmp/" + name +
                                 " exp:" + FilePrimitives::ShownText(e.displayText()));
      result = false;
    }
  }
  return result;
}

}  // namespace velk
