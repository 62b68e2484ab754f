// The LoggerSetting.xml keys: load-time checks, typed getters, their ranges and messages.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/ParamNames.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Runs LoggerSetting.xml values through the two places where they are judged: the load, which may
// reset a value in the manager's table, and the typed getter, which converts the stored text and
// may fall back again. LoadWith writes a file with a single key and reloads the singleton, after
// which a test looks at the stored text, the getter's result or the log. Text and GETTER turn
// results of different types into strings, so that one table can cover them. The parameterised
// suites share the fixture and differ only in which of the two stages they check.
const char* const kTag = "LSettingXMgr";
const std::string kBase = "/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml";

using Manager = LoggerSettingXmlManager;

// The key becomes the element name and the value its text, both unescaped, so a value with markup
// characters would break the document. An empty value still writes the element, which is a
// different case from a key that is absent from the file.
std::string SettingFile(const std::string& key, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting><" + key + ">" + value + "</" +
         key + "></LoggerSetting>\n";
}

// Any getter's result as text, so one table can hold getters of every type.
std::string Text(int v) { return std::to_string(v); }
// Flags print as words and integers as digits, so the expected text also pins the getter's type:
// EnableInfoLog expects "true" while EnableRawDataLog expects "0". A getter returning a plain char
// pointer would land here as well, because the built-in conversion to bool is preferred over
// building a std::string.
std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(const std::string& v) { return v; }
std::string Text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}
// Joins with commas and no blanks, so AB1, C and X become "AB1,C,X". The comma depends on the text
// gathered so far being non-empty, so an empty entry at the front would leave no trace in the
// result.
std::string Text(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

using Getter = std::function<std::string(Manager*)>;
// Wraps a member call in a lambda so that getters with different return types fit the one Getter
// signature. The Text overload is picked at compile time from what the getter returns, so a
// changed return type can change the expected text in the tables.
#define GETTER(name)                           \
  Getter {                                     \
    [](Manager* m) { return Text(m->name()); } \
  }

// GoogleTest builds a new fixture object for each test, so root_ starts afresh while the manager
// and the error manager carry over as singletons. That is why the tests here reload the manager
// before they rely on its values.
class LoggerSettingKeysTest : public ::testing::Test {
 protected:
  // Makes the first GetInstance call of the suite while a scratch root exists, so that it does not
  // depend on a test's own root_. The scratch root is gone again when this returns, hence the
  // reload in the tests. The derived parameterised suites inherit this function and run it too.
  static void SetUpTestSuite() {
    test::TempRoot scratch;
    Manager::GetInstance();
  }

  // The error manager is shared by the whole process, so errors reported in an earlier test would
  // otherwise still be set in this one.
  void SetUp() override { SystemErrorManager::GetInstance()->ResetForTest(); }

  // Loads a base file that holds one key, as a new process would.
  Manager* LoadWith(const std::string& key, const std::string& value) {
    // Replaces the whole file, so keys from an earlier call in the same test are no longer in it.
    // The write has to come before the reload, which is the step that reads it. The returned
    // pointer is the shared instance and is not the caller's to delete.
    root_.WriteFile(kBase, SettingFile(key, value));
    Manager* manager = Manager::GetInstance();
    manager->ReloadForTest();
    return manager;
  }

  test::TempRoot root_;
};

// Nothing is written to root_ before the reload, so the results come from the built-in defaults
// alone. A new default or a changed unit has to be entered in this table as well.
TEST_F(LoggerSettingKeysTest, EveryGetterReturnsItsDefaultOnAnEmptyTree) {
  Manager* manager = Manager::GetInstance();
  manager->ReloadForTest();
  struct Case {
    const char* name;
    Getter get;
    std::string expected;
  };
  // The first column is only a label for failure messages; the entries starting with "OFS" are
  // shortened and are not keys of the file. The last column is the getter's result, not the stored
  // text, and the two can differ: SummaryGroupInterval is stored as 5 and returned as 5000, and a
  // Kp stored as 0.40 prints as 0.4.
  const Case cases[] = {
      {"LogLevel", GETTER(GetLogLevel), "1"},
      {"EnableInfoLog", GETTER(GetEnableInfoLog), "true"},
      {"EnableRawDataLog", GETTER(GetEnableRawDataLog), "0"},
      {"EnableLogBufferedIO", GETTER(GetEnableLogBufferedIO), "true"},
      {"LoggerLogMaxBufferedSize", GETTER(GetLoggerLogMaxBufferedSize), "4096"},
      {"LoggerLogMaxFileSize", GETTER(GetLoggerLogMaxFileSize), "500KB"},
      {"LoggerLogMaxRollIndex", GETTER(GetLoggerLogMaxRollIndex), "12"},
      {"InfoLogMaxFileSize", GETTER(GetInfoLogMaxFileSize), "500KB"},
      {"InfoLogMaxRollIndex", GETTER(GetInfoLogMaxRollIndex), "12"},
      {"RawDataLogMaxFileSize", GETTER(GetRawDataLogMaxFileSize), "500KB"},
      {"RawDataLogMaxRollIndex", GETTER(GetRawDataLogMaxRollIndex), "12"},
      {"ErrorRateLogMaxFileSize", GETTER(GetErrorRateLogMaxFileSize), "500KB"},
      {"ErrorRateLogMaxRollIndex", GETTER(GetErrorRateLogMaxRollIndex), "12"},
      {"OutputScheduleLogMaxFileSize", GETTER(GetOutputScheduleLogMaxFileSize), "500KB"},
      {"OutputScheduleLogMaxRollIndex", GETTER(GetOutputScheduleLogMaxRollIndex), "12"},
      {"OutputScheduleLogMaxBufferedSize", GETTER(GetOutputScheduleLogMaxBufferedSize), "4096"},
      {"OutputScheduleEnableLogBufferedIO", GETTER(GetOutputScheduleEnableLogBufferedIO), "true"},
      {"SummaryDataRetentionCycle", GETTER(GetSummaryDataRetentionCycle), "90"},
      {"SutatusLogRetentionCycle", GETTER(GetSutatusLogRetentionCycle), "90"},
      {"OutputControlHistoryRetensionCycleMonth",
       GETTER(GetOutputControlHistoryRetensionCycleMonth), "12"},
      {"OvgrRprHistoryRetensionCycleMonth", GETTER(GetOvgrRprHistoryRetensionCycleMonth), "12"},
      {"OutputControlScheduleRetensionCycle", GETTER(GetOutputControlScheduleRetensionCycle), "90"},
      {"SummaryDBWriteInterval", GETTER(GetSummaryDBWriteInterval), "5"},
      {"UnsentDataMaxCount", GETTER(GetUnsentDataMaxCount), "5000"},
      {"SdcardPath", GETTER(GetSdcardPath), "/media/sdcard"},
      {"SummaryCloudSendSummaryCount", GETTER(GetSummaryCloudSendSummaryCount), "2"},
      {"AfterSummaryCloudSendInterval", GETTER(GetAfterSummaryCloudSendInterval), "120000"},
      {"SummaryGroup", GETTER(GetSummaryGroup), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"SummaryGroupInterval", GETTER(GetSummaryGroupInterval), "5000"},
      {"SummaryGroupBaseString", GETTER(GetSummaryGroupBaseString), "0"},
      {"SyncDeviceSettingXmlWaitTime", GETTER(GetSyncDeviceSettingXmlWaitTime), "30"},
      {"FirstUpdateSFTPDeviceXmlPath", GETTER(GetFirstUpdateSFTPDeviceXmlPath), "/firstdevicexml"},
      {"SFTPServerURL", GETTER(GetSFTPServerURL), "sftpserver.local"},
      {"SFTPUserName", GETTER(GetSFTPUserName), "logger"},
      {"SFTPPass", GETTER(GetSFTPPass), ""},
      {"SFTPOperationScriptPath", GETTER(GetSFTPOperationScriptPath),
       "/usr/local/etc/velkscript/sftp_operation.sh"},
      {"SendUseThresholdInterval", GETTER(GetSendUseThresholdInterval), "5"},
      {"LoggerDefaultTime", GETTER(GetLoggerDefaultTime), "20200101000000"},
      {"ErrorNotificationModbusPlc", GETTER(GetErrorNotificationModbusPlc), "0"},
      {"ErrorNotificationModbusPlcFilePath", GETTER(GetErrorNotificationModbusPlcFilePath),
       "/var/local/tovmodbus"},
      {"ComSocketPath", GETTER(GetComSocketPath), "/mnt/system/velkcom/velko.com"},
      {"LoggerSocketPath", GETTER(GetLoggerSocketPath), "/mnt/system/velklogger/velko.logger"},
      {"OutputControlSocketPath", GETTER(GetOutputControlSocketPath),
       "/mnt/system/velkoctrl/velko.octrl"},
      {"VelkoWatchdogFilePath", GETTER(GetVelkoWatchdogFilePath), "/mnt/system/check/velkl"},
      {"WatchdogFileUpdateInterval", GETTER(GetWatchdogFileUpdateInterval), "30"},
      {"LoggerBootStatusFilePath", GETTER(GetLoggerBootStatusFilePath), "/var/tmp/logger_reboot"},
      {"IsUpdateFailedFilePath", GETTER(GetIsUpdateFailedFilePath), "/var/tmp/update_failed"},
      {"FirstLoadSystemSettingXmlPath", GETTER(GetFirstLoadSystemSettingXmlPath),
       "/media/sdcard/kestahome/LoadSetting/SystemSetting.xml"},
      {"PostCloudCooperationScriptPath", GETTER(GetPostCloudCooperationScriptPath),
       "/usr/local/tovscripts/device_linkage.sh"},
      {"PackageListFilePath", GETTER(GetPackageListFilePath), "/var/tmp/package_list"},
      {"EMSSchedulePath", GETTER(GetEMSSchedulePath), "/mnt/system/EMSSchedule"},
      {"ExecSchedulePath", GETTER(GetExecSchedulePath), "/mnt/system/execSchedule"},
      {"GetUpdateScheduleCommandPath", GETTER(GetGetUpdateScheduleCommandPath),
       "/media/sdcard/kestahome/Log/modbus/GetUpdateSchedule"},
      {"GetFixedScheduleCommandPath", GETTER(GetGetFixedScheduleCommandPath),
       "/media/sdcard/kestahome/Log/modbus/GetFixedSchedule"},
      {"FrequencyContainmentReserveSettingsPath",
       GETTER(GetFrequencyContainmentReserveSettingsPath),
       "/mnt/system/FrequencyContainmentReserve"},
      {"BatteryModeChargeDischargeInstructionsPath",
       GETTER(GetBatteryModeChargeDischargeInstructionsPath), "/mnt/system/BatteryMode"},
      {"OVGRInputContactNumber", GETTER(GetOVGRInputContactNumber), "2"},
      {"RPRInputContactNumber", GETTER(GetRPRInputContactNumber), "3"},
      {"UPRInputContactNumber", GETTER(GetUPRInputContactNumber), "4"},
      {"RestartInterval", GETTER(GetRestartInterval), "60"},
      {"OutputControlIntervalCount", GETTER(GetOutputControlIntervalCount), "5"},
      {"OutputControlComFaultStopSequenceMigrationSec",
       GETTER(GetOutputControlComFaultStopSequenceMigrationSec), "250"},
      {"OutputControlRaiseRate", GETTER(GetOutputControlRaiseRate), "3"},
      {"OutputControlLoweringRate", GETTER(GetOutputControlLoweringRate), "3"},
      {"OutputControlCommunicationErrorCount", GETTER(GetOutputControlCommunicationErrorCount),
       "3"},
      {"OutputControlTestMode", GETTER(GetOutputControlTestMode), "false"},
      {"OutputControlScheduleCloudSend", GETTER(GetOutputControlScheduleCloudSend), "false"},
      {"OutputControlwithEMS", GETTER(GetOutputControlwithEMS), "0"},
      {"StepControlSendTarget", GETTER(GetStepControlSendTarget), "1"},
      {"StepControlSendInterval", GETTER(GetStepControlSendInterval), "6"},
      {"StepControlFullScaleChangeSeconds", GETTER(GetStepControlFullScaleChangeSeconds), "600"},
      {"DefaultCutomerDevGroup", GETTER(GetDefaultCutomerDevGroup), "0"},
      {"OFS TimeThresholdRenew", GETTER(GetOutputFluctuationSuppressionTimeThresholdRenew), "0.5"},
      {"OFS TimeCalculateBattery", GETTER(GetOutputFluctuationSuppressionTimeCalculateBattery),
       "0.5"},
      {"OFS TimeCalculatePvPcs", GETTER(GetOutputFluctuationSuppressionTimeCalculatePvPcs), "5"},
      {"OFS TimeCalculateNOD", GETTER(GetOutputFluctuationSuppressionTimeCalculateNOD), "10"},
      {"OFS TimeWaitPcs", GETTER(GetOutputFluctuationSuppressionTimeWaitPcs), "0.1"},
      {"OFS LevCdCont", GETTER(GetOutputFluctuationSuppressionLevCdCont), "0.5"},
      {"OFS Kp", GETTER(GetOutputFluctuationSuppressionKp), "0.4"},
      {"OFS Ki", GETTER(GetOutputFluctuationSuppressionKi), "0"},
      {"OFS Kd", GETTER(GetOutputFluctuationSuppressionKd), "0"},
      {"OFS NodCreteriaDate", GETTER(GetOutputFluctuationSuppressionNodCreteriaDate), "2023/04/01"},
      {"OFS TimePcsMargin", GETTER(GetOutputFluctuationSuppressionTimePcsMargin), "3"},
      {"OFS MinPvGen", GETTER(GetOutputFluctuationSuppressionMinPvGen), "10"},
      {"OFS KChgMargin", GETTER(GetOutputFluctuationSuppressionKChgMargin), "1"},
      {"OFS MonitoringSendProhibitedTime",
       GETTER(GetOutputFluctuationSuppressionMonitoringSendProhibitedTime), "1000"},
      {"OFS ControlCalculationSwitching",
       GETTER(GetOutputFluctuationSuppressionControlCalculationSwitching), "0"},
      {"OFS NAdc", GETTER(GetOutputFluctuationSuppressionNAdc), "3"},
      {"OFS NodMarginHour", GETTER(GetOutputFluctuationSuppressionNodMarginHour), "0.95"},
      {"OFS NodMarginDay", GETTER(GetOutputFluctuationSuppressionNodMarginDay), "1"},
      {"OFS NodMarginMonth", GETTER(GetOutputFluctuationSuppressionNodMarginMonth), "2"},
      {"OFS InhibitionRatioMin", GETTER(GetOutputFluctuationSuppressionInhibitionRatioMin), "20"},
      {"OFS MinExpect", GETTER(GetOutputFluctuationSuppressionMinExpect), "5"},
      {"OFS RadThreshold", GETTER(GetOutputFluctuationSuppressionRadThreshold), "0"},
      {"OFS BatSendAfterMs", GETTER(GetOutputFluctuationSuppressionBatSendAfterMs), "200"},
      {"OFS PvPcsRatedOutputThreshold",
       GETTER(GetOutputFluctuationSuppressionPvPcsRatedOutputThreshold), "1"},
      {"OFS PvPcsOutputRateDownThreshold",
       GETTER(GetOutputFluctuationSuppressionPvPcsOutputRateDownThreshold), "0.5"},
      {"OFS Kc", GETTER(GetOutputFluctuationSuppressionKc), "0.25"},
      {"OFS BatteryThresholdKw", GETTER(GetOutputFluctuationSuppressionBatteryThresholdKw), "5"},
      {"OFS BatteryAdjustmentKw", GETTER(GetOutputFluctuationSuppressionBatteryAdjustmentKw), "1"},
      {"OFS CountTypeNOD", GETTER(GetOutputFluctuationSuppressionCountTypeNOD), "true"},
      {"OFS JudgementPeriodNOD", GETTER(GetOutputFluctuationSuppressionJudgementPeriodNOD), "600"},
      {"OFS ShitTimeNOD", GETTER(GetOutputFluctuationSuppressionShitTimeNOD), "60"},
      {"OFS LowSolarPCO", GETTER(GetOutputFluctuationSuppressionLowSolarPCO), "true"},
      {"SelfConsumptionPcsRateResetInterval", GETTER(GetSelfConsumptionPcsRateResetInterval), "60"},
      {"SelfConsumptionAnalogLogOutputCycle", GETTER(GetSelfConsumptionAnalogLogOutputCycle),
       "5000"},
      {"SelfConsumptionAnalogPcsReleaseTime", GETTER(GetSelfConsumptionAnalogPcsReleaseTime), "60"},
      {"SelfConsumptionAnalogMonitoringSendProhibitedTime",
       GETTER(GetSelfConsumptionAnalogMonitoringSendProhibitedTime), "200"},
      {"SelfConsumptionAnalogDeadRatio", GETTER(GetSelfConsumptionAnalogDeadRatio), "0"},
      {"SelfConsumptionAnalogUpRatio", GETTER(GetSelfConsumptionAnalogUpRatio), "5"},
      {"SelfConsumptionAnalogIntervalRatio", GETTER(GetSelfConsumptionAnalogIntervalRatio), "2"},
      {"SelfConsumptionAnalogValidThRatio", GETTER(GetSelfConsumptionAnalogValidThRatio), "2"},
      {"SelfConsumptionAnalogMaringRatio", GETTER(GetSelfConsumptionAnalogMaringRatio), "1"},
      {"BatteryModeBatteryControlInterval", GETTER(GetBatteryModeBatteryControlInterval), "5"},
      {"BatteryModePowerOvertime", GETTER(GetBatteryModePowerOvertime), "300"},
      {"BatteryModeSendZeroCommandWhenEndLogging",
       GETTER(GetBatteryModeSendZeroCommandWhenEndLogging), "1"},
      {"ApiRetryCount", GETTER(GetApiRetryCount), "3"},
      {"ApiRetryInterval", GETTER(GetApiRetryInterval), "100"},
      {"CloudAccessTimeout", GETTER(GetCloudAccessTimeout), "20"},
      {"MWChannelCloseTimeout", GETTER(GetMWChannelCloseTimeout), "20000"},
      {"DisableTimeoutError", GETTER(GetDisableTimeoutError), "false"},
      {"SummaryCloudSendInterval", GETTER(GetSummaryCloudSendInterval), "10"},
      {"DeviceSerialPrefix", GETTER(GetDeviceSerialPrefix), ""},
  };
  // A mismatch does not stop the loop, so one run names the failing defaults together.
  for (const Case& c : cases) EXPECT_EQ(c.get(manager), c.expected) << c.name;
}

// A value read from the file, what the table holds after the load, and the message if any.
struct LoadCase {
  // Serves both as the element name in the file and as the key for GetValue, so it must be spelled
  // exactly as the manager knows it.
  std::string key;
  std::string fileValue;
  // The literal text in the table, before any conversion by a getter. An accepted value is
  // expected back unchanged, so 0x10 stays "0x10" and is not turned into 16.
  std::string stored;
  std::string message;  // empty: no message of the store
};

// Takes root_ and LoadWith from the key fixture and adds only the parameter, so a load case runs
// under the same conditions as the plain tests.
class LoggerSettingLoadCheckTest : public LoggerSettingKeysTest,
                                   public ::testing::WithParamInterface<LoadCase> {};

// Covers the load stage only and calls no typed getter. That matters because a getter may judge by
// other limits: CloudAccessTimeout 0 is stored as it is here, while its getter answers 20.
TEST_P(LoggerSettingLoadCheckTest, ChecksAndResetsFileValues) {
  const LoadCase& c = GetParam();
  // Must exist before LoadWith, because the range messages are written during the reload.
  ScopedLogCapture log;
  Manager* manager = LoadWith(c.key, c.fileValue);

  // Reads the raw text, so a reset shows up with the default's own spelling, such as "0.40" for
  // Kp.
  EXPECT_EQ(manager->GetValue(c.key), c.stored);
  if (c.message.empty()) {
    // Only lines with the manager's own tag count as a failure; other parts may log during a load
    // without affecting the case.
    for (const auto& line : log->Lines()) EXPECT_NE(line.tag, kTag) << line.message;
  } else {
    EXPECT_TRUE(log->Contains(kLogLevelD, kTag, c.message));
  }
  // The reset is in the table only; the file keeps the rejected text until the next save.
  EXPECT_NE(root_.ReadFile(kBase).find(">" + c.fileValue + "<"), std::string::npos);
}

// Pairs of values mark where the check turns. The date 2023/13/01 is reset for its month 13, while
// 2024/02/29 passes as a real leap day. A trailing blank in "4096 " or an empty text is no number
// and brings back the default. RestartInterval has no check at this stage, so 5000 stays in the
// table and it is left to the getter to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Values, LoggerSettingLoadCheckTest,
    ::testing::Values(
        LoadCase{"CloudAccessTimeout", "-1", "20", "CloudAccessTimeout value is out of range."},
        LoadCase{"CloudAccessTimeout", "0", "0", ""},
        LoadCase{"OutputFluctuationSuppressionTimeThresholdRenew", "0.04", "0.5",
                 "OutputFluctuationSuppressionTimeThresholdRenew value is out of range. "
                 "value:0.04"},
        LoadCase{"OutputFluctuationSuppressionNodCreteriaDate", "2023/13/01", "2023/04/01",
                 "OutputFluctuationSuppressionNodCreteriaDate value is out of range. "
                 "value:2023/13/01"},
        LoadCase{"OutputFluctuationSuppressionNodCreteriaDate", "2024/02/29", "2024/02/29", ""},
        LoadCase{"OVGRInputContactNumber", "0", "2",
                 "OVGRInputContactNumber value is out of range."},
        LoadCase{"UPRInputContactNumber", "9", "4", "UPRInputContactNumber value is out of range."},
        LoadCase{"SummaryGroupInterval", "400", "5", "SummaryGroupInterval value is out of range."},
        LoadCase{"StepControlSendTarget", "2", "1",
                 "StepControlSendTarget value is out of range. value:2"},
        // Hexadecimal is a number; a leading 0 with an 8 or 9 is no octal number.
        LoadCase{"LoggerLogMaxBufferedSize", "0x10", "0x10", ""},
        LoadCase{"LoggerLogMaxRollIndex", "09", "12",
                 "LoggerLogMaxRollIndex value is out of range."},
        LoadCase{"LoggerLogMaxBufferedSize", "4096 ", "4096",
                 "LoggerLogMaxBufferedSize value is out of range."},
        LoadCase{"LoggerLogMaxBufferedSize", "", "4096",
                 "LoggerLogMaxBufferedSize value is out of range."},
        // Cut to tens before the range: 2005 is 2000, 2010 is out.
        LoadCase{"OutputFluctuationSuppressionMonitoringSendProhibitedTime", "2005", "2005", ""},
        LoadCase{"OutputFluctuationSuppressionMonitoringSendProhibitedTime", "2010", "1000",
                 "OutputFluctuationSuppressionMonitoringSendProhibitedTime value is out of range. "
                 "value:2010"},
        LoadCase{"OutputFluctuationSuppressionKp", "nan", "0.40",
                 "OutputFluctuationSuppressionKp value is out of range. value:nan"},
        LoadCase{"OutputFluctuationSuppressionKp", "1.0", "1.0", ""},
        // Keys without a load check take any text.
        LoadCase{"RestartInterval", "5000", "5000", ""},
        LoadCase{"WatchdogFileUpdateInterval", "-5", "30",
                 "WatchdogFileUpdateInterval value is out of range."}),
    [](const ::testing::TestParamInfo<LoggerSettingLoadCheckTest::ParamType>& info) {
      const auto& p = info.param;
      // The index goes into the name because a key appears in several rows and GoogleTest insists
      // on unique names within a suite.
      return test::CaseName(info.index, {std::string(p.key), std::string(p.fileValue)});
    });

