#pragma once

#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"

namespace velk {

// Base of the stores kept as one SQLite file per UTC month ("<table>_YYYYMM.db"): the names of
// the files of the retention window, their expiry, and the month change that carries the rows a
// store still needs out of the last month's file into the present month's file.
class MonthFileDatabase : public DatabaseManager {
 public:
  std::string GetCurrentFilePath();
  std::string GetFilePath(const TimeStamp& time);
  std::string GetFilePath(int year, int month);
  // The month files of the retention window, newest first.
  std::vector<std::string> GetFilePathList();
  // Opens `path`; with a previous path, first carries the rows still needed out of that file.
  bool InitDataBaseFile(const std::string& path, const std::string& previousPath = "");
  // Carries the rows still needed out of the last month's file into the present month's file
  // after a month change; a carry that failed is tried again at the next check.
  void CheckMonthChange();
  // Deletes the month files older than the store's retention setting.
  void TermElapsedDBDelete();

 protected:
  // `table` names the files and the table; `openFailureText` starts the line of a failed open.
  MonthFileDatabase(std::string tag, std::string createStatement, int maxReuse, std::string table,
                    std::string openFailureText);

  // The directory of the month files.
  virtual std::string Directory() = 0;
  // The retention window in months, as the settings give it now.
  virtual int RetentionSetting() = 0;
  // Moves the rows still needed out of `previousPath` into `path`; true when nothing is left to
  // move (also when the previous file does not exist).
  virtual bool CarryRows(const std::string& previousPath, const std::string& path) = 0;

  // Reads the retention window again, takes the present month as current when its file exists
  // (else the last month, so its rows are carried) and checks the month change.
  void ResetMonthState();
  // Deletes every row of the file at `path` (true when it does not exist); a non-empty
  // `operation` logs the statement under that name.
  bool DeleteAllRows(const std::string& path, const std::string& operation);
  // year * 100 + month of the month `delta` months from the present one.
  static int MonthNumber(int delta);

  const std::string& table() const { return table_; }

 private:
  std::string table_;
  std::string open_failure_text_;
  int current_month_ = 0;
  bool month_change_ = false;
  int retention_months_ = 12;
};

}  // namespace velk
