/*
 * Records the last on and off time of a fixed set of contacts in SQLite and mirrors the rows in
 * status_list_, so GetStatusData needs no file access. A change is written to the table first;
 * UpdateStatusData then rebuilds the mirror from the database. Reads and writes of the rows go
 * through InitDataBaseFile, which opens the file, replaces an old layout and seeds a new file.
 * Seeding calls back into InitDataBaseFile and UpdateStatusData, so StoreLock has to be re-entrant
 * and the order of steps there matters.
 */
#include "storage/ContactInputStatusDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"

namespace velk {

VELK_SINGLETON_DEFINE(ContactInputStatusDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "CIStDb";
const std::string kTable = "contact_input_status";
const std::string kColumnNo = "no";
const std::string kColumnOnTime = "on_time";
const std::string kColumnOffTime = "off_time";
constexpr int kFirstContact = 1;
constexpr int kLastContact = 9;
constexpr int kMaxReuse = 10;

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kColumnNo + " INTEGER," + kColumnOnTime +
         " VARCHAR(19)," + kColumnOffTime + " VARCHAR(19),PRIMARY KEY(" + kColumnNo + "))";
}

}  // namespace

ContactInputStatusDatabase::ContactInputStatusDatabase()
    : DatabaseManager(kTag, CreateStatement(), kMaxReuse) {
  // Fills the mirror at construction; when the file is missing, the same call also creates and
  // seeds it.
  UpdateStatusData();
}

ContactInputStatusDatabase::~ContactInputStatusDatabase() = default;

std::string ContactInputStatusDatabase::GetFilePath() {
  return FileUtil::GetInstance()->GetContactInputStatusDbDir() + "/" + kTable + ".db";
}

bool ContactInputStatusDatabase::InitDataBaseFile(const std::string& path) {
  // With writing disabled the file is not opened even for reading, so UpdateStatusData then leaves
  // the mirror as it is.
  if (!FileUtil::GetInstance()->IsDbWriteEnable()) {
    VELK_LOG_V(kTag, RootPath::Strip(path) + " write disable");
    return false;
  }
  StoreLock lock(*this);
  // This has to be asked before the open, which creates a missing file; afterwards a new file
  // would look like an old one and its rows would not be seeded.
  bool existed = FileUtil::Exists(path);
  const bool firstOpen = !first_open_done_;
  if (!OpenDataBaseFile(path, "InitDataBaseFile create DB err ", kLogLevelF)) return false;
  if (firstOpen) {
    // Set only after a successful open, so a failed one leaves the layout check to the next call,
    // and before the seeding below enters this method again.
    first_open_done_ = true;
    // An older layout of the table is replaced by a fresh file at the first open of the run.
    if (existed && IsUpdateDatabase()) {
      VELK_LOG_V(kTag, "DB need ud");
      // The connection is closed before the delete so that it does not stay attached to the
      // removed file.
      CloseConnection();
      FileUtil::DeleteFile(path, false);
      // Makes the seeding below treat the replacement like a brand-new file. The times in the old
      // file are not carried over.
      existed = false;
      if (!OpenDataBaseFile(path, "InitDataBaseFile create DB err ", kLogLevelF)) return false;
      VELK_LOG_D(kTag, "re create[" + RootPath::Strip(path) + "]");
    }
    VELK_LOG_V(kTag, "CreateDb. [" + createStatement() + "]");
  }
  // InsertInitData calls this method again, but by then the file exists and first_open_done_ is
  // set, so the inner call only opens it and the recursion ends.
  if (!existed) InsertInitData();
  return true;
}

// Needs an open session, since it does not open the file itself. A failed read leaves the result
// false, so the file is kept and not deleted.
bool ContactInputStatusDatabase::IsUpdateDatabase() {
  StoreLock lock(*this);
  bool result = false;
  try {
    // PRAGMA table_info: cid, name, type, notnull, dflt_value, pk.
    std::string name;
    Poco::Data::Statement pragma(session());
    pragma << "SELECT name FROM pragma_table_info('" + kTable + "')", into(name), range(0, 1);
    while (!pragma.done()) {
      if (pragma.execute() == 0) break;
      if (name == "date") {
        VELK_LOG_V(kTag, "IsUpdateDatabase name:" + name + " hit");
        result = true;
        break;
      }
      VELK_LOG_V(kTag, "IsUpdateDatabase name:" + name);
    }
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelD, "IsUpdateDatabase DB exception. ", e.displayText());
  }
  VELK_LOG_V(kTag, std::string("IsUpdateDatabase result:") + (result ? "1" : "0"));
  return result;
}

