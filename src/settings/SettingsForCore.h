/*
 * Declares the adapter that lets core code read settings through the CoreSettings interface
 * without depending on the XML managers. It holds no data, so one shared object serves all callers
 * once Install has run.
 */
#pragma once

#include "core/CoreSettings.h"

namespace velk {

// Answers the questions of the foundation and the special logs from LoggerSetting.xml and
// SystemSetting.xml.
class SettingsForCore : public CoreSettings {
 public:
  // The overrides must keep the exact signatures of CoreSettings; the override keyword turns a
  // mismatch into a compile error instead of a silently separate method.
  std::string GetSdcardPath() override;
  std::string GetEMSSchedulePath() override;
  std::string GetExecSchedulePath() override;
  std::string GetGetUpdateScheduleCommandPath() override;
  std::string GetGetFixedScheduleCommandPath() override;
  std::string GetFrequencyContainmentReserveSettingsPath() override;
  std::string GetBatteryModeChargeDischargeInstructionsPath() override;
  std::string GetPackageListFilePath() override;
  // The one getter here that is answered from the system settings rather than the logger settings.
  std::string GetLocale() override;
  int GetLogLevel() override;
  bool GetEnableInfoLog() override;
  bool GetEnableLogBufferedIO() override;
  int GetLoggerLogMaxBufferedSize() override;
  std::string GetLoggerLogMaxFileSize() override;
  int GetLoggerLogMaxRollIndex() override;
  std::string GetInfoLogMaxFileSize() override;
  int GetInfoLogMaxRollIndex() override;
  // An int where the neighbouring switches are bool; callers receive the stored number itself.
  int GetEnableRawDataLog() override;
  std::string GetRawDataLogMaxFileSize() override;
  int GetRawDataLogMaxRollIndex() override;
  std::string GetErrorRateLogMaxFileSize() override;
  int GetErrorRateLogMaxRollIndex() override;
  std::string GetOutputScheduleLogMaxFileSize() override;
  int GetOutputScheduleLogMaxRollIndex() override;
  int GetOutputScheduleLogMaxBufferedSize() override;
  bool GetOutputScheduleEnableLogBufferedIO() override;
  std::string GetSFTPServerURL() override;
  std::string GetSFTPUserName() override;
  std::string GetSFTPPass() override;
  std::string GetSFTPOperationScriptPath() override;

  // Installs the one instance as the foundation's settings (idempotent).
  static void Install();
};

}  // namespace velk
