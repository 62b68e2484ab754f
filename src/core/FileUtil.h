#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"

namespace velk {

// Names every file and directory the daemon reads or writes, wraps the file operations the
// daemon uses instead of calling the file system directly, and holds the two switches that stop
// database and log writes while the board runs on reserve power.
//
// Every absolute path given out or taken in is the real (root-prefixed) path; log lines show the
// unprefixed one.
class FileUtil {
  VELK_SINGLETON_DECLARE(FileUtil)

 public:
  virtual ~FileUtil();

  // ---- Data home and fixed installation directories ----
  std::string GetDataHomeDir();
  std::string GetSettingsXmlDir();
  std::string GetSystemSettingPath();
  std::string GetSystemSettingBackUpPath();
  std::string GetSystemSettingRestorePath();
  std::string GetDefaultSystemSettingPath();
  std::string GetLoggerSettingPath();
  std::string GetCustomSettingXmlDir();
  std::string GetLoggerSettingCustomPath();
  std::string GetDeviceXmlDir();
  std::string GetLoggerWebDir();
  std::string GetMeasurementIdNameSettingPath();
  std::string GetVrmSettingPath();

  // ---- Function directories under /var/local/kestahome ----
  std::string GetVarDatabaseDir();
  std::string GetSummaryBackupDbDir();
  std::string GetSummaryFunctionDir();
  std::string GetMeasurementLogCsvPath(const std::string& key);
  std::string GetMeasurementDataCsvPath(const std::string& key);
  std::string GetIgnoreFunctionDir();
  std::string GetIgnoreDeviceSettingPath();
  std::string GetOfsFunctionDir();
  std::string GetOfsStatePath();
  std::string GetOfsBattDataPath();
  std::string GetBatteryModeFunctionDir();
  std::string GetBatteryModeStatePath();

  // ---- Directories taken from LoggerSetting.xml, and the battery-mode web directory ----
  std::string GetEmsScheduleDir();
  std::string GetEmsSchedulePath();
  std::string GetExecScheduleDir();
  std::string GetExecEmsSchedulePath();
  std::string GetUpdateScheduleCommandDir();
  std::string GetUpdateScheduleCsvPath();
  std::string GetFixedScheduleCommandDir();
  std::string GetFixedScheduleCsvPath();
  std::string GetFcrSettingsDir();
  std::string GetFcrChangeSettingsPath();
  std::string GetChargeDischargeInstructionsDir();
  std::string GetChargeDischargeInstructionsPath();
  std::string GetBatteryModeWebDir();
  std::string GetBatteryModeTimeSettingPath();

  // ---- Database directories under the data home ----
  std::string GetDatabaseDir();
  std::string GetStatusLogDbDir();
  std::string GetSummaryDbDir();
  std::string GetOutputControlHistoryDbDir();
  std::string GetOutputControlHistoryDbDir2();
  std::string GetOvgrRprHistoryDbDir();
  std::string GetOutputControlDbDir();
  std::string GetContactInputStatusDbDir();
  std::string GetOfsDbDir();
  std::string GetEchonetDeviceLogDbDir();

  // ---- Log directories and files ----
  std::string GetLogDir();
  std::string GetLoggerLogPath();
  std::string GetOutputScheduleLogDir();
  std::string GetOutputScheduleLogPath();
  std::string GetTmpLogDir();

  // ---- State and marker files ----
  std::string GetCloudCooperationDir();
  std::string GetCloudCooperationStatePath();
  std::string GetTmpDir();
  std::string GetWatchdogStopPath();
  std::string GetEditEndCheckDir();
  std::string GetEditEndCheckPath();

  // Runs the write test on the SD-card data home each time; caches nothing.
  bool IsSdcardWritable();

  // ---- File operations (no instance needed) ----
  static bool Exists(const std::string& path);
  static bool CreateFile(const std::string& path);
  static bool RenameFile(const std::string& from, const std::string& to);
  static bool DeleteFile(const std::string& path, bool recursive);
  static bool CreateDirectories(const std::string& path, bool recursive);
  // Empty on error.
  static std::vector<std::string> ListDirectory(const std::string& directory);
  static std::vector<std::string> ListFilesContaining(const std::string& directory,
                                                      const std::string& part);
  static bool DeleteAllFiles(const std::string& directory);
  static bool CopyFile(const std::string& source, const std::string& target);
  static bool CopyDirectoryFiles(const std::string& sourceDirectory,
                                 const std::string& targetDirectory);
  static std::string GetLastModifiedText(const std::string& path);
  // What tells that a file changed: its modification time to the nanosecond and its size (a
  // rewrite within the same second shows in the first, on a coarse file system in the second).
  struct ChangeStamp {
    bool exists = false;
    int64_t modified_ns = 0;
    int64_t size = 0;
    bool operator==(const ChangeStamp& other) const {
      return exists == other.exists && modified_ns == other.modified_ns && size == other.size;
    }
    bool operator!=(const ChangeStamp& other) const { return !(*this == other); }
  };
  // The stamp of the file (a symlink followed); `exists` false when it cannot be read.
  static ChangeStamp GetChangeStamp(const std::string& path);
  static std::string GetFileName(const std::string& path);
  static std::string GetParentDirectory(const std::string& path);
  static uint32_t GetFileSize(const std::string& path);
  static bool CanRead(const std::string& path);
  static bool CanWrite(const std::string& path);
  static bool SetWritable(const std::string& path, bool writable);
  static bool WriteTest(const std::string& directory);

  // Replaces the whole content of a file so that it survives a power cut: writes a temporary
  // file in the same directory, checks, fsyncs and renames it over the target. On any failure
  // the old file stays as it was, the temporary file is removed, false is returned and `error`
  // (when given) holds the reason; `openFailed` (when given) tells whether the temporary file
  // could not even be created. Nothing is logged or reported here. The new file keeps the mode of
  // the file it replaces (a new file gets 0644); in a world-writable directory it is always 0600
  // and a symlink at the path is replaced, never followed.
  static bool ReplaceFileContent(const std::string& path, const std::string& content,
                                 std::string* error = nullptr, bool* openFailed = nullptr);
  // Writes all `size` bytes to `fd`, going on after a short write or EINTR; false with errno
  // set when a write fails.
  static bool WriteAll(int fd, const char* data, std::size_t size);

  // ---- Instance operations ----
  // Writes the text as the whole content of the file (atomically, see ReplaceFileContent).
  bool WriteFile(const std::string& path, const std::string& text);

  void SetDbWriteEnable(bool enable);
  bool IsDbWriteEnable();
  void SetLogWriteEnable(bool enable);
  bool IsLogWriteEnable();

  // Forgets the data home and the write-test flag and turns both switches on again, so suites
  // with different roots can run in one process (tests only).
  void ResetForTest();

 private:
  FileUtil();

  // Creates the directory (recursively) and returns the path unchanged.
  static std::string Created(const std::string& path);

  std::string data_home_;
  bool write_test_done_ = false;
  // Atomics: every log line asks the log-write switch, and must take no lock for it.
  std::atomic<bool> db_write_enabled_{true};
  std::atomic<bool> log_write_enabled_{true};
  // Guards the data home and the write-test flag. Recursive: a failed write test reports a
  // system error, whose handling may ask for the data home again.
  std::recursive_mutex mutex_;
};

}  // namespace velk
