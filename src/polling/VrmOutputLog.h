#pragma once

#include <Poco/Mutex.h>
#include <Poco/RegularExpression.h>

#include <string>
#include <vector>

#include "core/Singleton.h"

namespace velk {

// Writes the VRM values named in VrmSetting.xml that changed since they were last written as one
// small CSV file in a folder on a RAM file system (the daemon's VRM interface), and keeps at
// most the configured number of such files. Called by the RS485 channels from their own threads
// after each device response.
class VrmOutputLog {
  VELK_SINGLETON_DECLARE(VrmOutputLog)

 public:
  // "log_" + 14 digits + "_" + 2 digits + ".csv".
  static constexpr size_t kFileNameLength = 25;
  static constexpr int kMaxSequence = 99;

  virtual ~VrmOutputLog();
  VrmOutputLog(const VrmOutputLog&) = delete;
  VrmOutputLog& operator=(const VrmOutputLog&) = delete;

  // Writes one file with every VRM value not yet written; nothing when there is none. Never
  // throws: the channel thread that calls it must go on.
  void OutputLog();
  // Deletes the oldest files so that one more fits within the limit.
  void DeleteOldLogs();
  // Writes the content as a new file named after the current local time; false when no file was
  // written.
  bool WriteLogFile(const std::string& content);
  // Names of the log's files in the folder, in listing order.
  std::vector<std::string> ListLogFiles();

  // The folder (without the root prefix) and the most files, as read at creation.
  std::string GetFolder() const { return folder_; }
  int GetMaxFiles() const { return max_files_; }

  // Tests only: reads the folder and the most files again from VrmSetting.xml.
  void ReloadForTest();

 private:
  VrmOutputLog();

  void ReadSettings();
  // The folder exists and is writable (created, or made writable when the daemon created it).
  bool PrepareFolder();

  std::string folder_;
  int max_files_ = 0;
  Poco::Mutex mutex_;
  // Only a folder this process created may have its mode changed.
  bool created_folder_ = false;
  const Poco::RegularExpression file_pattern_;
};

}  // namespace velk
