#pragma once

#include <string>

#include "core/Singleton.h"
#include "storage/DatabaseManager.h"
#include "storage/OutputControlHistoryData.h"

namespace velk {

// The output-control history: the output rates the PCS were held to, one SQLite file per UTC
// month ("output_control_history_YYYYMM.db").
class OCHistoryDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(OCHistoryDatabase)

 public:
  ~OCHistoryDatabase() override;

  // Deletes the month files older than the OutputControlHistoryRetensionCycleMonth setting.
  void TermElapsedDBDelete();
  // Removes every row of every month file of the family; true when any file was emptied or
  // had nothing to empty. A settings reset from the defaults starts the history anew.
  bool DeleteOCHistoryInfo();
  // Removes every row of one file; true when the file is absent or was emptied.
  bool DeleteOCHistoryInfo(const std::string& path);

  std::string GetCurrentFilePath();

 private:
  OCHistoryDatabase();
};

}  // namespace velk
