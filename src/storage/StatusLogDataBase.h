#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"
#include "storage/StatusLogData.h"

namespace velk {

// The status log: one SQLite file per UTC day ("status_log_YYYYMMDD.db") holding every error,
// recovery, contact change and power event of the plant. A row goes into the file of its own
// time.
class StatusLogDataBase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(StatusLogDataBase)

 public:
  ~StatusLogDataBase() override;

  // Writes one row; empty code, detail, device name and number are stored as NULL. False when
  // the time, level or physical id is missing, writes are switched off, or the write failed.
  bool Insert(const TimeStamp& time, const std::string& level, const std::string& physicalId,
              const std::string& code, const std::string& detail, const std::string& deviceName,
              const std::string& deviceNumber);

  // Marks sent every row of the time's day file with that time, level and physical id and, when
  // the code is not empty, that code. True when a row changed.
  bool UdErrRecordInSent(const TimeStamp& time, const std::string& level,
                         const std::string& physicalId, const std::string& code);

  // Marks sent the rows of each day of the range whose time lies between the bounds: the
  // contact rows (level "3") with `contactRowsOnly`, the other rows without. A missing day file
  // is created with its empty table.
  void UdErrRecordInSentFromDate(const TimeStamp& from, const TimeStamp& to, bool contactRowsOnly);
  // The same on the file just opened; true when a row changed.
  bool ExecUdErrRecordInSent(const std::string& from, const std::string& to, bool contactRowsOnly);

  using RowList = std::vector<std::shared_ptr<StatusLogData>>;

  // The unsent rows between the bounds, oldest first, appended to `rows`. Missing day files are
  // skipped and not created (as by every reader).
  void GetUnsentDataFromDateList(const TimeStamp& from, const TimeStamp& to, RowList& rows);
  // The rows of the given levels between the bounds, oldest first. `readOk` (when given) is set
  // false when a day file of the range could not be opened or read, so the list may be short.
  RowList GetDatFromDateAndLogLevel(const TimeStamp& from, const TimeStamp& to,
                                    const std::vector<std::string>& levels, bool* readOk = nullptr);

  // The power events (level "3", detail "ON-DOWN" or "OFF-DOWN") between the bounds, oldest
  // first; missing day files are skipped and not created.
  RowList GetStLogPowerOffLatestDate(const TimeStamp& from, const TimeStamp& to);
  // The latest of them, or null.
  std::shared_ptr<StatusLogData> GetPowerOffLatestDate(const TimeStamp& from, const TimeStamp& to);

  // Deletes the day files older than the SutatusLogRetentionCycle setting.
  void TermElapsedDBDelete();

  // Paths (root-prefixed): the file of a time's UTC day, of each day of a range, of today.
  std::string GetFilePath(const TimeStamp& time);
  std::vector<std::string> GetFilePathList(const TimeStamp& from, const TimeStamp& to);
  std::string GetTodayFilePath();

  bool InitDataBaseFile(const std::string& path);

  // Moves the day files up to today's out of the status-log directory to "/var/tmp/" (at the
  // start after a cloud cooperation); false when one could not be moved.
  bool MoveOldStatusLogDatabases();

 private:
  StatusLogDataBase();

  // The shared reader: every existing day file of the range, one query each with `where` (the
  // `binds` fill its marks, the two time bounds follow), rows in time order. A row without
  // time, level or physical id is skipped. With `logName` the statement is logged at level D.
  // False when a day file could not be opened or read.
  bool ReadRows(const TimeStamp& from, const TimeStamp& to, const std::string& where,
                const std::vector<std::string>& binds, const std::string& errorText,
                const char* logName, RowList& rows);
};

}  // namespace velk
