/*
 * Keeps a store in one file per month and moves on to a new file when the month changes. A derived
 * store calls ResetMonthState first, which settles the month it stands in; later CheckMonthChange
 * calls compare that month with the present one, open the new file and let CarryRows bring over
 * what is still needed. Methods take StoreLock while others of this class already hold it, so that
 * lock has to be re-entrant.
 */
#include "storage/MonthFileDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <utility>

#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeUtil.h"

namespace velk {

MonthFileDatabase::MonthFileDatabase(std::string tag, std::string createStatement, int maxReuse,
                                     std::string table, std::string openFailureText)
    : DatabaseManager(std::move(tag), std::move(createStatement), maxReuse),
      table_(std::move(table)),
      open_failure_text_(std::move(openFailureText)) {}

// Calls the derived class's RetentionSetting and Directory, so it cannot run from this class's
// constructor. Without a file for the present month the last month counts as current, which makes
// CheckMonthChange create the file and carry the rows.
void MonthFileDatabase::ResetMonthState() {
  {
    StoreLock lock(*this);
    month_change_ = false;
    retention_months_ = RetentionSetting();
    VELK_LOG_V(tag(), "RetentionCycleMonth[" + std::to_string(retention_months_) + "]");
    current_month_ = FileExists(GetCurrentFilePath()) ? MonthNumber(0) : MonthNumber(-1);
    VELK_LOG_V(tag(), "now year, month:" + std::to_string(current_month_));
  }
  CloseConnection();
  CheckMonthChange();
}

// With delta -1 in January 2024 this gives 202312. The numbers compare in time order, but their
// difference is not a count of months.
int MonthFileDatabase::MonthNumber(int delta) {
  int year = 0;
  int month = 0;
  TimeUtil::AddMonths(year, month, delta);
  return year * 100 + month;
}

std::string MonthFileDatabase::GetFilePath(int year, int month) {
  return Poco::format("%s_%04d%02d.db", Directory() + "/" + table_, year, month);
}

std::string MonthFileDatabase::GetFilePath(const TimeStamp& time) {
  return Directory() + "/" + table_ + "_" + time.Format("%Y%m") + ".db";
}

std::string MonthFileDatabase::GetCurrentFilePath() { return GetFilePath(*TimeStamp::Now()); }

// Lists names whether or not the files exist: a window of 3 in January 2024 gives 202401, 202312
// and 202311. The window is the one read by the last ResetMonthState.
std::vector<std::string> MonthFileDatabase::GetFilePathList() {
  std::vector<std::string> paths;
  int months = 0;
  {
    StoreLock lock(*this);
    months = retention_months_;
  }
  for (int i = 0; i < months; ++i) {
    int year = 0;
    int month = 0;
    TimeUtil::AddMonths(year, month, -i);
    paths.push_back(GetFilePath(year, month));
  }
  return paths;
}

bool MonthFileDatabase::InitDataBaseFile(const std::string& path, const std::string& previousPath) {
  StoreLock lock(*this);
  if (!OpenDataBaseFile(path, open_failure_text_, kLogLevelF)) return false;
  if (!previousPath.empty()) CarryRows(previousPath, path);
  return true;
}

void MonthFileDatabase::CheckMonthChange() {
  StoreLock lock(*this);
  // Stops a nested call, for instance from within CarryRows, from starting the change again.
  if (month_change_) return;
  const int present = MonthNumber(0);
  // A clock set back leaves the current month as it is.
  if (current_month_ >= present) return;
  month_change_ = true;
  const std::string path = GetCurrentFilePath();
  VELK_LOG_V(tag(), Poco::format("month change %d->%d or no file:%s", current_month_, present,
                                 RootPath::Strip(path)));
  // 202312 splits into 2023 and 12. After several months without a check, the rows go straight
  // from the old file to the present one.
  const std::string previous = GetFilePath(current_month_ / 100, current_month_ % 100);
  // The month moves on only once every row to carry has moved, so a failed carry (writes
  // switched off, a damaged file) is tried again at the next check instead of stranding rows.
  if (OpenDataBaseFile(path, open_failure_text_, kLogLevelF) && CarryRows(previous, path)) {
    current_month_ = present;
  }
  month_change_ = false;
}

void MonthFileDatabase::TermElapsedDBDelete() {
  const int months = RetentionSetting();
  VELK_LOG_V(tag(), "RetentionCycleMonth[" + std::to_string(months) + "]");
  // Exactly six digits, so names with a full date do not match.
  DeleteExpiredMonthFiles(Directory(), table_ + "_([0-9]{6})\\.db", months);
}

bool MonthFileDatabase::DeleteAllRows(const std::string& path, const std::string& operation) {
  StoreLock lock(*this);
  // Asked before the open: a missing file has no rows to delete.
  if (!FileExists(path)) return true;
  if (!InitDataBaseFile(path)) return false;
  const std::string statement = " DELETE FROM " + table_;
  if (!operation.empty()) VELK_LOG_V(tag(), operation + " QUERY:" + statement);
  try {
    Poco::Data::Statement remove(session());
    remove << statement;
    remove.execute();
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::F(tag(), "Fail Del " + table_ + " info." + e.displayText());
    ReportDbError();
    return false;
  }
}

}  // namespace velk
