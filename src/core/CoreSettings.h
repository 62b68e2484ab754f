#pragma once

#include <string>

namespace velk {

// The values of the plant's settings files that the foundation and the special logs need (data
// home, log files, schedule directories, SFTP peer, package list). The settings folder implements
// it and app/ installs that at start-up, so core reads settings without depending on them. Until
// then a quiet default answers with empty texts and zeros.
class CoreSettings {
 public:
  virtual ~CoreSettings() = default;

  // Data home and directories named in LoggerSetting.xml (unprefixed paths).
  virtual std::string GetSdcardPath() { return ""; }
  virtual std::string GetEMSSchedulePath() { return ""; }
  virtual std::string GetExecSchedulePath() { return ""; }
  virtual std::string GetGetUpdateScheduleCommandPath() { return ""; }
  virtual std::string GetGetFixedScheduleCommandPath() { return ""; }
  virtual std::string GetFrequencyContainmentReserveSettingsPath() { return ""; }
  virtual std::string GetBatteryModeChargeDischargeInstructionsPath() { return ""; }
  virtual std::string GetPackageListFilePath() { return ""; }
  // The plant's locale from SystemSetting.xml ("ja", "en-us").
  virtual std::string GetLocale() { return ""; }

  // Log files.
  virtual int GetLogLevel() { return 0; }
  virtual bool GetEnableInfoLog() { return false; }
  virtual bool GetEnableLogBufferedIO() { return false; }
  virtual int GetLoggerLogMaxBufferedSize() { return 0; }
  virtual std::string GetLoggerLogMaxFileSize() { return ""; }
  virtual int GetLoggerLogMaxRollIndex() { return 0; }
  virtual std::string GetInfoLogMaxFileSize() { return ""; }
  virtual int GetInfoLogMaxRollIndex() { return 0; }
  // The special logs of logs/: raw data (bit 1 IN, bit 2 OUT), error rate, output schedule.
  virtual int GetEnableRawDataLog() { return 0; }
  virtual std::string GetRawDataLogMaxFileSize() { return ""; }
  virtual int GetRawDataLogMaxRollIndex() { return 0; }
  virtual std::string GetErrorRateLogMaxFileSize() { return ""; }
  virtual int GetErrorRateLogMaxRollIndex() { return 0; }
  virtual std::string GetOutputScheduleLogMaxFileSize() { return ""; }
  virtual int GetOutputScheduleLogMaxRollIndex() { return 0; }
  virtual int GetOutputScheduleLogMaxBufferedSize() { return 0; }
  virtual bool GetOutputScheduleEnableLogBufferedIO() { return false; }

  // SFTP peer.
  virtual std::string GetSFTPServerURL() { return ""; }
  virtual std::string GetSFTPUserName() { return ""; }
  virtual std::string GetSFTPPass() { return ""; }
  virtual std::string GetSFTPOperationScriptPath() { return ""; }

  // The installed settings, or the quiet default. The pointer is not owned.
  static CoreSettings& Get();
  static void Install(CoreSettings* settings);
};

}  // namespace velk
