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
  std::string GetCurrentFilePath();

 private:
  OCHistoryDatabase();
};

}  // namespace velk
