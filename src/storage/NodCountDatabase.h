#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "messages/NodCountData.h"
#include "storage/DatabaseManager.h"

namespace velk {

// The NOD counts of output fluctuation suppression: one row per Japan calendar day, one SQLite
// file per 30-day period counted from the criteria date ("nod_count_YYYYMMDD.db", named after
// the period's first day, made with its 30 rows). The twelve newest period files are kept.
class NodCountDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(NodCountDatabase)

 public:
  using RowList = std::vector<std::shared_ptr<NodCountData>>;

  static constexpr int64_t kPeriodSeconds = 2592000;
  static constexpr int64_t kJstOffsetSeconds = 32400;

  ~NodCountDatabase() override;

  // Creates the missing period files up to now (at most the twelve newest periods).
  void CreateDatabaseFiles();
  // Stores today's count (Japan date) and, when `total` is not 0, a history row of the total.
  void SetNodCount(int32_t count, int32_t total);
  // Today's count; 0 when there is none.
  int32_t GetDayNodCount();
  // The sum of the counts of the current period.
  int32_t GetNodCount();
  // Today's day index within its period, 0 to 29.
  int32_t GetNod30ElapsedDays();
  // Appends the unsent counted rows up to the Japan date of `limit`, oldest first (1000 per
  // file at most).
  void SelectOutputControlHistorySentFlagFalse(const TimeStamp& limit, RowList& rows);
  // Sets the sent flag of the rows from the Japan date of start to that of end.
  bool UpdateSentFlag(const TimeStamp& start, const TimeStamp& end, bool sent);

  bool InitDataBaseFile(const std::string& path);
  // The count file of the period of `time` (a Japan time), and that period's start.
  std::string GetFilePath(const TimeStamp& time);
  TimeStamp GetPeriodStart(const TimeStamp& time);
  // Reloads the list of count files, oldest first.
  void GetFileList();
  std::vector<std::string> FileList();
  // Reads the criteria date again (tests only; the daemon reads it once).
  void ResetForTest();

 private:
  NodCountDatabase();
  static int32_t ReadBase();
  static TimeStamp JapanNow();
  int32_t ReadCount(const std::string& operation, bool dayOnly);

  int32_t base_ = 0;
  std::vector<std::string> file_list_;
};

// The NOD period totals at each stored count, one file per period
// ("nod_count_history_YYYYMMDD.db"), 500000 rows at most per file.
class NodCountHistoryDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(NodCountHistoryDatabase)

 public:
  static constexpr long kMaxRows = 500000;

  ~NodCountHistoryDatabase() override;

  void SetNodCount(const TimeStamp& time, int32_t count, const std::string& periodDate);
  bool CreateDatabaseFile(const std::string& periodDate);
  bool DeleteDatabaseFile(const std::string& periodDate);
  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath(const std::string& periodDate);

 private:
  NodCountHistoryDatabase();
};

}  // namespace velk
