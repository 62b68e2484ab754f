#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/StatusLogData.h"

namespace velk {

// Picks up the error-notification files that the PLC bridge drops into a folder, every 5 s,
// turns each error the status log does not hold yet into a status-log row with its upload, and
// deletes a file once its row has been uploaded.
class ErrorInfoNotificationManager {
 public:
  // A notification holds one error; anything larger is no notification.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;
  static constexpr long kCycleMs = 5000;

  // `folder`: the directory the files arrive in (system or root-prefixed path).
  explicit ErrorInfoNotificationManager(const std::string& folder);
  virtual ~ErrorInfoNotificationManager();
  ErrorInfoNotificationManager(const ErrorInfoNotificationManager&) = delete;
  ErrorInfoNotificationManager& operator=(const ErrorInfoNotificationManager&) = delete;

  // Creates the folder when missing and starts the cycle timer.
  void Start();
  // Stops the timer (waiting for a running cycle).
  void Stop();
  bool IsRunning();

  // One cycle: the timer's callback runs it; tests drive it directly.
  void ExecCycle();
  // Reads the file `name` of the folder into `row`; false when it is missing, unreadable,
  // too large, malformed or not a supported notification.
  bool LoadFile(const std::string& name, StatusLogData& row);
  // Reads the text of a notification document into `row` (`shown`: the path for log lines);
  // false as LoadFile. Never throws.
  static bool ParseNotification(const std::string& text, const std::string& shown,
                                StatusLogData& row);
  // The names of the files loaded and not yet deleted (the cycle's thread only).
  std::vector<std::string> GetPendingNames() const;

 private:
  void CycleCallback(Poco::Timer& timer);
  void FirstExec();
  void TermElapsedXmlDelete();
  std::vector<std::string> GetFileList();
  void DeleteXmlFile(const std::string& name);
  void EraseSentFiles(const std::vector<std::shared_ptr<StatusLogData>>& rows);
  void EraseIfSent(const StatusLogData& row);

  std::string folder_;
  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Timer> timer_;
  bool first_cycle_ = true;
  // Touched by the cycle only, which runs on one thread at a time.
  std::map<std::string, std::shared_ptr<StatusLogData>> pending_;
};

}  // namespace velk
