// LoggerSetting.xml as the manager loads it at start-up: the bytes are the base file, the table
// is built from the defaults and the file, and every typed getter reads its key with its range
// check, as the parts of the daemon do.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/FuzzEnvironment.h"

namespace {

using velk::LoggerSettingXmlManager;

// Every typed getter of LoggerSettingXmlManager, by result type.
const std::vector<int (LoggerSettingXmlManager::*)()> kIntGetters = {
    &LoggerSettingXmlManager::GetLogLevel,
    &LoggerSettingXmlManager::GetEnableRawDataLog,
    &LoggerSettingXmlManager::GetLoggerLogMaxBufferedSize,
    &LoggerSettingXmlManager::GetLoggerLogMaxRollIndex,
    &LoggerSettingXmlManager::GetInfoLogMaxRollIndex,
    &LoggerSettingXmlManager::GetRawDataLogMaxRollIndex,
    &LoggerSettingXmlManager::GetErrorRateLogMaxRollIndex,
    &LoggerSettingXmlManager::GetOutputScheduleLogMaxRollIndex,
    &LoggerSettingXmlManager::GetOutputScheduleLogMaxBufferedSize,
    &LoggerSettingXmlManager::GetSummaryDataRetentionCycle,
    &LoggerSettingXmlManager::GetSutatusLogRetentionCycle,
    &LoggerSettingXmlManager::GetOutputControlHistoryRetensionCycleMonth,
    &LoggerSettingXmlManager::GetOvgrRprHistoryRetensionCycleMonth,
    &LoggerSettingXmlManager::GetOutputControlScheduleRetensionCycle,
    &LoggerSettingXmlManager::GetSummaryDBWriteInterval,
    &LoggerSettingXmlManager::GetUnsentDataMaxCount,
    &LoggerSettingXmlManager::GetSummaryCloudSendSummaryCount,
    &LoggerSettingXmlManager::GetAfterSummaryCloudSendInterval,
    &LoggerSettingXmlManager::GetSummaryGroupInterval,
    &LoggerSettingXmlManager::GetSyncDeviceSettingXmlWaitTime,
    &LoggerSettingXmlManager::GetSendUseThresholdInterval,
    &LoggerSettingXmlManager::GetErrorNotificationModbusPlc,
    &LoggerSettingXmlManager::GetWatchdogFileUpdateInterval,
    &LoggerSettingXmlManager::GetOVGRInputContactNumber,
    &LoggerSettingXmlManager::GetRPRInputContactNumber,
    &LoggerSettingXmlManager::GetUPRInputContactNumber,
    &LoggerSettingXmlManager::GetRestartInterval,
    &LoggerSettingXmlManager::GetOutputControlIntervalCount,
    &LoggerSettingXmlManager::GetOutputControlComFaultStopSequenceMigrationSec,
    &LoggerSettingXmlManager::GetOutputControlRaiseRate,
    &LoggerSettingXmlManager::GetOutputControlLoweringRate,
    &LoggerSettingXmlManager::GetOutputControlCommunicationErrorCount,
    &LoggerSettingXmlManager::GetOutputControlwithEMS,
    &LoggerSettingXmlManager::GetStepControlSendTarget,
    &LoggerSettingXmlManager::GetStepControlSendInterval,
    &LoggerSettingXmlManager::GetStepControlFullScaleChangeSeconds,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeCalculatePvPcs,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeCalculateNOD,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionMonitoringSendProhibitedTime,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionControlCalculationSwitching,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionInhibitionRatioMin,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionBatSendAfterMs,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionJudgementPeriodNOD,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionShitTimeNOD,
    &LoggerSettingXmlManager::GetSelfConsumptionPcsRateResetInterval,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogLogOutputCycle,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogPcsReleaseTime,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogMonitoringSendProhibitedTime,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogUpRatio,
    &LoggerSettingXmlManager::GetBatteryModePowerOvertime,
    &LoggerSettingXmlManager::GetBatteryModeSendZeroCommandWhenEndLogging,
    &LoggerSettingXmlManager::GetApiRetryCount,
    &LoggerSettingXmlManager::GetApiRetryInterval,
    &LoggerSettingXmlManager::GetCloudAccessTimeout,
    &LoggerSettingXmlManager::GetMWChannelCloseTimeout,
    &LoggerSettingXmlManager::GetSummaryCloudSendInterval,
};
// A separate table because a vector of member pointers holds one exact signature. A getter whose
// return type changes from double no longer compiles here and has to move to the table of its new
// type. A const getter would not fit either, since its pointer does not convert to this non-const
// type.
const std::vector<double (LoggerSettingXmlManager::*)()> kDoubleGetters = {
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeThresholdRenew,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeCalculateBattery,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeWaitPcs,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionLevCdCont,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionKp,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionKi,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionKd,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimePcsMargin,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionMinPvGen,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionKChgMargin,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionNAdc,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodMarginHour,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodMarginDay,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodMarginMonth,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionMinExpect,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionRadThreshold,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionPvPcsRatedOutputThreshold,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionPvPcsOutputRateDownThreshold,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionKc,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionBatteryThresholdKw,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionBatteryAdjustmentKw,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogDeadRatio,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogIntervalRatio,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogValidThRatio,
    &LoggerSettingXmlManager::GetSelfConsumptionAnalogMaringRatio,
    &LoggerSettingXmlManager::GetBatteryModeBatteryControlInterval,
};
// Sorted by return type, not by what a name suggests: GetEnableInfoLog returns bool and is listed
// here, while GetEnableRawDataLog returns int and belongs in kIntGetters.
const std::vector<bool (LoggerSettingXmlManager::*)()> kBoolGetters = {
    &LoggerSettingXmlManager::GetEnableInfoLog,
    &LoggerSettingXmlManager::GetEnableLogBufferedIO,
    &LoggerSettingXmlManager::GetOutputScheduleEnableLogBufferedIO,
    &LoggerSettingXmlManager::GetOutputControlTestMode,
    &LoggerSettingXmlManager::GetOutputControlScheduleCloudSend,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionCountTypeNOD,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionLowSolarPCO,
    &LoggerSettingXmlManager::GetDisableTimeoutError,
};
// These getters return std::string by value; one returning a const reference would not match the
// pointer type. Several settings that sound numeric are text as well: GetLoggerLogMaxFileSize is
// listed here, but GetLoggerLogMaxBufferedSize is in the int table. A new getter must be added to
// one of the four tables by hand, as nothing here notices one that is absent.
const std::vector<std::string (LoggerSettingXmlManager::*)()> kTextGetters = {
    &LoggerSettingXmlManager::GetLoggerLogMaxFileSize,
    &LoggerSettingXmlManager::GetInfoLogMaxFileSize,
    &LoggerSettingXmlManager::GetRawDataLogMaxFileSize,
    &LoggerSettingXmlManager::GetErrorRateLogMaxFileSize,
    &LoggerSettingXmlManager::GetOutputScheduleLogMaxFileSize,
    &LoggerSettingXmlManager::GetSdcardPath,
    &LoggerSettingXmlManager::GetSummaryGroupBaseString,
    &LoggerSettingXmlManager::GetFirstUpdateSFTPDeviceXmlPath,
    &LoggerSettingXmlManager::GetSFTPServerURL,
    &LoggerSettingXmlManager::GetSFTPUserName,
    &LoggerSettingXmlManager::GetSFTPPass,
    &LoggerSettingXmlManager::GetSFTPOperationScriptPath,
    &LoggerSettingXmlManager::GetLoggerDefaultTime,
    &LoggerSettingXmlManager::GetErrorNotificationModbusPlcFilePath,
    &LoggerSettingXmlManager::GetComSocketPath,
    &LoggerSettingXmlManager::GetLoggerSocketPath,
    &LoggerSettingXmlManager::GetOutputControlSocketPath,
    &LoggerSettingXmlManager::GetVelkoWatchdogFilePath,
    &LoggerSettingXmlManager::GetLoggerBootStatusFilePath,
    &LoggerSettingXmlManager::GetIsUpdateFailedFilePath,
    &LoggerSettingXmlManager::GetFirstLoadSystemSettingXmlPath,
    &LoggerSettingXmlManager::GetPostCloudCooperationScriptPath,
    &LoggerSettingXmlManager::GetPackageListFilePath,
    &LoggerSettingXmlManager::GetEMSSchedulePath,
    &LoggerSettingXmlManager::GetExecSchedulePath,
    &LoggerSettingXmlManager::GetGetUpdateScheduleCommandPath,
    &LoggerSettingXmlManager::GetGetFixedScheduleCommandPath,
    &LoggerSettingXmlManager::GetFrequencyContainmentReserveSettingsPath,
    &LoggerSettingXmlManager::GetBatteryModeChargeDischargeInstructionsPath,
    &LoggerSettingXmlManager::GetDefaultCutomerDevGroup,
    &LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodCreteriaDate,
    &LoggerSettingXmlManager::GetDeviceSerialPrefix,
};

}  // namespace