// A value read from the file and what the key's getter gives for it.
struct GetterCase {
  // Has to belong to the getter in the same row. Nothing ties the two together, and with a
  // mismatched pair the getter would simply report the default of a key that the file does not
  // set.
  std::string key;
  std::string fileValue;
  // Called after the load, so it sees the value that the load check left in the table, which may
  // already be the default.
  Getter get;
  // The result as Text prints it, after rounding, unit conversion and any fallback.
  std::string expected;
};

// A separate suite from the load checks, since its parameter carries a getter instead of a stored
// text and a message.
class LoggerSettingGetterTest : public LoggerSettingKeysTest,
                                public ::testing::WithParamInterface<GetterCase> {};

// Runs both stages in a row, load and getter, and looks only at the end result. A default here can
// therefore come from either of them; the load check suite tells which one stepped in.
TEST_P(LoggerSettingGetterTest, ConvertsAndRanges) {
  const GetterCase& c = GetParam();
  Manager* manager = LoadWith(c.key, c.fileValue);
  EXPECT_EQ(c.get(manager), c.expected) << c.key << "=" << c.fileValue;
}

// Rounding comes before the getter's range test: 9.904 becomes 9.9 and passes, while 9.906 becomes
// 9.91 and falls back to 0.95. The prohibited times are cut to tens towards zero, so 1234 gives
// 1230, -5 gives 0 and is accepted, and -15 gives -10 and falls back to 200. In the SummaryGroup
// row, "ab1, C-d ,,x" is split at the commas, blanks in front are skipped, a piece ends at its
// first character that is no letter or digit, and empty pieces drop out, leaving AB1, C and X.
INSTANTIATE_TEST_SUITE_P(
    Values, LoggerSettingGetterTest,
    ::testing::Values(
        GetterCase{"OutputFluctuationSuppressionKp", "0.456",
                   GETTER(GetOutputFluctuationSuppressionKp), "0.46"},
        // The load check tests the unrounded text, so 1.004 is reset before any rounding; keys
        // without a load check show the rounding before the range test.
        GetterCase{"OutputFluctuationSuppressionKp", "1.004",
                   GETTER(GetOutputFluctuationSuppressionKp), "0.4"},
        GetterCase{"OutputFluctuationSuppressionNodMarginHour", "9.904",
                   GETTER(GetOutputFluctuationSuppressionNodMarginHour), "9.9"},
        GetterCase{"OutputFluctuationSuppressionNodMarginHour", "9.906",
                   GETTER(GetOutputFluctuationSuppressionNodMarginHour), "0.95"},
        GetterCase{"OutputFluctuationSuppressionNAdc", "-12.35",
                   GETTER(GetOutputFluctuationSuppressionNAdc), "-12.4"},
        GetterCase{"OutputFluctuationSuppressionNAdc", "inf",
                   GETTER(GetOutputFluctuationSuppressionNAdc), "3"},
        GetterCase{"OutputFluctuationSuppressionInhibitionRatioMin", "20.0",
                   GETTER(GetOutputFluctuationSuppressionInhibitionRatioMin), "20"},
        GetterCase{"OutputFluctuationSuppressionInhibitionRatioMin", "35",
                   GETTER(GetOutputFluctuationSuppressionInhibitionRatioMin), "35"},
        GetterCase{"OutputFluctuationSuppressionInhibitionRatioMin", "35.5",
                   GETTER(GetOutputFluctuationSuppressionInhibitionRatioMin), "20"},
        GetterCase{"OutputFluctuationSuppressionMonitoringSendProhibitedTime", "1234",
                   GETTER(GetOutputFluctuationSuppressionMonitoringSendProhibitedTime), "1230"},
        GetterCase{"SelfConsumptionAnalogMonitoringSendProhibitedTime", "-15",
                   GETTER(GetSelfConsumptionAnalogMonitoringSendProhibitedTime), "200"},
        GetterCase{"SelfConsumptionAnalogMonitoringSendProhibitedTime", "-5",
                   GETTER(GetSelfConsumptionAnalogMonitoringSendProhibitedTime), "0"},
        GetterCase{"RestartInterval", "1000", GETTER(GetRestartInterval), "60"},
        GetterCase{"RestartInterval", "999", GETTER(GetRestartInterval), "999"},
        GetterCase{"StepControlSendTarget", "0", GETTER(GetStepControlSendTarget), "1"},
        GetterCase{"WatchdogFileUpdateInterval", "0", GETTER(GetWatchdogFileUpdateInterval), "30"},
        GetterCase{"WatchdogFileUpdateInterval", "10", GETTER(GetWatchdogFileUpdateInterval), "10"},
        GetterCase{"CloudAccessTimeout", "0", GETTER(GetCloudAccessTimeout), "20"},
        GetterCase{"AfterSummaryCloudSendInterval", "30", GETTER(GetAfterSummaryCloudSendInterval),
                   "30000"},
        GetterCase{"SummaryGroupInterval", "7", GETTER(GetSummaryGroupInterval), "7000"},
        // Number syntax: leading blanks, hexadecimal, octal, no trailing characters.
        GetterCase{"LogLevel", " 5", GETTER(GetLogLevel), "5"},
        GetterCase{"LogLevel", "5 ", GETTER(GetLogLevel), "1"},
        GetterCase{"LogLevel", "0x1F", GETTER(GetLogLevel), "31"},
        GetterCase{"LogLevel", "010", GETTER(GetLogLevel), "8"},
        GetterCase{"LogLevel", "08", GETTER(GetLogLevel), "1"},
        GetterCase{"LogLevel", "20.0", GETTER(GetLogLevel), "1"},
        GetterCase{"LogLevel", "99999999999", GETTER(GetLogLevel), "1"},
        GetterCase{"EnableInfoLog", "-1", GETTER(GetEnableInfoLog), "false"},
        GetterCase{"EnableLogBufferedIO", "-1", GETTER(GetEnableLogBufferedIO), "true"},
        GetterCase{"OutputFluctuationSuppressionCountTypeNOD", "0",
                   GETTER(GetOutputFluctuationSuppressionCountTypeNOD), "false"},
        // The summary groups.
        GetterCase{"SummaryGroup", "ab1, C-d ,,x", GETTER(GetSummaryGroup), "AB1,C,X"},
        GetterCase{"SummaryGroup", "-,*", GETTER(GetSummaryGroup),
                   "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        GetterCase{"SummaryGroupBaseString", "z9", GETTER(GetSummaryGroupBaseString), "Z"},
        GetterCase{"SummaryGroupBaseString", "-a", GETTER(GetSummaryGroupBaseString), "0"},
        GetterCase{"SummaryGroupBaseString", "", GETTER(GetSummaryGroupBaseString), "0"},
        // The customer group is the text itself, zeros kept.
        GetterCase{"DefaultCutomerDevGroup", "0012", GETTER(GetDefaultCutomerDevGroup), "0012"},
        GetterCase{"DefaultCutomerDevGroup", "10000", GETTER(GetDefaultCutomerDevGroup), "0"},
        GetterCase{"DefaultCutomerDevGroup", "12,105", GETTER(GetDefaultCutomerDevGroup), "0"},
        GetterCase{"DeviceSerialPrefix", "AB-", GETTER(GetDeviceSerialPrefix), "AB-"},
        GetterCase{"SFTPPass", "site-pw", GETTER(GetSFTPPass), "site-pw"}),
    [](const ::testing::TestParamInfo<LoggerSettingGetterTest::ParamType>& info) {
      const auto& p = info.param;
      // The index is needed here beyond repeated keys: the LogLevel values " 5" and "5 " differ
      // only in where the blank stands, and GoogleTest names cannot contain blanks.
      return test::CaseName(info.index, {std::string(p.key), std::string(p.fileValue)});
    });

// A relative path passes the load and is replaced only when the getter is called, which changes
// the table and not just the returned value. The file follows later, when some other key is saved.
TEST_F(LoggerSettingKeysTest, PathGettersStoreTheDefaultForARelativePath) {
  struct Case {
    const char* key;
    Getter get;
    const char* fallback;
  };
  // The fallbacks repeat the defaults from the table of getter defaults above, so a changed
  // default path has to be edited in both places.
  const Case cases[] = {
      {"EMSSchedulePath", GETTER(GetEMSSchedulePath), "/mnt/system/EMSSchedule"},
      {"ExecSchedulePath", GETTER(GetExecSchedulePath), "/mnt/system/execSchedule"},
      {"GetUpdateScheduleCommandPath", GETTER(GetGetUpdateScheduleCommandPath),
       "/media/sdcard/kestahome/Log/modbus/GetUpdateSchedule"},
      {"GetFixedScheduleCommandPath", GETTER(GetGetFixedScheduleCommandPath),
       "/media/sdcard/kestahome/Log/modbus/GetFixedSchedule"},
      {"FrequencyContainmentReserveSettingsPath",
       GETTER(GetFrequencyContainmentReserveSettingsPath),
       "/mnt/system/FrequencyContainmentReserve"},
      {"BatteryModeChargeDischargeInstructionsPath",
       GETTER(GetBatteryModeChargeDischargeInstructionsPath), "/mnt/system/BatteryMode"},
  };
  for (const Case& c : cases) {
    // An empty element counts as a relative path too, so it must not come back as an empty path.
    for (const char* relative : {"relative/dir", ""}) {
      // Writes the file anew in each round, because the previous round's save has put the
      // replacement path into it.
      Manager* manager = LoadWith(c.key, relative);
      EXPECT_EQ(c.get(manager), c.fallback) << c.key << "=" << relative;
      // Has to follow the getter call, since that call is what puts the fallback into the table.
      EXPECT_EQ(manager->GetValue(c.key), c.fallback);
      // The following save writes the replacement.
      ASSERT_TRUE(manager->SetValue("LogLevel", "1"));
      EXPECT_NE(root_.ReadFile(kBase).find(std::string(">") + c.fallback + "<"), std::string::npos);
    }
    // The counterpart to the relative paths: a text that starts with a slash is returned as it
    // stands, so the getter does not replace a site's own directory.
    Manager* manager = LoadWith(c.key, "/data/site");
    EXPECT_EQ(c.get(manager), "/data/site");
  }
}

// Checks the messages that getters write, which is why several results are dropped. Values are
// changed through SetValue on the loaded manager, so no further reload adds lines to the capture.
TEST_F(LoggerSettingKeysTest, GettersLogWhatTheySay) {
  // Loaded before the capture starts, so the messages checked below come from the later calls and
  // not from the load.
  Manager* manager = LoadWith("SummaryGroup", "ab1, C-d ,,x");
  ScopedLogCapture log;

  manager->GetSummaryGroup();
  // The message shows the cleaned list that the getter returns, not the text from the file.
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "SummaryGroup[AB1,C,X]"));
  ASSERT_TRUE(manager->SetValue("SummaryGroupBaseString", "z9"));
  manager->GetSummaryGroupBaseString();
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "SummaryGroupBaseString[Z]"));
  manager->GetSummaryGroupInterval();
  // The message gives the stored seconds, 5, whereas the getter returns 5000 for the same setting.
  // The key is not in the file, so this is the default.
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "SummaryGroupInterval[5]"));
  manager->GetBatteryModeSendZeroCommandWhenEndLogging();
  // Logged at level V, unlike the D messages around it.
  EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "BatteryModeSendZeroCommandWhenEndLogging:1"));

  // The four NOD getters say when they replace an out-of-range value.
  ASSERT_TRUE(manager->SetValue("OutputFluctuationSuppressionCountTypeNOD", "2"));
  // SetValue takes these four out-of-range values and returns true, so the correction is left to
  // the getters. The value 3601 is replaced by 600 and -1 by 60.
  ASSERT_TRUE(manager->SetValue("OutputFluctuationSuppressionJudgementPeriodNOD", "3601"));
  ASSERT_TRUE(manager->SetValue("OutputFluctuationSuppressionShitTimeNOD", "-1"));
  ASSERT_TRUE(manager->SetValue("OutputFluctuationSuppressionLowSolarPCO", "5"));
  // These calls produce the messages checked below, so they must stay ahead of the Contains
  // checks.
  EXPECT_TRUE(manager->GetOutputFluctuationSuppressionCountTypeNOD());
  EXPECT_EQ(manager->GetOutputFluctuationSuppressionJudgementPeriodNOD(), 600);
  EXPECT_EQ(manager->GetOutputFluctuationSuppressionShitTimeNOD(), 60);
  EXPECT_TRUE(manager->GetOutputFluctuationSuppressionLowSolarPCO());
  // The message names the replacement as the number 1, although the getter returns it as true.
  EXPECT_TRUE(log->Contains(
      kLogLevelD, kTag, "OutputFluctuationSuppressionCountTypeNOD value is out of range. set:1"));
  EXPECT_TRUE(log->Contains(
      kLogLevelD, kTag,
      "OutputFluctuationSuppressionJudgementPeriodNOD value is out of range. set:600"));
  EXPECT_TRUE(log->Contains(
      kLogLevelD, kTag, "OutputFluctuationSuppressionShitTimeNOD value is out of range. set:60"));
  EXPECT_TRUE(log->Contains(
      kLogLevelD, kTag, "OutputFluctuationSuppressionLowSolarPCO value is out of range. set:1"));

  // Ordinary getters are silent, also when they fall back.
  log->Clear();
  // SetValue stores 5000 although the getter accepts it no more than it does 1000, so the fallback
  // to 60 happens in the getter.
  ASSERT_TRUE(manager->SetValue("RestartInterval", "5000"));
  EXPECT_EQ(manager->GetRestartInterval(), 60);
  // Demands an empty capture, so after the clear neither SetValue nor the getter may have logged a
  // line under any tag.
  EXPECT_TRUE(log->Lines().empty());
}

TEST_F(LoggerSettingKeysTest, SummaryIntervalBeyondRangeNeverReachesTheGetter) {
  // Both the load and SetValue keep 400 out of the table, so the getter's own fallback of 60
  // seconds is a last guard only.
  Manager* manager = LoadWith("SummaryGroupInterval", "400");
  // The load has replaced 400 by the default of 5 seconds, and the getter multiplies by 1000. Had
  // 400 reached the getter, its own fallback of 60 would have shown as 60000.
  EXPECT_EQ(manager->GetSummaryGroupInterval(), 5000);
  // A refused value returns false and leaves the table alone, which the unchanged 5000 in the next
  // check confirms.
  EXPECT_FALSE(manager->SetValue("SummaryGroupInterval", "400"));
  EXPECT_EQ(manager->GetSummaryGroupInterval(), 5000);
  // The value 300 is accepted where 400 was not, and it comes back as 300 times 1000, so a valid
  // value still gets through after a refused one.
  ASSERT_TRUE(manager->SetValue("SummaryGroupInterval", "300"));
  EXPECT_EQ(manager->GetSummaryGroupInterval(), 300000);
}

}  // namespace
}  // namespace velk
