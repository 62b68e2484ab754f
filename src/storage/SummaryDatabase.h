#pragma once

#include <memory>
#include <string>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"

namespace velk {

// The measurement log: one SQLite file per UTC day ("measurement_log_YYYYMMDD.db", with the
// continuations "_1" to "_9" of a day whose file failed to take a write). At power-off its day
// files are copied to a backup folder outside the SD card; the copies come back when summaries
// start again.
class SummaryDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(SummaryDatabase)

 public:
  ~SummaryDatabase() override;

  // Copies today's current day file (and that of the window start's day, when it differs) to
  // the backup folder and creates the "success" marker there; true on success.
  bool BackupDatabase();
  // When the marker exists, copies the backed-up day files back and empties the backup folder.
  void RecoverDatabase();
  // Deletes the day files (continuations included) older than SummaryDataRetentionCycle.
  void TermElapsedDBDelete();

  // The current file of a time's UTC day: its highest existing continuation, else the day file.
  std::string GetFilePath(const TimeStamp& time);
  std::string GetBackupMarkerPath();

 private:
  SummaryDatabase();

  // Start of the window of rows not yet written; the construction time until the first write.
  TimeStamp window_start_;
};

}  // namespace velk