bool ContactInputStatusDatabase::InsertInitData() {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) return false;
  const std::string statement = "INSERT INTO " + kTable + " (" + kColumnNo + "," + kColumnOnTime +
                                "," + kColumnOffTime + ") VALUES (?,'','')";
  // Writes 9 - 1 + 1 = 9 rows, index 0 becoming contact 1 and index 8 contact 9. The INSERT is a
  // plain one, so running it on a seeded table violates the primary key and returns false.
  const WriteResult result = WriteRowsInTransaction(
      kLastContact - kFirstContact + 1,
      [&](Poco::Data::Session& session, std::size_t i) {
        int no = kFirstContact + static_cast<int>(i);
        VELK_LOG_D(kTag, "InsertInitData. [" + statement + "]");
        Poco::Data::Statement insert(session);
        insert << statement, bind(no);
        return insert.execute() == 0 ? RowWrite::kNoRow : RowWrite::kWritten;
      },
      "InsertInitData write DB err. ", kLogLevelF, "InsertInitData write DB err ");
  if (result != WriteResult::kCommitted) return false;
  UpdateStatusData();
  return true;
}

bool ContactInputStatusDatabase::UpdateInfo(int number, const TimeStamp& time, bool on) {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) {
    LoggerLog::E(kTag, "UpdateInfo DB Acs err.");
    return false;
  }
  try {
    // A switch-off keeps the last switch-on time.
    const std::string statement =
        on ? "UPDATE " + kTable + " SET " + kColumnOnTime + " = ?, " + kColumnOffTime +
                 " = '' WHERE " + kColumnNo + " = ?"
           : "UPDATE " + kTable + " SET " + kColumnOffTime + " = ? WHERE " + kColumnNo + " = ?";
    VELK_LOG_D(kTag, "UpdateInfo. [" + statement + "]");
    Poco::Data::Statement update(session());
    update << statement, bind(time.ToString()), bind(number);
    // The row count is not checked: a number without a row, such as 10, changes nothing and still
    // leads to true.
    update.execute();
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "UpdateInfo err. ", e.displayText());
    return false;
  }
  UpdateStatusData();
  return true;
}

void ContactInputStatusDatabase::ClearAllData() {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) {
    LoggerLog::E(kTag, "ClearAllData DB Acs err.");
    return;
  }
  try {
    // The rows are emptied, not deleted, because UpdateInfo only updates existing rows and seeding
    // happens only for a new file.
    const std::string statement = "UPDATE " + kTable + " SET " + kColumnOnTime + " = '', " +
                                  kColumnOffTime + " = '' WHERE " + kColumnNo + " BETWEEN ? AND ?";
    VELK_LOG_D(kTag, "ClearAllData. [" + statement + "]");
    Poco::Data::Statement update(session());
    update << statement, bind(kFirstContact), bind(kLastContact);
    update.execute();
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "ClearAllData err. ", e.displayText());
    return;
  }
  UpdateStatusData();
}

void ContactInputStatusDatabase::UpdateStatusData() {
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) {
    LoggerLog::E(kTag, "UpdateStatusData DB Acs err.");
    return;
  }
  try {
    // Rows are collected here and swapped in only after the whole read succeeded, so an error
    // halfway leaves the previous mirror complete.
    StatusList rows;
    std::string no;
    std::string onTime;
    std::string offTime;
    const std::string statement = "SELECT CAST(" + kColumnNo + " AS TEXT),IFNULL(" + kColumnOnTime +
                                  ",''),IFNULL(" + kColumnOffTime + ",'') FROM " + kTable +
                                  " WHERE " + kColumnNo + " BETWEEN ? AND ? ORDER BY " + kColumnNo +
                                  " ASC";
    VELK_LOG_V(kTag, "UpdateStatusData. [" + statement + "]");
    Poco::Data::Statement select(session());
    select << statement, into(no), into(onTime), into(offTime), bind(kFirstContact),
        bind(kLastContact), range(0, 1);
    while (!select.done()) {
      if (select.execute() == 0) break;
      // Each reload builds new records and does not edit the old ones, so a list that
      // GetStatusData returned earlier keeps its values.
      auto row = std::make_shared<ContactInputStatusData>();
      row->no_ = no;
      row->on_time_ = onTime;
      row->off_time_ = offTime;
      rows.push_back(row);
    }
    status_list_.swap(rows);
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateStatusData read DB err. ", e.displayText());
  }
}

std::time_t ContactInputStatusDatabase::ParseStoredTime(const std::string& text) {
  if (text.empty()) return 0;
  // A dash occurs only in the long format, as the compact one is digits throughout, so it decides
  // which parser is used.
  const auto time = text.find('-') != std::string::npos ? TimeStamp::CreateFromDateTimeString(text)
                                                        : TimeStamp::CreateFromCompactString(text);
  return time->EpochSeconds();
}

ContactInputStatusDatabase::StatusList ContactInputStatusDatabase::GetStatusData() {
  StoreLock lock(*this);
  // Copies the list but not the records: the pointers are shared with the mirror, so a caller that
  // changes a record changes it here too.
  return status_list_;
}

}  // namespace velk
