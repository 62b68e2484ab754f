#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "messages/CombinedPowerHistoryData.h"
#include "storage/DatabaseManager.h"

namespace velk {

// Samples of the plant's combined output for fluctuation suppression, one SQLite file
// ("combined_power_history.db") holding a year; rows older than 365 days go at each start.
class CombinedPowerHistoryDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(CombinedPowerHistoryDatabase)

 public:
  using RowList = std::vector<std::shared_ptr<CombinedPowerHistoryData>>;

  ~CombinedPowerHistoryDatabase() override;

  // Stores one sample (one per second at most); an empty value is stored as an empty text.
  bool InsertHistory(const TimeStamp& time, const std::string& value);
  // Appends the 1000 oldest unsent samples, oldest first.
  void SelectOutputControlHistorySentFlagFalse(RowList& rows);
  // Sets the sent flag of the samples from start to end (inclusive).
  bool UpdateSentFlag(const TimeStamp& start, const TimeStamp& end, bool sent);
  // Deletes the samples older than 365 days (run by the constructor).
  void DeleteOldCombinedPowerHistoryRecord();

  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath();

 private:
  CombinedPowerHistoryDatabase();
};

}  // namespace velk
