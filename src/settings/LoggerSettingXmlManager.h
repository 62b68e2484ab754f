#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Singleton.h"

namespace velk {

// Owns LoggerSetting.xml: one table from key to value text holding the process tuning. It is
// filled with the built-in defaults, overlaid with LoggerSetting.xml and then with the site
// file LoggerSettingCustom.xml. Every part reads a key through its typed getter, which converts
// the stored text at each call, so a value changed with SetValue takes effect at the next read.
class LoggerSettingXmlManager {
  VELK_SINGLETON_DECLARE(LoggerSettingXmlManager)

 public:
  virtual ~LoggerSettingXmlManager();

  LoggerSettingXmlManager(const LoggerSettingXmlManager&) = delete;
  LoggerSettingXmlManager& operator=(const LoggerSettingXmlManager&) = delete;

  // Sets every key that has a built-in default to its default text.
  void SetDefaultValues();
  // Reads the base file and the overlay file into the table.
  void LoadXml();
  // Writes the whole table to the base file (atomically, mode 0600).
  void SaveXml();

  // The key's text; a key with no entry reads as empty text.
  std::string GetValue(const std::string& key);
  // Stores a value and saves. False, with nothing changed, when the key or the value is empty,
  // the key is no XML element name, the value holds characters that XML 1.0 cannot carry, or
  // the value fails the key's load-time check.
  bool SetValue(const std::string& key, const std::string& value);
  // True when the key is one of the built-in key table.
  static bool IsKnownKey(const std::string& key);
  // The key's text read as an integer (strtol, base 0) or real (strtod), or the default.
  int GetInt(const std::string& key, int defaultValue);
  double GetDouble(const std::string& key, double defaultValue);
  // The load-time check of one key: an unusable or out-of-range text is logged and reset.
  void ValidateValue(const std::string& key);
  // A copy of every pair of the table, in no particular order.
  std::vector<std::pair<std::string, std::string>> GetAllValues();

  // Tests only: forgets the table and builds it again from the defaults and the files under
  // the current root prefix, as a new process would.
  void ReloadForTest();

  // Logging.
  int GetLogLevel();
  bool GetEnableInfoLog();
  int GetEnableRawDataLog();
  bool GetEnableLogBufferedIO();
  int GetLoggerLogMaxBufferedSize();
  std::string GetLoggerLogMaxFileSize();
  int GetLoggerLogMaxRollIndex();
  std::string GetInfoLogMaxFileSize();
  int GetInfoLogMaxRollIndex();
  std::string GetRawDataLogMaxFileSize();
  int GetRawDataLogMaxRollIndex();
  std::string GetErrorRateLogMaxFileSize();
  int GetErrorRateLogMaxRollIndex();
  std::string GetOutputScheduleLogMaxFileSize();
  int GetOutputScheduleLogMaxRollIndex();
  int GetOutputScheduleLogMaxBufferedSize();
  bool GetOutputScheduleEnableLogBufferedIO();

  // Retention and storage.
  int GetSummaryDataRetentionCycle();
  int GetSutatusLogRetentionCycle();
  int GetOutputControlHistoryRetensionCycleMonth();
  int GetOvgrRprHistoryRetensionCycleMonth();
  int GetOutputControlScheduleRetensionCycle();
  int GetSummaryDBWriteInterval();
  int GetUnsentDataMaxCount();
  std::string GetSdcardPath();

  // Server link, summaries and clock.
  int GetSummaryCloudSendSummaryCount();
  // Milliseconds.
  int GetAfterSummaryCloudSendInterval();
  std::vector<std::string> GetSummaryGroup();
  // Milliseconds.
  int GetSummaryGroupInterval();
  std::string GetSummaryGroupBaseString();
  int GetSyncDeviceSettingXmlWaitTime();
  std::string GetFirstUpdateSFTPDeviceXmlPath();
  std::string GetSFTPServerURL();
  std::string GetSFTPUserName();
  std::string GetSFTPPass();
  std::string GetSFTPOperationScriptPath();
  int GetSendUseThresholdInterval();
  std::string GetLoggerDefaultTime();
  int GetErrorNotificationModbusPlc();
  std::string GetErrorNotificationModbusPlcFilePath();

  // Paths, sockets, scripts and marker files (texts without the root prefix).
  std::string GetComSocketPath();
  std::string GetLoggerSocketPath();
  std::string GetOutputControlSocketPath();
  std::string GetVelkoWatchdogFilePath();
  int GetWatchdogFileUpdateInterval();
  std::string GetLoggerBootStatusFilePath();
  std::string GetIsUpdateFailedFilePath();
  std::string GetFirstLoadSystemSettingXmlPath();
  std::string GetPostCloudCooperationScriptPath();
  std::string GetPackageListFilePath();
  std::string GetEMSSchedulePath();
  std::string GetExecSchedulePath();
  std::string GetGetUpdateScheduleCommandPath();
  std::string GetGetFixedScheduleCommandPath();
  std::string GetFrequencyContainmentReserveSettingsPath();
  std::string GetBatteryModeChargeDischargeInstructionsPath();

