/*
 * Forwards each settings question to one of two singleton managers and returns the answer
 * unchanged. The locale comes from the system settings manager, the other getters go through the
 * local Logger helper, and nothing is cached here. Install registers a single static object with
 * CoreSettings, through which code that knows only the base interface reaches these getters.
 */
#include "settings/SettingsForCore.h"

#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {
// The manager is looked up on each call rather than stored, so this class has no state and no
// initialisation order of its own to keep.
LoggerSettingXmlManager* Logger() { return LoggerSettingXmlManager::GetInstance(); }
}  // namespace

std::string SettingsForCore::GetSdcardPath() { return Logger()->GetSdcardPath(); }
std::string SettingsForCore::GetEMSSchedulePath() { return Logger()->GetEMSSchedulePath(); }
std::string SettingsForCore::GetExecSchedulePath() { return Logger()->GetExecSchedulePath(); }
std::string SettingsForCore::GetGetUpdateScheduleCommandPath() {
  return Logger()->GetGetUpdateScheduleCommandPath();
}
std::string SettingsForCore::GetGetFixedScheduleCommandPath() {
  return Logger()->GetGetFixedScheduleCommandPath();
}
std::string SettingsForCore::GetFrequencyContainmentReserveSettingsPath() {
  return Logger()->GetFrequencyContainmentReserveSettingsPath();
}
std::string SettingsForCore::GetBatteryModeChargeDischargeInstructionsPath() {
  return Logger()->GetBatteryModeChargeDischargeInstructionsPath();
}
std::string SettingsForCore::GetPackageListFilePath() { return Logger()->GetPackageListFilePath(); }
int SettingsForCore::GetLogLevel() { return Logger()->GetLogLevel(); }
bool SettingsForCore::GetEnableInfoLog() { return Logger()->GetEnableInfoLog(); }
bool SettingsForCore::GetEnableLogBufferedIO() { return Logger()->GetEnableLogBufferedIO(); }
int SettingsForCore::GetLoggerLogMaxBufferedSize() {
  return Logger()->GetLoggerLogMaxBufferedSize();
}
// File size limits are passed on as text and are not parsed here, while roll indexes and buffer
// sizes are plain integers. A caller that needs a number of bytes has to interpret the text
// itself.
std::string SettingsForCore::GetLoggerLogMaxFileSize() {
  return Logger()->GetLoggerLogMaxFileSize();
}
int SettingsForCore::GetLoggerLogMaxRollIndex() { return Logger()->GetLoggerLogMaxRollIndex(); }
std::string SettingsForCore::GetInfoLogMaxFileSize() { return Logger()->GetInfoLogMaxFileSize(); }
int SettingsForCore::GetInfoLogMaxRollIndex() { return Logger()->GetInfoLogMaxRollIndex(); }
// Returned as an int, unlike the bool of GetEnableInfoLog, so the manager's value reaches the
// caller without being reduced to true or false.
int SettingsForCore::GetEnableRawDataLog() { return Logger()->GetEnableRawDataLog(); }
std::string SettingsForCore::GetRawDataLogMaxFileSize() {
  return Logger()->GetRawDataLogMaxFileSize();
}
int SettingsForCore::GetRawDataLogMaxRollIndex() { return Logger()->GetRawDataLogMaxRollIndex(); }
std::string SettingsForCore::GetErrorRateLogMaxFileSize() {
  return Logger()->GetErrorRateLogMaxFileSize();
}
int SettingsForCore::GetErrorRateLogMaxRollIndex() {
  return Logger()->GetErrorRateLogMaxRollIndex();
}
std::string SettingsForCore::GetOutputScheduleLogMaxFileSize() {
  return Logger()->GetOutputScheduleLogMaxFileSize();
}
int SettingsForCore::GetOutputScheduleLogMaxRollIndex() {
  return Logger()->GetOutputScheduleLogMaxRollIndex();
}
int SettingsForCore::GetOutputScheduleLogMaxBufferedSize() {
  return Logger()->GetOutputScheduleLogMaxBufferedSize();
}
bool SettingsForCore::GetOutputScheduleEnableLogBufferedIO() {
  return Logger()->GetOutputScheduleEnableLogBufferedIO();
}
std::string SettingsForCore::GetSFTPServerURL() { return Logger()->GetSFTPServerURL(); }
std::string SettingsForCore::GetSFTPUserName() { return Logger()->GetSFTPUserName(); }
std::string SettingsForCore::GetSFTPPass() { return Logger()->GetSFTPPass(); }
std::string SettingsForCore::GetSFTPOperationScriptPath() {
  return Logger()->GetSFTPOperationScriptPath();
}
// Bypasses the Logger helper because the locale is held by the other manager.
std::string SettingsForCore::GetLocale() {
  return SystemSettingXmlManager::GetInstance()->GetLocale();
}

void SettingsForCore::Install() {
  // A function-local static is built on the first call and lives until program exit, so the
  // installed pointer stays valid while the program runs. Later calls pass the same address again.
  static SettingsForCore settings;
  CoreSettings::Install(&settings);
}

}  // namespace velk
