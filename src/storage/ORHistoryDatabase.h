#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"
#include "storage/OvgrRprHistoryData.h"

namespace velk {

// The OVGR/UPR/RPR relay-event history: one SQLite file per UTC month
// ("ovgr_rpr_history_YYYYMM.db"); every operation works on the current month's file.
class ORHistoryDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(ORHistoryDatabase)

 public:
  using RowList = std::vector<std::shared_ptr<OvgrRprHistoryData>>;

  ~ORHistoryDatabase() override;

  // Stores events (an empty recover date as NULL) in one transaction; true for an empty list.
  bool InsertOvgrRprHistory(const RowList& rows);
  // Closes every open event at `time` and sets its sent flag.
  void UpdateRecoverDateAndSentFlag(const TimeStamp& time, bool sent);
  // The open events, oldest first.
  void SelectOvgrRprHistoryNonSetRecoverDate(RowList& rows);
  // The newest 100 unsent events.
  void SelectOvgrRprHistorySentFlagFalse(RowList& rows);
  // Sets the sent flag of each row (matched by date, type and recover date); false when the
  // current file is missing or cannot be opened. `changed` (when given) receives the number of
  // rows that were updated.
  bool UpdateSentFlag(const RowList& rows, bool sent, int* changed = nullptr);
  // Deletes the month files older than the OvgrRprHistoryRetensionCycleMonth setting.
  void TermElapsedDBDelete();

  // Removes every row of every month file of the family; true when any file was emptied or
  // had nothing to empty. A settings reset from the defaults starts the history anew.
  bool DeleteORHistoryInfo();
  // Removes every row of one file; true when the file is absent or was emptied.
  bool DeleteORHistoryInfo(const std::string& path);

  std::string GetCurrentFilePath();
  bool InitDataBaseFile(const std::string& path);

 private:
  ORHistoryDatabase();
  void Select(const std::string& condition, const std::string& order, RowList& rows,
              const std::string& operation);
};

}  // namespace velk
