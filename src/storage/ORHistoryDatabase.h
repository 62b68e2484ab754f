#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "messages/OvgrRprHistoryData.h"
#include "storage/MonthFileDatabase.h"

namespace velk {

// The OVGR/UPR/RPR relay-event history: one SQLite file per UTC month
// ("ovgr_rpr_history_YYYYMM.db"); every operation works on the current month's file. At a month
// change the open and the unsent events of the old month move into the new month's file.
class ORHistoryDatabase : public MonthFileDatabase {
  VELK_SINGLETON_DECLARE(ORHistoryDatabase)

 public:
  using RowList = std::vector<std::shared_ptr<OvgrRprHistoryData>>;

  ~ORHistoryDatabase() override;

  // Stores events (an empty recover date as NULL) in one transaction; true for an empty list.
  bool InsertOvgrRprHistory(const RowList& rows);
  // Closes the open events of one relay state at `time` and sets their sent flag (only when the
  // current month's file exists).
  void UpdateRecoverDateAndSentFlag(int errorType, const TimeStamp& time, bool sent);
  // Closes every open event at `time` and sets its sent flag.
  void UpdateRecoverDateAndSentFlag(const TimeStamp& time, bool sent);
  // The newest 100 events.
  void SelectOvgrRprHistory(RowList& rows);
  // The open events, oldest first.
  void SelectOvgrRprHistoryNonSetRecoverDate(RowList& rows);
  // The newest 100 unsent events.
  void SelectOvgrRprHistorySentFlagFalse(RowList& rows);
  // Sets the sent flag of each row (matched by date, type and recover date); false when the
  // current file is missing or cannot be opened. `changed` (when given) receives the number of
  // rows that were updated.
  bool UpdateSentFlag(const RowList& rows, bool sent, int* changed = nullptr);
  // Empties every month file of the window; true when each existing one was emptied.
  bool DeleteORHistoryInfo();
  bool DeleteORHistoryInfo(const std::string& path);

  // Re-reads the month state as at construction (tests only).
  void ResetForTest();

 private:
  ORHistoryDatabase();
  void Select(const std::string& path, const std::string& statement, RowList& rows,
              const std::string& operation, bool* failed = nullptr);
  std::string Directory() override;
  int RetentionSetting() override;
  // Moves the open and the unsent events of `previousPath` into `path`.
  bool CarryRows(const std::string& previousPath, const std::string& path) override;
  bool DeleteOvgrRprHistoryRecord(const std::string& path, const RowList& rows);
  bool InsertRows(const RowList& rows, bool ignoreExisting);
};

}  // namespace velk
