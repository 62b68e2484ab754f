#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "storage/CalendarThreshold.h"
#include "storage/DatabaseManager.h"

namespace velk {

// The per-day thresholds of self-consumption control that the server sends as a calendar, one
// row per day ("calendar_threshold.db"); a new calendar replaces the whole table.
class CalendarThresholdDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(CalendarThresholdDatabase)

 public:
  using List = std::vector<std::shared_ptr<CalendarThreshold>>;

  ~CalendarThresholdDatabase() override;

  // Fills `record` with the row of the day; false (record unchanged) when there is none. Never
  // creates the file.
  bool GetData(const std::string& date, CalendarThreshold& record);
  // Inserts or replaces the days of the list in one transaction, in list order (a day listed
  // twice keeps the later values). False for an empty list.
  bool InsertCalendarThresholdBulkData(const List& list);
  // Deletes every row and inserts the list (which may be empty) in one transaction, then
  // compacts the file; a failed write leaves the rows as they were. True when there is no file
  // and nothing to insert.
  bool ReplaceCalendarThresholdData(const List& list);
  // Deletes every row; true when there is no file.
  bool DeleteCalendarThresholdData();
  // Compacts the file; true also when the compaction failed (it is reported).
  bool VacuumCalendarThresholdData();

  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath();

 private:
  CalendarThresholdDatabase();
  // Under the store lock: one transaction of the days, after deleting every row when asked.
  bool WriteDays(const List& list, bool deleteFirst);
};

}  // namespace velk