// Runs one input from emptied directories through write, reload and reads, in that order. The
// manager and the directories outlive the call, so both are reset each time; otherwise a finding
// could depend on earlier inputs and not replay from its own bytes. No value is compared with an
// expected one: a failure shows as a crash, an escaping exception or a sanitizer report. An empty
// input takes the same route, as there is no early return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::FileUtil* files = velk::FileUtil::GetInstance();
  // A broken base file is moved aside and a fresh one saved: start each input from nothing.
  velk::fuzz::FuzzEnvironment::Remove(files->GetSettingsXmlDir());
  // The input never goes to this directory directly, but anything left in it by an earlier run
  // would still be there for the next one, so it is cleared together with the base settings.
  velk::fuzz::FuzzEnvironment::Remove(files->GetCustomSettingXmlDir());
  // Has to follow both removals, which could otherwise delete the new file with its directory, and
  // has to precede the reload, which would otherwise find no trace of this input.
  velk::fuzz::FuzzEnvironment::WriteFile(files->GetLoggerSettingPath(), data, size);

  // One manager serves the whole process. It is fetched after the file is in place because on the
  // first input this call may also be the one that constructs it.
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // Without this, the second and later inputs would be answered from the values loaded for an
  // earlier one, and their bytes would go untested.
  settings->ReloadForTest();
  // The parentheses around settings->*getter are required, since a call binds tighter than ->*.
  // The result is discarded on purpose: the aim is to run the lookup, conversion and range check,
  // not to judge the number. All the loops below work on the same single reload, so they see one
  // set of values.
  for (auto getter : kIntGetters) (void)(settings->*getter)();
  // Floating-point settings take their own pass, so text such as "1e999" or "nan" in the file can
  // reach the double conversion as well as the integer one.
  for (auto getter : kDoubleGetters) (void)(settings->*getter)();
  for (auto getter : kBoolGetters) (void)(settings->*getter)();
  // Each returned string is a temporary destroyed at the end of its statement, so nothing read
  // here is kept for the next input.
  for (auto getter : kTextGetters) (void)(settings->*getter)();
  (void)settings->GetSummaryGroup();
  // Takes its keys from the loaded values instead of a fixed list, so it also reaches keys that no
  // getter above asks for. Every key is read both ways whatever its value looks like: "1.5" also
  // goes through GetInt, and a path also goes through GetDouble. These two calls need a key and a
  // second argument, which is why they cannot sit in the getter tables.
  for (const auto& entry : settings->GetAllValues()) {
    (void)settings->GetInt(entry.first, 0);
    (void)settings->GetDouble(entry.first, 0.0);
  }
  // Zero tells libFuzzer that the input may join the corpus. Broken files return it too, because
  // the recovery they trigger is as much under test as a clean load.
  return 0;
}