  // Device polling, contacts and output control.
  int GetOVGRInputContactNumber();
  int GetRPRInputContactNumber();
  int GetUPRInputContactNumber();
  int GetRestartInterval();
  int GetOutputControlIntervalCount();
  int GetOutputControlComFaultStopSequenceMigrationSec();
  int GetOutputControlRaiseRate();
  int GetOutputControlLoweringRate();
  int GetOutputControlCommunicationErrorCount();
  bool GetOutputControlTestMode();
  bool GetOutputControlScheduleCloudSend();
  int GetOutputControlwithEMS();
  int GetStepControlSendTarget();
  int GetStepControlSendInterval();
  int GetStepControlFullScaleChangeSeconds();
  std::string GetDefaultCutomerDevGroup();

  // Output fluctuation suppression.
  double GetOutputFluctuationSuppressionTimeThresholdRenew();
  double GetOutputFluctuationSuppressionTimeCalculateBattery();
  int GetOutputFluctuationSuppressionTimeCalculatePvPcs();
  int GetOutputFluctuationSuppressionTimeCalculateNOD();
  double GetOutputFluctuationSuppressionTimeWaitPcs();
  double GetOutputFluctuationSuppressionLevCdCont();
  double GetOutputFluctuationSuppressionKp();
  double GetOutputFluctuationSuppressionKi();
  double GetOutputFluctuationSuppressionKd();
  std::string GetOutputFluctuationSuppressionNodCreteriaDate();
  double GetOutputFluctuationSuppressionTimePcsMargin();
  double GetOutputFluctuationSuppressionMinPvGen();
  double GetOutputFluctuationSuppressionKChgMargin();
  int GetOutputFluctuationSuppressionMonitoringSendProhibitedTime();
  int GetOutputFluctuationSuppressionControlCalculationSwitching();
  double GetOutputFluctuationSuppressionNAdc();
  double GetOutputFluctuationSuppressionNodMarginHour();
  double GetOutputFluctuationSuppressionNodMarginDay();
  double GetOutputFluctuationSuppressionNodMarginMonth();
  int GetOutputFluctuationSuppressionInhibitionRatioMin();
  double GetOutputFluctuationSuppressionMinExpect();
  double GetOutputFluctuationSuppressionRadThreshold();
  int GetOutputFluctuationSuppressionBatSendAfterMs();
  double GetOutputFluctuationSuppressionPvPcsRatedOutputThreshold();
  double GetOutputFluctuationSuppressionPvPcsOutputRateDownThreshold();
  double GetOutputFluctuationSuppressionKc();
  double GetOutputFluctuationSuppressionBatteryThresholdKw();
  double GetOutputFluctuationSuppressionBatteryAdjustmentKw();
  bool GetOutputFluctuationSuppressionCountTypeNOD();
  int GetOutputFluctuationSuppressionJudgementPeriodNOD();
  int GetOutputFluctuationSuppressionShitTimeNOD();
  bool GetOutputFluctuationSuppressionLowSolarPCO();

  // Self-consumption.
  int GetSelfConsumptionPcsRateResetInterval();
  int GetSelfConsumptionAnalogLogOutputCycle();
  int GetSelfConsumptionAnalogPcsReleaseTime();
  int GetSelfConsumptionAnalogMonitoringSendProhibitedTime();
  double GetSelfConsumptionAnalogDeadRatio();
  int GetSelfConsumptionAnalogUpRatio();
  double GetSelfConsumptionAnalogIntervalRatio();
  double GetSelfConsumptionAnalogValidThRatio();
  double GetSelfConsumptionAnalogMaringRatio();

  // Battery mode.
  double GetBatteryModeBatteryControlInterval();
  int GetBatteryModePowerOvertime();
  int GetBatteryModeSendZeroCommandWhenEndLogging();

  // Keys that no part of the process reads.
  int GetApiRetryCount();
  int GetApiRetryInterval();
  int GetCloudAccessTimeout();
  int GetMWChannelCloseTimeout();
  bool GetDisableTimeoutError();
  int GetSummaryCloudSendInterval();
  std::string GetDeviceSerialPrefix();

 private:
  LoggerSettingXmlManager();

  using Table = std::unordered_map<std::string, std::string>;
  // The table and its lock are class-wide and never destroyed, so threads still reading
  // settings while the process exits find them intact.
  static Table& table();
  static std::recursive_mutex& mutex();

  // Parses one settings file into the table; false when the file is no well-formed XML.
  bool LoadFile(const std::string& path);
  // Moves a base file that cannot be parsed aside, so the next save does not overwrite it.
  void MoveAsideBrokenFile(const std::string& path);
  // The key's integer or real with a range; out of range or unusable gives the fallback.
  int GetIntInRange(const std::string& key, int defaultValue, int min, int max, int fallback);
  double GetRoundedInRange(const std::string& key, double defaultValue, int places, double min,
                           double max);
  // Keys whose getter stores the default when the text is no absolute path.
  std::string GetPath(const std::string& key);
};

}  // namespace velk
