/*
 * Keeps the logger's settings as one process-wide table of key and text, filled in layers:
 * built-in defaults, then the base XML file, then a site overlay, each overwriting the one before.
 * The rows of kKeys give the default text, the check made when a file is read or a value is set,
 * and the order of saving. SetValue checks, stores and rewrites the base file. The typed getters
 * convert the text again at each call and may apply a range of their own, which can be narrower or
 * wider than the one in kKeys. One recursive mutex guards the table.
 */
#include "settings/LoggerSettingXmlManager.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/Timestamp.h>
#include <Poco/XML/XMLException.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "core/XmlText.h"

namespace velk {

namespace {

const char* const kTag = "LSettingXMgr";
const char* const kRootName = "LoggerSetting";

// The file holds the SFTP password, so only the owner may read it.
constexpr mode_t kFileMode = 0600;

// Copies of broken base files kept aside for the site; older ones are deleted, so a file that
// breaks at every start cannot fill the card.
constexpr std::size_t kKeptBrokenCopies = 5;

// The order of a copy's suffix "YYYYmmddHHMMSS" or "YYYYmmddHHMMSS-n": its time, then n; false
// for a name of another form.
bool BrokenCopyOrder(const std::string& suffix, std::pair<std::string, long>* order) {
  if (suffix.size() < 14) return false;
  const std::string stamp = suffix.substr(0, 14);
  if (!std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long number = 0;
  if (suffix.size() > 14) {
    // The size is at least 15 here, so substr(15) is valid and at worst empty.
    const std::string rest = suffix.substr(15);
    // At most nine digits are taken, so std::stol stays below 1,000,000,000 and cannot overflow a
    // 32-bit long. "20240102030405-2" gives the time and 2; the same name without "-2" gives 0 and
    // so sorts before it.
    if (suffix[14] != '-' || rest.empty() || rest.size() > 9 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    number = std::stol(rest);
  }
  *order = {stamp, number};
  return true;
}

// Deletes the oldest copies of `path` kept aside beyond the newest few; `kept`, the copy just
// made, always stays (the clock may have been set back).
void PruneBrokenCopies(const std::string& path, const std::string& kept) {
  // The parent ends with a slash.
  const std::string directory = FileUtil::GetParentDirectory(path);
  const std::string prefix = FileUtil::GetFileName(path) + ".broken-";
  const std::string keptName = FileUtil::GetFileName(kept);
  std::vector<std::pair<std::pair<std::string, long>, std::string>> copies;
  for (const std::string& name : FileUtil::ListFilesContaining(directory, prefix)) {
    std::pair<std::string, long> order;
    // Files are deleted from this list, so a name must begin with the prefix and have a suffix of
    // the known form. The copy just made is left out here and can therefore not be picked for
    // deletion.
    if (name.compare(0, prefix.size(), prefix) != 0 || name == keptName ||
        !BrokenCopyOrder(name.substr(prefix.size()), &order)) {
      continue;
    }
    copies.emplace_back(order, directory + name);
  }
  // Pairs compare by time, then number, then path. The time text has a fixed width, so its text
  // order is also its time order, and the oldest copy comes first.
  std::sort(copies.begin(), copies.end());
  // The copy just made takes one of the five places, which leaves four for the others.
  const std::size_t others = kKeptBrokenCopies - 1;
  // With seven others the loop deletes indexes 0, 1 and 2, because 3 + 4 is no longer below 7.
  // Adding on the left avoids size() - others, which would wrap round to a huge unsigned number
  // when there are fewer than four copies.
  for (std::size_t i = 0; i + others < copies.size(); ++i) {
    if (FileUtil::DeleteFile(copies[i].second, false)) {
      LoggerLog::I(kTag, "Old copy of a malformed setting file deleted. file:[" +
                             RootPath::Strip(copies[i].second) + "]");
    }
  }
}

// How a key's value is checked when it is read from a file (and when it is set).
enum class Check {
  // Any text passes when it is loaded or set; the getter may still apply a range when the value is
  // read.
  kNone,
  kInt,        // integer within [min, max]
  kIntTens,    // integer cut to tens, then within [min, max]
  kReal,       // finite real within [min, max]
  kSlashDate,  // a date "%Y/%m/%d" that the time parser accepts
};

// The message form of a rejected value: the key alone, or the key with the rejected text.
enum class Form { kShort, kWithValue };

// A double holds INT_MAX exactly, so as an upper bound this excludes no int.
constexpr double kIntMax = static_cast<double>(INT_MAX);

// One row of kKeys. Both limits are inclusive and are read by the numeric checks alone; rows with
// another check carry 0, 0. They are doubles so that integer and real checks can share the fields.
struct KeyDef {
  const char* key;
  const char* defaultText;  // null: the key has no default entry
  // ValidateValue assigns defaultText to a std::string when this check fails, so a row with a
  // check other than kNone must have a default text that is not null.
  Check check;
  double min;
  double max;
  Form form;
};

// Every key with its built-in default and its load-time check; a rejected value is reset to
// the default text. The order is the order in which a save writes the keys.
const KeyDef kKeys[] = {
    // Logging.
    {"LogLevel", "1", Check::kNone, 0, 0, Form::kShort},
    {"EnableInfoLog", "1", Check::kNone, 0, 0, Form::kShort},
    {"EnableRawDataLog", "0", Check::kNone, 0, 0, Form::kShort},
    {"EnableLogBufferedIO", "1", Check::kNone, 0, 0, Form::kShort},
    {"LoggerLogMaxBufferedSize", "4096", Check::kInt, 1, kIntMax, Form::kShort},
    {"LoggerLogMaxFileSize", "500KB", Check::kNone, 0, 0, Form::kShort},
    {"LoggerLogMaxRollIndex", "12", Check::kInt, 0, kIntMax, Form::kShort},
    {"InfoLogMaxFileSize", "500KB", Check::kNone, 0, 0, Form::kShort},
    {"InfoLogMaxRollIndex", "12", Check::kInt, 0, kIntMax, Form::kShort},
    {"RawDataLogMaxFileSize", "500KB", Check::kNone, 0, 0, Form::kShort},
    {"RawDataLogMaxRollIndex", "12", Check::kInt, 0, kIntMax, Form::kShort},
    {"ErrorRateLogMaxFileSize", "500KB", Check::kNone, 0, 0, Form::kShort},
    {"ErrorRateLogMaxRollIndex", "12", Check::kInt, 0, kIntMax, Form::kShort},
    {"OutputScheduleLogMaxFileSize", "500KB", Check::kNone, 0, 0, Form::kShort},
    {"OutputScheduleLogMaxRollIndex", "12", Check::kNone, 0, 0, Form::kShort},
    {"OutputScheduleLogMaxBufferedSize", "4096", Check::kNone, 0, 0, Form::kShort},
    {"OutputScheduleEnableLogBufferedIO", "1", Check::kNone, 0, 0, Form::kShort},
    // Retention and storage.
    {"SummaryDataRetentionCycle", "90", Check::kInt, 0, kIntMax, Form::kShort},
    {"SutatusLogRetentionCycle", "90", Check::kInt, 0, kIntMax, Form::kShort},
    {"OutputControlHistoryRetensionCycleMonth", "12", Check::kInt, 1, 12, Form::kShort},
    {"OvgrRprHistoryRetensionCycleMonth", "12", Check::kInt, 1, 12, Form::kShort},
    {"OutputControlScheduleRetensionCycle", "90", Check::kNone, 0, 0, Form::kShort},
    {"SummaryDBWriteInterval", "5", Check::kInt, 0, kIntMax, Form::kShort},
    {"UnsentDataMaxCount", "5000", Check::kInt, 0, kIntMax, Form::kShort},
    {"SdcardPath", "/media/sdcard", Check::kNone, 0, 0, Form::kShort},
    // Server link, summaries and clock.
    {"SummaryCloudSendSummaryCount", "2", Check::kNone, 0, 0, Form::kShort},
    {"AfterSummaryCloudSendInterval", "120", Check::kInt, 0, 300, Form::kShort},
    {"SummaryGroup", "", Check::kNone, 0, 0, Form::kShort},
    {"SummaryGroupInterval", "5", Check::kInt, 0, 300, Form::kShort},
    {"SummaryGroupBaseString", "0", Check::kNone, 0, 0, Form::kShort},
    {"SyncDeviceSettingXmlWaitTime", "30", Check::kNone, 0, 0, Form::kShort},
    {"FirstUpdateSFTPDeviceXmlPath", "/firstdevicexml", Check::kNone, 0, 0, Form::kShort},
    {"SFTPServerURL", "sftpserver.local", Check::kNone, 0, 0, Form::kShort},
    {"SFTPUserName", "logger", Check::kNone, 0, 0, Form::kShort},
    // No password is built in: the site sets it.
    {"SFTPPass", "", Check::kNone, 0, 0, Form::kShort},
    {"SFTPOperationScriptPath", "/usr/local/etc/velkscript/sftp_operation.sh", Check::kNone, 0, 0,
     Form::kShort},
    {"SendUseThresholdInterval", "5", Check::kNone, 0, 0, Form::kShort},
    {"LoggerDefaultTime", "20200101000000", Check::kNone, 0, 0, Form::kShort},
    {"ErrorNotificationModbusPlc", "0", Check::kInt, 0, 1, Form::kWithValue},
    {"ErrorNotificationModbusPlcFilePath", "/var/local/tovmodbus", Check::kNone, 0, 0,
     Form::kShort},
    // Paths, sockets, scripts and marker files.
    {"ComSocketPath", "/mnt/system/velkcom/velko.com", Check::kNone, 0, 0, Form::kShort},
    {"LoggerSocketPath", "/mnt/system/velklogger/velko.logger", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlSocketPath", "/mnt/system/velkoctrl/velko.octrl", Check::kNone, 0, 0,
     Form::kShort},
    {"VelkoWatchdogFilePath", "/mnt/system/check/velkl", Check::kNone, 0, 0, Form::kShort},
    {"WatchdogFileUpdateInterval", "30", Check::kInt, 0, kIntMax, Form::kShort},
    {"LoggerBootStatusFilePath", "/var/tmp/logger_reboot", Check::kNone, 0, 0, Form::kShort},
    {"IsUpdateFailedFilePath", "/var/tmp/update_failed", Check::kNone, 0, 0, Form::kShort},
    {"FirstLoadSystemSettingXmlPath", "/media/sdcard/kestahome/LoadSetting/SystemSetting.xml",
     Check::kNone, 0, 0, Form::kShort},
    {"PostCloudCooperationScriptPath", "/usr/local/tovscripts/device_linkage.sh", Check::kNone, 0,
     0, Form::kShort},
    {"PackageListFilePath", "/var/tmp/package_list", Check::kNone, 0, 0, Form::kShort},
    {"EMSSchedulePath", "/mnt/system/EMSSchedule", Check::kNone, 0, 0, Form::kShort},
    {"ExecSchedulePath", "/mnt/system/execSchedule", Check::kNone, 0, 0, Form::kShort},
    {"GetUpdateScheduleCommandPath", "/media/sdcard/kestahome/Log/modbus/GetUpdateSchedule",
     Check::kNone, 0, 0, Form::kShort},
    {"GetFixedScheduleCommandPath", "/media/sdcard/kestahome/Log/modbus/GetFixedSchedule",
     Check::kNone, 0, 0, Form::kShort},
    {"FrequencyContainmentReserveSettingsPath", "/mnt/system/FrequencyContainmentReserve",
     Check::kNone, 0, 0, Form::kShort},
    {"BatteryModeChargeDischargeInstructionsPath", "/mnt/system/BatteryMode", Check::kNone, 0, 0,
     Form::kShort},
    // Device polling, contacts and output control.
    {"OVGRInputContactNumber", "2", Check::kInt, 1, 8, Form::kShort},
    {"RPRInputContactNumber", "3", Check::kInt, 1, 8, Form::kShort},
    {"UPRInputContactNumber", "4", Check::kInt, 1, 8, Form::kShort},
    {"RestartInterval", "60", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlIntervalCount", "5", Check::kInt, 1, 360, Form::kShort},
    {"OutputControlComFaultStopSequenceMigrationSec", "250", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlRaiseRate", "3", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlLoweringRate", "3", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlCommunicationErrorCount", "3", Check::kInt, 1, 9999, Form::kShort},
    {"OutputControlTestMode", "0", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlScheduleCloudSend", "0", Check::kNone, 0, 0, Form::kShort},
    {"OutputControlwithEMS", "0", Check::kInt, 0, 1, Form::kWithValue},
    {"StepControlSendTarget", "1", Check::kInt, 0, 1, Form::kWithValue},
    {"StepControlSendInterval", "6", Check::kInt, 1, 59, Form::kWithValue},
    {"StepControlFullScaleChangeSeconds", "600", Check::kInt, 1, 1000, Form::kWithValue},
    {"DefaultCutomerDevGroup", "0", Check::kNone, 0, 0, Form::kShort},
    // Output fluctuation suppression.
    {"OutputFluctuationSuppressionTimeThresholdRenew", "0.5", Check::kReal, 0.1, 60,
     Form::kWithValue},
    {"OutputFluctuationSuppressionTimeCalculateBattery", "0.5", Check::kReal, 0.1, 60,
     Form::kWithValue},
    {"OutputFluctuationSuppressionTimeCalculatePvPcs", "5", Check::kInt, 1, 60, Form::kWithValue},
    {"OutputFluctuationSuppressionTimeCalculateNOD", "10", Check::kInt, 1, 60, Form::kWithValue},
    {"OutputFluctuationSuppressionTimeWaitPcs", "0.1", Check::kReal, 0, 30, Form::kWithValue},
    {"OutputFluctuationSuppressionLevCdCont", "0.5", Check::kReal, 0, 1, Form::kWithValue},
    {"OutputFluctuationSuppressionKp", "0.40", Check::kReal, 0, 1, Form::kWithValue},
    {"OutputFluctuationSuppressionKi", "0.00", Check::kReal, 0, 1, Form::kWithValue},
    {"OutputFluctuationSuppressionKd", "0.00", Check::kReal, 0, 1, Form::kWithValue},
    {"OutputFluctuationSuppressionNodCreteriaDate", "2023/04/01", Check::kSlashDate, 0, 0,
     Form::kWithValue},
    {"OutputFluctuationSuppressionTimePcsMargin", "3.0", Check::kReal, 0, 10, Form::kWithValue},
    {"OutputFluctuationSuppressionMinPvGen", "10.0", Check::kReal, 0, 100, Form::kWithValue},
    {"OutputFluctuationSuppressionKChgMargin", "1.00", Check::kReal, 0, 1, Form::kWithValue},
    {"OutputFluctuationSuppressionMonitoringSendProhibitedTime", "1000", Check::kIntTens, 0, 2000,
     Form::kWithValue},
    {"OutputFluctuationSuppressionControlCalculationSwitching", "0", Check::kNone, 0, 0,
     Form::kShort},
    {"OutputFluctuationSuppressionNAdc", "3.0", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionNodMarginHour", "0.95", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionNodMarginDay", "1.00", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionNodMarginMonth", "2.00", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionInhibitionRatioMin", "20.0", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionMinExpect", "5.0", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionRadThreshold", "0.0", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionBatSendAfterMs", "200", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionPvPcsRatedOutputThreshold", "1.0", Check::kNone, 0, 0,
     Form::kShort},
    {"OutputFluctuationSuppressionPvPcsOutputRateDownThreshold", "0.5", Check::kNone, 0, 0,
     Form::kShort},
    {"OutputFluctuationSuppressionKc", "0.25", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionBatteryThresholdKw", "5.0", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionBatteryAdjustmentKw", "1.0", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionCountTypeNOD", "1", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionJudgementPeriodNOD", "600", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionShitTimeNOD", "60", Check::kNone, 0, 0, Form::kShort},
    {"OutputFluctuationSuppressionLowSolarPCO", "1", Check::kNone, 0, 0, Form::kShort},
    // Self-consumption.
    {"SelfConsumptionPcsRateResetInterval", "60", Check::kInt, 10, 600, Form::kShort},
    {"SelfConsumptionAnalogLogOutputCycle", "5000", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogPcsReleaseTime", "60", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogMonitoringSendProhibitedTime", "200", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogDeadRatio", "0.0", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogUpRatio", "5", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogIntervalRatio", "2.0", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogValidThRatio", "2.0", Check::kNone, 0, 0, Form::kShort},
    {"SelfConsumptionAnalogMaringRatio", "1.0", Check::kNone, 0, 0, Form::kShort},
    // Battery mode.
    {"BatteryModeBatteryControlInterval", "5.0", Check::kNone, 0, 0, Form::kShort},
    {"BatteryModePowerOvertime", "300", Check::kNone, 0, 0, Form::kShort},
    {"BatteryModeSendZeroCommandWhenEndLogging", "1", Check::kNone, 0, 0, Form::kShort},
    // Keys that no part of the process reads.
    {"ApiRetryCount", "3", Check::kInt, 0, kIntMax, Form::kShort},
    {"ApiRetryInterval", "100", Check::kInt, 0, kIntMax, Form::kShort},
    {"CloudAccessTimeout", "20", Check::kInt, 0, kIntMax, Form::kShort},
    {"MWChannelCloseTimeout", "20000", Check::kNone, 0, 0, Form::kShort},
    {"DisableTimeoutError", "0", Check::kNone, 0, 0, Form::kShort},
    {"SummaryCloudSendInterval", "10", Check::kInt, 0, kIntMax, Form::kShort},
    {"DeviceSerialPrefix", nullptr, Check::kNone, 0, 0, Form::kShort},
    {"VelkoComWatchdogFilePath", "/mnt/system/check/velkc", Check::kNone, 0, 0, Form::kShort},
    {"LoggerComLogMaxRollIndex", "12", Check::kNone, 0, 0, Form::kShort},
    {"LoggerComLogMaxFileSize", "500KB", Check::kNone, 0, 0, Form::kShort},
};

// Returns the row of a key, or null for a key that kKeys does not list. The index is built on the
// first call, which C++ runs once even when several threads arrive together, and is only read
// afterwards, so callers need no lock.
const KeyDef* FindKey(const std::string& key) {
  static const std::unordered_map<std::string, const KeyDef*>* index = [] {
    // The map is never deleted, so lookups still work while other static objects are being
    // destroyed. Its pointers lead into the static array kKeys and stay valid as long.
    auto* map = new std::unordered_map<std::string, const KeyDef*>;
    for (const KeyDef& def : kKeys) (*map)[def.key] = &def;
    return map;
  }();
  auto it = index->find(key);
  return it == index->end() ? nullptr : it->second;
}

// An unknown key and a key without a default both give an empty text instead of null, so the
// result can always be assigned to a std::string.
const char* DefaultText(const std::string& key) {
  const KeyDef* def = FindKey(key);
  return def && def->defaultText ? def->defaultText : "";
}

// True when the text passes the key's load-time check (keys without one always pass).
bool PassesCheck(const KeyDef& def, const std::string& text) {
  int32_t error = 0;
  switch (def.check) {
    case Check::kNone:
      return true;
    case Check::kInt:
    case Check::kIntTens: {
      int value = StringUtil::ToInt(text, &error);
      if (error != 0) return false;
      // Division cuts towards zero before the range is tested: with limits 0 and 2000, "2005"
      // becomes 2000 and passes, "2010" fails, and "-5" becomes 0 and passes. The stored text is
      // not changed, so the getter has to cut again.
      if (def.check == Check::kIntTens) value = value / 10 * 10;
      return value >= def.min && value <= def.max;
    }
    case Check::kReal: {
      const double value = StringUtil::ToDouble(text, &error);
      // The test for a finite number refuses "nan" and "inf" whatever limits the row has.
      return error == 0 && std::isfinite(value) && value >= def.min && value <= def.max;
    }
    case Check::kSlashDate: {
      // Both a null result and a parsed date that reports itself invalid count as a rejection.
      const auto parsed = TimeStamp::CreateFromSlashDateString(text);
      return parsed && parsed->IsValid();
    }
  }
  // Each enumerator returns inside the switch, so this line serves only a value outside the
  // enumeration.
  return true;
}

// Rows with kWithValue put the rejected text in the log, as in "StepControlSendInterval value is
// out of range. value:60". Rows with kShort name the key alone, so use that form for a value that
// should not appear there.
std::string RejectMessage(const KeyDef& def, const std::string& text) {
  if (def.form == Form::kWithValue) {
    return std::string(def.key) + " value is out of range. value:" + text;
  }
  return std::string(def.key) + " value is out of range.";
}

// An element name that a save can write and the next load can read again: letters (non-ASCII
// included), digits, "_", "-" and ".", not starting with a digit, "-" or ".". A namespace prefix
// is refused, because the saved file would not declare it.
bool IsXmlName(const std::string& key) {
  if (key.empty() || !XmlText::IsValid(key)) return false;
  // The character functions need a value in the range of unsigned char. A byte of a UTF-8 sequence
  // can be negative as a plain char, which would be undefined behaviour there and would also fail
  // the comparison with 0x80.
  const unsigned char first = static_cast<unsigned char>(key[0]);
  if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
  for (char c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The colon is missing from this set, and that is what refuses a prefixed name such as "a:b".
    if (!(std::isalnum(u) || u == '_' || u == '-' || u == '.' || u >= 0x80)) return false;
  }
  return true;
}

// Knows two scales: places 1 rounds to tenths, and any other number rounds to hundredths. Halves
// go away from zero, so 0.25 at one place becomes 2.5, then 3, then 0.3. A third scale would need
// its own case here.
double RoundPlaces(double value, int places) {
  const double scale = places == 1 ? 10.0 : 100.0;
  return std::round(value * scale) / scale;
}

// True when the parse failed because of the file's content rather than its access.
bool IsContentError(const Poco::Exception& e) {
  // The pointer form of dynamic_cast gives null for another type and also accepts derived classes.
  // LoadXml renames the base file only when this returns true, so adding a type here widens what
  // is treated as a broken file.
  return dynamic_cast<const Poco::XML::XMLException*>(&e) != nullptr ||
         dynamic_cast<const Poco::XML::SAXException*>(&e) != nullptr ||
         dynamic_cast<const Poco::DataFormatException*>(&e) != nullptr;
}

}  // namespace

VELK_SINGLETON_DEFINE(LoggerSettingXmlManager)

LoggerSettingXmlManager::LoggerSettingXmlManager() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  // The defaults must come first: the files then overwrite just the keys they hold, and a missing
  // base file is written from this table.
  SetDefaultValues();
  LoadXml();
}

LoggerSettingXmlManager::~LoggerSettingXmlManager() = default;

// Allocated on first use and never freed, so settings can still be read while static objects are
// destroyed. The reference is to the live table: hold mutex() for as long as it, or an iterator
// into it, is in use.
LoggerSettingXmlManager::Table& LoggerSettingXmlManager::table() {
  static Table* table = new Table;
  return *table;
}

// Recursive because locked methods call one another: LoadXml calls LoadFile, which calls
// ValidateValue, which calls GetValue, and the last two lock again. With a plain mutex the thread
// would block on itself.
std::recursive_mutex& LoggerSettingXmlManager::mutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

// Overwrites the listed keys and leaves other entries alone, so it does not empty the table.
// DeviceSerialPrefix has a null default and gets no entry, which also keeps it out of a saved file
// until something supplies it.
void LoggerSettingXmlManager::SetDefaultValues() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  for (const KeyDef& def : kKeys) {
    if (def.defaultText != nullptr) table()[def.key] = def.defaultText;
  }
}

void LoggerSettingXmlManager::ReloadForTest() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  // Defaults and files only add or overwrite entries, so without this a key from the earlier files
  // would survive. The lock covers all three steps, and no reader sees the empty table.
  table().clear();
  SetDefaultValues();
  LoadXml();
}

// Merges one file into the table and serves both the base file and the overlay. It writes the
// table without locking, so the caller must hold mutex(), as LoadXml does. Failures reach the
// caller as exceptions; both returns give true.
bool LoggerSettingXmlManager::LoadFile(const std::string& path) {
  const std::unique_ptr<XmlNode> tree = XmlNode::ParseFileRoot(path, kRootName);
  // Without a tree there is nothing to merge, and the table keeps what it had.
  if (!tree) return true;
  for (const auto& child : tree->children) {
    // SaveXml writes each table entry as an element, so a name that could not be written back must
    // not get in.
    if (!IsXmlName(child->name)) {
      VELK_LOG_D(kTag, "Ignored element " + child->name + ": no setting name.");
      continue;
    }
    table()[child->name] = child->text;
    // The value has to be stored first, because this call reads it from the table and may replace
    // it. A rejected value falls back to the built-in default, not to the layer below: with "10"
    // in the base file and "99" in the overlay, StepControlSendInterval ends as "6".
    ValidateValue(child->name);
  }
  return true;
}

// The base file and the overlay have separate try blocks, so a failure in one does not stop the
// other. Neither failure leaves this method when it is a std::exception: it is reported, logged,
// and the process runs on with what the table holds.
void LoggerSettingXmlManager::LoadXml() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  FileUtil* files = FileUtil::GetInstance();
  const std::string basePath = RootPath::Apply(files->GetLoggerSettingPath());
  const std::string customPath = RootPath::Apply(files->GetLoggerSettingCustomPath());

  try {
    if (!FileUtil::Exists(basePath)) {
      // The first start creates the base file from the defaults. This happens before the overlay
      // is read, so the overlay's values are not part of the new file.
      SaveXml();
    } else {
      LoadFile(basePath);
    }
  } catch (const Poco::Exception& e) {
    SystemErrorManager::GetInstance()->DetectFileOperationError(
        "file:[" + RootPath::Strip(basePath) + "] [" + e.displayText() + "]");
    LoggerLog::E(
        kTag, "Load xml fail. file:[" + RootPath::Strip(basePath) + "] [" + e.displayText() + "]");
    // A failure to reach the file, such as a denied read, leaves it in place, because its content
    // may be sound and a save would replace it.
    if (IsContentError(e)) {
      // The values the file held are kept aside for the site to recover; the process runs on
      // the defaults and a fresh base file.
      MoveAsideBrokenFile(basePath);
      // Parsing finishes before LoadFile merges anything, so after a failed parse at start-up the
      // table still holds the pure defaults that are saved here.
      SaveXml();
    }
  } catch (const std::exception& e) {
    // Poco::Exception derives from std::exception, so this handler has to come second. The base
    // file stays where it is in this case.
    SystemErrorManager::GetInstance()->DetectFileOperationError(
        "file:[" + RootPath::Strip(basePath) + "] [" + e.what() + "]");
    LoggerLog::E(kTag,
                 "Load xml fail. file:[" + RootPath::Strip(basePath) + "] [" + e.what() + "]");
  }

  // The site overlay is read whatever became of the base file.
  try {
    // A missing overlay is normal and is not reported. A malformed one is reported but, unlike the
    // base file, neither renamed nor rewritten, so its error returns at each load until the site
    // corrects it.
    if (FileUtil::Exists(customPath)) LoadFile(customPath);
  } catch (const Poco::Exception& e) {
    SystemErrorManager::GetInstance()->DetectFileOperationError(
        "file:[" + RootPath::Strip(customPath) + "] [" + e.displayText() + "]");
    LoggerLog::E(kTag, "Load xml fail. file:[" + RootPath::Strip(customPath) + "] [" +
                           e.displayText() + "]");
  } catch (const std::exception& e) {
    SystemErrorManager::GetInstance()->DetectFileOperationError(
        "file:[" + RootPath::Strip(customPath) + "] [" + e.what() + "]");
    LoggerLog::E(kTag,
                 "Load xml fail. file:[" + RootPath::Strip(customPath) + "] [" + e.what() + "]");
  }
}

// Renames the file to its own name plus ".broken-" and the current time, in the same directory.
// PruneBrokenCopies finds the copies again by that name, so the prefix and the time format here
// must match the ones it parses.
void LoggerSettingXmlManager::MoveAsideBrokenFile(const std::string& path) {
  // Poco::Timestamp counts microseconds since the Unix epoch, and the formatter gives UTC when no
  // zone is passed. A change of the local time zone therefore does not disturb the order of the
  // copies.
  const Poco::Timestamp now(Clock::NowWallMicros());
  const std::string base = path + ".broken-" + Poco::DateTimeFormatter::format(now, "%Y%m%d%H%M%S");
  std::string target = base;
  // Two breaks within one second would get the same name, so the second becomes "-1", the next
  // "-2", and an earlier copy is not overwritten.
  for (int n = 1; FileUtil::Exists(target); ++n) target = base + "-" + std::to_string(n);
  // Old copies are pruned only after the rename has worked, so a failed rename does not cost an
  // older copy.
  if (FileUtil::RenameFile(path, target)) {
    LoggerLog::E(kTag, "Malformed setting file moved aside. file:[" + RootPath::Strip(path) +
                           "] -> [" + RootPath::Strip(target) + "]");
    PruneBrokenCopies(path, target);
  }
}

// Writes the whole table to the base file, not just a changed key. The overlay has been merged
// into that table by the time of a later save, so its values go into the base file too. A Poco
// exception is reported and logged here, and the caller gets no result to test.
void LoggerSettingXmlManager::SaveXml() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  try {
    XmlNode root(kRootName);
    // Remembers the keys of the first pass, so that the second pass picks up exactly those that
    // kKeys does not list.
    std::set<std::string> written;
    auto append = [&root, &written](const std::string& key, const std::string& value) {
      auto child = std::make_unique<XmlNode>(key);
      child->SetText(value);
      root.children.push_back(std::move(child));
      written.insert(key);
    };
    const Table& values = table();
    for (const KeyDef& def : kKeys) {
      auto it = values.find(def.key);
      // A key without an entry is left out, not written as an empty element.
      if (it != values.end()) append(it->first, it->second);
    }
    std::vector<std::string> others;
    for (const auto& entry : values) {
      if (written.count(entry.first) == 0) others.push_back(entry.first);
    }
    // Sorting makes the file depend on the content alone: the same settings give the same text
    // whatever order the table iterates in.
    std::sort(others.begin(), others.end());
    for (const std::string& key : others) append(key, values.at(key));

    FileUtil* files = FileUtil::GetInstance();
    const std::string path = RootPath::Apply(files->GetLoggerSettingPath());
    const std::string dir = RootPath::Apply(files->GetSettingsXmlDir());
    // The directory has to exist before the file below can be created in it.
    if (!FileUtil::Exists(dir)) FileUtil::CreateDirectories(dir, true);

    // The writer keeps the mode of the file it replaces, so the file is given its mode before
    // any content reaches it.
    if (FileUtil::Exists(path)) {
      ::chmod(path.c_str(), kFileMode);
    } else {
      // The mode given at creation means there is no moment at which the file is open to others.
      // O_EXCL makes the call fail if the file has appeared since the test above. The descriptor
      // is closed at once, since only the empty file with its mode is wanted.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
      if (fd >= 0) ::close(fd);
    }
    // Sets the mode again after a successful write, which covers a file that could not be created
    // or changed beforehand.
    if (root.WriteFile(path)) ::chmod(path.c_str(), kFileMode);
  } catch (const Poco::Exception& e) {
    SystemErrorManager::GetInstance()->DetectFileOperationError();
    LoggerLog::E(kTag, "Save xml fail. [" + e.displayText() + "]");
  }
}

// Returns a copy made under the lock, so the caller may keep it while other threads change
// settings. A missing key and an empty text look the same to the caller.
std::string LoggerSettingXmlManager::GetValue(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  const Table& values = table();
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// Tests for a row in kKeys, not for an entry in the table: a key that a file brought in without a
// row counts as unknown, and DeviceSerialPrefix is known even before it has a value.
bool LoggerSettingXmlManager::IsKnownKey(const std::string& key) { return FindKey(key) != nullptr; }

// Refuses a bad value and leaves the table alone, whereas loading replaces one with the default. A
// key outside kKeys is accepted without a value check if it can be an element name. True means the
// value is in memory; a failed save is reported by SaveXml and does not change the result.
bool LoggerSettingXmlManager::SetValue(const std::string& key, const std::string& value) {
  // An empty text can enter the table from a default or a file, but it cannot be set here, so this
  // method cannot clear a setting.
  if (key.empty() || value.empty()) return false;
  if (!IsXmlName(key)) {
    VELK_LOG_D(kTag, "SetValue refused: key is no element name.");
    return false;
  }
  if (!XmlText::IsValid(value)) {
    VELK_LOG_D(kTag, "SetValue refused: " + key + " value holds characters XML cannot carry.");
    return false;
  }
  const KeyDef* def = FindKey(key);
  // Tested before the table is touched, so rejected text reaches neither memory nor the file. "60"
  // for StepControlSendInterval, whose range is 1 to 59, returns false and the old value stays.
  if (def != nullptr && !PassesCheck(*def, value)) {
    VELK_LOG_D(kTag, RejectMessage(*def, value));
    return false;
  }
  // Held over both the store and the save, so no other setter can change the table between them.
  // SaveXml takes the same mutex again.
  std::lock_guard<std::recursive_mutex> lock(mutex());
  table()[key] = value;
  SaveXml();
  return true;
}

// A missing key, an empty text and a text that does not convert all give defaultValue. No range is
// applied, so a caller that needs one goes through GetIntInRange.
int LoggerSettingXmlManager::GetInt(const std::string& key, int defaultValue) {
  // Converted under the lock, so the text is not copied on this hot path.
  std::lock_guard<std::recursive_mutex> lock(mutex());
  const Table& values = table();
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return defaultValue;
  int32_t error = 0;
  const int value = StringUtil::ToInt(it->second, &error);
  return error == 0 ? value : defaultValue;
}

// Follows GetInt: no entry, no text or no number gives defaultValue, and limits are left to
// GetRoundedInRange.
double LoggerSettingXmlManager::GetDouble(const std::string& key, double defaultValue) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  const Table& values = table();
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return defaultValue;
  int32_t error = 0;
  const double value = StringUtil::ToDouble(it->second, &error);
  // "nan" and "inf" are numbers to strtod but never a usable setting.
  return error == 0 && std::isfinite(value) ? value : defaultValue;
}

// Corrects the table in memory and does not save, so the file keeps the rejected text until the
// next SaveXml. Keys without a row or with kNone leave before the lock is taken.
void LoggerSettingXmlManager::ValidateValue(const std::string& key) {
  if (key.empty()) return;
  const KeyDef* def = FindKey(key);
  if (def == nullptr || def->check == Check::kNone) return;
  std::lock_guard<std::recursive_mutex> lock(mutex());
  // GetValue locks again and returns a copy, which keeps the rejected text for the log message. A
  // missing entry arrives as an empty text and is checked as one.
  const std::string text = GetValue(key);
  if (PassesCheck(*def, text)) return;
  VELK_LOG_D(kTag, RejectMessage(*def, text));
  table()[key] = def->defaultText;
}

// Copies the table under the lock, so the caller can walk the result without holding it. The order
// is the table's own, not that of the saved file, and the SFTP password is among the entries.
std::vector<std::pair<std::string, std::string>> LoggerSettingXmlManager::GetAllValues() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  return {table().begin(), table().end()};
}

// defaultValue stands in for text that is missing or no number, and fallback for a number outside
// the inclusive range. defaultValue passes through the same test, so it must lie within the range
// or the caller gets fallback instead. The stored text is left as it is.
int LoggerSettingXmlManager::GetIntInRange(const std::string& key, int defaultValue, int min,
                                           int max, int fallback) {
  const int value = GetInt(key, defaultValue);
  return value < min || value > max ? fallback : value;
}

// Rounds first and tests afterwards, so a value just outside can be rounded into the range. For
// BatteryModeBatteryControlInterval, with a minimum of 0.5, "0.46" becomes 0.5 and is accepted,
// while "0.44" becomes 0.4 and gives the default 5. The default is returned without a range test.
double LoggerSettingXmlManager::GetRoundedInRange(const std::string& key, double defaultValue,
                                                  int places, double min, double max) {
  const double value = RoundPlaces(GetDouble(key, defaultValue), places);
  return value >= min && value <= max ? value : defaultValue;
}

// Unlike the other getters this one repairs the table: text that is empty or has no leading slash
// is replaced by the built-in default, and a later save writes that default to the file.
std::string LoggerSettingXmlManager::GetPath(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  // This is a reference into the table, so the assignment below changes the stored value and the
  // lock must last until the return has copied it. The operator adds an empty entry for a missing
  // key, which is then filled in the same way.
  std::string& text = table()[key];
  if (text.empty() || text[0] != '/') text = DefaultText(key);
  return text;
}

namespace {
// Upper limits for getters that need just a lower bound. No int exceeds INT_MAX, so the comparison
// in GetIntInRange cannot fail on that side.
constexpr int kNoMax = INT_MAX;
constexpr double kNoRealMax = std::numeric_limits<double>::max();
}  // namespace

// ---- Logging ----
int LoggerSettingXmlManager::GetLogLevel() { return GetInt("LogLevel", 1); }
// Needs a positive number, whereas GetEnableLogBufferedIO below accepts any non-zero one: "-1"
// means off here and on there.
bool LoggerSettingXmlManager::GetEnableInfoLog() { return GetInt("EnableInfoLog", 1) > 0; }
int LoggerSettingXmlManager::GetEnableRawDataLog() { return GetInt("EnableRawDataLog", 0); }
bool LoggerSettingXmlManager::GetEnableLogBufferedIO() {
  return GetInt("EnableLogBufferedIO", 1) != 0;
}
int LoggerSettingXmlManager::GetLoggerLogMaxBufferedSize() {
  return GetIntInRange("LoggerLogMaxBufferedSize", 4096, 1, kNoMax, 4096);
}
// The size goes out as text with its unit, for example "500KB". The row in kKeys has no check, so
// whoever turns it into a number has to deal with text of another form.
std::string LoggerSettingXmlManager::GetLoggerLogMaxFileSize() {
  return GetValue("LoggerLogMaxFileSize");
}
int LoggerSettingXmlManager::GetLoggerLogMaxRollIndex() {
  return GetIntInRange("LoggerLogMaxRollIndex", 12, 0, kNoMax, 12);
}
std::string LoggerSettingXmlManager::GetInfoLogMaxFileSize() {
  return GetValue("InfoLogMaxFileSize");
}
int LoggerSettingXmlManager::GetInfoLogMaxRollIndex() {
  return GetIntInRange("InfoLogMaxRollIndex", 12, 0, kNoMax, 12);
}
std::string LoggerSettingXmlManager::GetRawDataLogMaxFileSize() {
  return GetValue("RawDataLogMaxFileSize");
}
// The ceiling of 12 exists only here. A file with "20" passes the load check, the table keeps
// "20", and this getter answers 12.
int LoggerSettingXmlManager::GetRawDataLogMaxRollIndex() {
  return GetIntInRange("RawDataLogMaxRollIndex", 12, 0, 12, 12);
}
std::string LoggerSettingXmlManager::GetErrorRateLogMaxFileSize() {
  return GetValue("ErrorRateLogMaxFileSize");
}
// Has no range of its own and relies on the check in kKeys, which keeps negative numbers out of
// the table.
int LoggerSettingXmlManager::GetErrorRateLogMaxRollIndex() {
  return GetInt("ErrorRateLogMaxRollIndex", 12);
}
std::string LoggerSettingXmlManager::GetOutputScheduleLogMaxFileSize() {
  return GetValue("OutputScheduleLogMaxFileSize");
}
// Neither kKeys nor this getter limits the number, so the caller receives whatever integer is
// stored.
int LoggerSettingXmlManager::GetOutputScheduleLogMaxRollIndex() {
  return GetInt("OutputScheduleLogMaxRollIndex", 12);
}
int LoggerSettingXmlManager::GetOutputScheduleLogMaxBufferedSize() {
  return GetInt("OutputScheduleLogMaxBufferedSize", 4096);
}
bool LoggerSettingXmlManager::GetOutputScheduleEnableLogBufferedIO() {
  return GetInt("OutputScheduleEnableLogBufferedIO", 1) != 0;
}

// ---- Retention and storage ----
int LoggerSettingXmlManager::GetSummaryDataRetentionCycle() {
  // Narrower than the load check, which accepts 0 and has no practical ceiling: "0" and "400" both
  // stay in the table and read as 90.
  return GetIntInRange("SummaryDataRetentionCycle", 90, 1, 366, 90);
}
int LoggerSettingXmlManager::GetSutatusLogRetentionCycle() {
  return GetIntInRange("SutatusLogRetentionCycle", 90, 1, 366, 90);
}
int LoggerSettingXmlManager::GetOutputControlHistoryRetensionCycleMonth() {
  return GetIntInRange("OutputControlHistoryRetensionCycleMonth", 12, 1, 12, 12);
}
int LoggerSettingXmlManager::GetOvgrRprHistoryRetensionCycleMonth() {
  return GetIntInRange("OvgrRprHistoryRetensionCycleMonth", 12, 1, 12, 12);
}
int LoggerSettingXmlManager::GetOutputControlScheduleRetensionCycle() {
  return GetInt("OutputControlScheduleRetensionCycle", 90);
}
// A stored "0" passes the load check but reads as 5, so callers can count on at least 1.
int LoggerSettingXmlManager::GetSummaryDBWriteInterval() {
  return GetIntInRange("SummaryDBWriteInterval", 5, 1, kNoMax, 5);
}
// Zero is a valid answer here, unlike in GetSummaryDBWriteInterval, so callers must cope with it.
int LoggerSettingXmlManager::GetUnsentDataMaxCount() {
  return GetIntInRange("UnsentDataMaxCount", 5000, 0, kNoMax, 5000);
}
std::string LoggerSettingXmlManager::GetSdcardPath() { return GetValue("SdcardPath"); }

// ---- Server link, summaries and clock ----
int LoggerSettingXmlManager::GetSummaryCloudSendSummaryCount() {
  // The row in kKeys has no check, so the minimum of 1 is enforced here alone.
  return GetIntInRange("SummaryCloudSendSummaryCount", 2, 1, kNoMax, 2);
}
int LoggerSettingXmlManager::GetAfterSummaryCloudSendInterval() {
  // The range applies to the stored number and the factor comes afterwards: "120" gives 120000,
  // and the largest result is 300000.
  return GetIntInRange("AfterSummaryCloudSendInterval", 120, 0, 300, 120) * 1000;
}

// Splits the text at commas and keeps from each piece its first run of letters and digits, in
// upper case. "ab-1, c" gives "AB" and "C": the rest of a piece after its first run is dropped,
// and a piece without such a run gives no group.
std::vector<std::string> LoggerSettingXmlManager::GetSummaryGroup() {
  static const Poco::RegularExpression kGroup("[A-Z0-9]+");
  std::vector<std::string> groups;
  // Each piece is a copy, because the next line changes its characters in place.
  for (std::string piece : StringUtil::Split(GetValue("SummaryGroup"), ',')) {
    for (char& c : piece) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Poco::RegularExpression::Match match;
    if (kGroup.match(piece, 0, match) > 0 && match.length > 0) {
      groups.push_back(piece.substr(match.offset, match.length));
    }
  }
  // The result is never empty: when no piece gave a group, one group with all 36 characters stands
  // for everything.
  if (groups.empty()) groups.push_back("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The joined text serves the log alone, so it is built only when that level is on.
  if (LoggerLog::IsEnabled(kLogLevelD)) {
    std::string joined;
    for (const std::string& group : groups) {
      if (!joined.empty()) joined += ",";
      joined += group;
    }
    VELK_LOG_D(kTag, "SummaryGroup[" + joined + "]");
  }
  return groups;
}

int LoggerSettingXmlManager::GetSummaryGroupInterval() {
  // The one call where the last argument differs from the default: text that is missing or no
  // number gives 5, a number outside 0 to 300 would give 60. The load check has the same range and
  // resets such a number to "5" before it can be read here.
  const int value = GetIntInRange("SummaryGroupInterval", 5, 0, 300, 60);
  if (LoggerLog::IsEnabled(kLogLevelD)) {
    VELK_LOG_D(kTag, "SummaryGroupInterval[" + std::to_string(value) + "]");
  }
  // The factor is applied last, so the log line shows the number as stored and the caller gets a
  // thousand times that: "5" gives 5000.
  return value * 1000;
}

// Gives exactly one character: the first of the text, in upper case, if it is a letter A to Z or a
// digit, and "0" otherwise. "b7" gives "B" and "-x" gives "0"; later characters are not looked at.
std::string LoggerSettingXmlManager::GetSummaryGroupBaseString() {
  const std::string text = GetValue("SummaryGroupBaseString");
  std::string result = "0";
  if (!text.empty()) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) result = std::string(1, c);
  }
  VELK_LOG_D(kTag, "SummaryGroupBaseString[" + result + "]");
  return result;
}

int LoggerSettingXmlManager::GetSyncDeviceSettingXmlWaitTime() {
  return GetIntInRange("SyncDeviceSettingXmlWaitTime", 30, 0, kNoMax, 30);
}
std::string LoggerSettingXmlManager::GetFirstUpdateSFTPDeviceXmlPath() {
  return GetValue("FirstUpdateSFTPDeviceXmlPath");
}
std::string LoggerSettingXmlManager::GetSFTPServerURL() { return GetValue("SFTPServerURL"); }
std::string LoggerSettingXmlManager::GetSFTPUserName() { return GetValue("SFTPUserName"); }
std::string LoggerSettingXmlManager::GetSFTPPass() { return GetValue("SFTPPass"); }
std::string LoggerSettingXmlManager::GetSFTPOperationScriptPath() {
  return GetValue("SFTPOperationScriptPath");
}
int LoggerSettingXmlManager::GetSendUseThresholdInterval() {
  return GetIntInRange("SendUseThresholdInterval", 5, 0, kNoMax, 5);
}
// Handed on as text. Neither the row in kKeys nor this getter tests that it is a time, so the
// caller has to.
std::string LoggerSettingXmlManager::GetLoggerDefaultTime() {
  return GetValue("LoggerDefaultTime");
}
int LoggerSettingXmlManager::GetErrorNotificationModbusPlc() {
  return GetIntInRange("ErrorNotificationModbusPlc", 0, 0, 1, 0);
}
std::string LoggerSettingXmlManager::GetErrorNotificationModbusPlcFilePath() {
  return GetValue("ErrorNotificationModbusPlcFilePath");
}

// ---- Paths, sockets, scripts and marker files ----
std::string LoggerSettingXmlManager::GetComSocketPath() { return GetValue("ComSocketPath"); }
// Returned as stored, even if the text is empty or relative. The getters further down that use
// GetPath insist on a leading slash.
std::string LoggerSettingXmlManager::GetLoggerSocketPath() { return GetValue("LoggerSocketPath"); }
std::string LoggerSettingXmlManager::GetOutputControlSocketPath() {
  return GetValue("OutputControlSocketPath");
}
std::string LoggerSettingXmlManager::GetVelkoWatchdogFilePath() {
  return GetValue("VelkoWatchdogFilePath");
}
int LoggerSettingXmlManager::GetWatchdogFileUpdateInterval() {
  // 0 would make the watchdog touch its file in a busy loop or never, so it starves the
  // external watchdog either way.
  return GetIntInRange("WatchdogFileUpdateInterval", 30, 1, kNoMax, 30);
}
std::string LoggerSettingXmlManager::GetLoggerBootStatusFilePath() {
  return GetValue("LoggerBootStatusFilePath");
}
std::string LoggerSettingXmlManager::GetIsUpdateFailedFilePath() {
  return GetValue("IsUpdateFailedFilePath");
}
std::string LoggerSettingXmlManager::GetFirstLoadSystemSettingXmlPath() {
  return GetValue("FirstLoadSystemSettingXmlPath");
}
std::string LoggerSettingXmlManager::GetPostCloudCooperationScriptPath() {
  return GetValue("PostCloudCooperationScriptPath");
}
std::string LoggerSettingXmlManager::GetPackageListFilePath() {
  return GetValue("PackageListFilePath");
}
// This path and the ones after it in this group go through GetPath, so a call can change the table
// as well as read it.
std::string LoggerSettingXmlManager::GetEMSSchedulePath() { return GetPath("EMSSchedulePath"); }
std::string LoggerSettingXmlManager::GetExecSchedulePath() { return GetPath("ExecSchedulePath"); }
std::string LoggerSettingXmlManager::GetGetUpdateScheduleCommandPath() {
  return GetPath("GetUpdateScheduleCommandPath");
}
std::string LoggerSettingXmlManager::GetGetFixedScheduleCommandPath() {
  return GetPath("GetFixedScheduleCommandPath");
}
std::string LoggerSettingXmlManager::GetFrequencyContainmentReserveSettingsPath() {
  return GetPath("FrequencyContainmentReserveSettingsPath");
}
std::string LoggerSettingXmlManager::GetBatteryModeChargeDischargeInstructionsPath() {
  return GetPath("BatteryModeChargeDischargeInstructionsPath");
}

// ---- Device polling, contacts and output control ----
int LoggerSettingXmlManager::GetOVGRInputContactNumber() {
  // The range starts at 0 here but at 1 in kKeys. A "0" in a file has therefore been reset to "2"
  // before this getter sees it, and SetValue refuses it.
  return GetIntInRange("OVGRInputContactNumber", 2, 0, 8, 2);
}
int LoggerSettingXmlManager::GetRPRInputContactNumber() {
  return GetIntInRange("RPRInputContactNumber", 3, 0, 8, 3);
}
int LoggerSettingXmlManager::GetUPRInputContactNumber() {
  return GetIntInRange("UPRInputContactNumber", 4, 0, 8, 4);
}
// kKeys does not check this key, so the range is applied at each read: "0" and "1000" stay in the
// table and read as 60.
int LoggerSettingXmlManager::GetRestartInterval() {
  return GetIntInRange("RestartInterval", 60, 1, 999, 60);
}
// Relies on the check in kKeys, which keeps the stored number within 1 to 360. Relaxing that row
// would let other numbers straight through to the caller.
int LoggerSettingXmlManager::GetOutputControlIntervalCount() {
  return GetInt("OutputControlIntervalCount", 5);
}
int LoggerSettingXmlManager::GetOutputControlComFaultStopSequenceMigrationSec() {
  return GetIntInRange("OutputControlComFaultStopSequenceMigrationSec", 250, 1, 300, 250);
}
// Returned without any range, here or at loading, so zero and negative numbers reach the caller as
// they are.
int LoggerSettingXmlManager::GetOutputControlRaiseRate() {
  return GetInt("OutputControlRaiseRate", 3);
}
int LoggerSettingXmlManager::GetOutputControlLoweringRate() {
  return GetInt("OutputControlLoweringRate", 3);
}
int LoggerSettingXmlManager::GetOutputControlCommunicationErrorCount() {
  return GetInt("OutputControlCommunicationErrorCount", 3);
}
bool LoggerSettingXmlManager::GetOutputControlTestMode() {
  return GetInt("OutputControlTestMode", 0) != 0;
}
bool LoggerSettingXmlManager::GetOutputControlScheduleCloudSend() {
  return GetInt("OutputControlScheduleCloudSend", 0) != 0;
}
int LoggerSettingXmlManager::GetOutputControlwithEMS() {
  return GetIntInRange("OutputControlwithEMS", 0, 0, 1, 0);
}
int LoggerSettingXmlManager::GetStepControlSendTarget() {
  // Only one target exists; the stored text is read and checked but cannot change the result.
  GetIntInRange("StepControlSendTarget", 1, 0, 1, 1);
  return 1;
}
int LoggerSettingXmlManager::GetStepControlSendInterval() {
  return GetIntInRange("StepControlSendInterval", 6, 1, 59, 6);
}
int LoggerSettingXmlManager::GetStepControlFullScaleChangeSeconds() {
  return GetIntInRange("StepControlFullScaleChangeSeconds", 600, 1, 1000, 600);
}
std::string LoggerSettingXmlManager::GetDefaultCutomerDevGroup() {
  // The text itself is the group, so "0012" keeps its zeros; a text that is no number in range
  // gives the default group.
  const std::string text = GetValue("DefaultCutomerDevGroup");
  // The conversion serves just the test: "0012" becomes 12, passes, and is returned with its
  // zeros, while "10000" is above 9999 and gives "0".
  int32_t error = 0;
  const int value = StringUtil::ToInt(text, &error);
  if (error != 0 || value < 0 || value > 9999) return "0";
  return text;
}

// ---- Output fluctuation suppression ----
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeThresholdRenew() {
  // The arguments after the key are default, decimal places, minimum and maximum. The result comes
  // in steps of a tenth, so "0.54" reads as 0.5.
  return GetRoundedInRange("OutputFluctuationSuppressionTimeThresholdRenew", 0.5, 1, 0.1, 60);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeCalculateBattery() {
  return GetRoundedInRange("OutputFluctuationSuppressionTimeCalculateBattery", 0.5, 1, 0.1, 60);
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeCalculatePvPcs() {
  return GetIntInRange("OutputFluctuationSuppressionTimeCalculatePvPcs", 5, 1, 60, 5);
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeCalculateNOD() {
  return GetIntInRange("OutputFluctuationSuppressionTimeCalculateNOD", 10, 1, 60, 10);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimeWaitPcs() {
  return GetRoundedInRange("OutputFluctuationSuppressionTimeWaitPcs", 0.1, 1, 0, 30);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionLevCdCont() {
  return GetRoundedInRange("OutputFluctuationSuppressionLevCdCont", 0.5, 1, 0, 1);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionKp() {
  // Two places are kept here, so "0.404" reads as 0.4. With one place the gain could be set only
  // in steps of a tenth.
  return GetRoundedInRange("OutputFluctuationSuppressionKp", 0.4, 2, 0, 1);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionKi() {
  // Hundredths are the finest step, so a smaller setting such as "0.004" rounds to 0.
  return GetRoundedInRange("OutputFluctuationSuppressionKi", 0, 2, 0, 1);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionKd() {
  return GetRoundedInRange("OutputFluctuationSuppressionKd", 0, 2, 0, 1);
}
// The date is checked when it is loaded or set, and a rejected one in a file becomes "2023/04/01",
// so this getter can return the text without parsing it.
std::string LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodCreteriaDate() {
  return GetValue("OutputFluctuationSuppressionNodCreteriaDate");
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionTimePcsMargin() {
  return GetRoundedInRange("OutputFluctuationSuppressionTimePcsMargin", 3, 1, 0, 10);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionMinPvGen() {
  return GetRoundedInRange("OutputFluctuationSuppressionMinPvGen", 10, 1, 0, 100);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionKChgMargin() {
  return GetRoundedInRange("OutputFluctuationSuppressionKChgMargin", 1, 2, 0, 1);
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionMonitoringSendProhibitedTime() {
  // Repeats the cut to tens of the load check, because the table keeps the uncut text: "1995"
  // reads as 1990 and "2005" as 2000. GetIntInRange would test the number before the cut and turn
  // 2005 into the fallback.
  const int value =
      GetInt("OutputFluctuationSuppressionMonitoringSendProhibitedTime", 1000) / 10 * 10;
  return value < 0 || value > 2000 ? 1000 : value;
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionControlCalculationSwitching() {
  return GetInt("OutputFluctuationSuppressionControlCalculationSwitching", 0);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionNAdc() {
  // Negative numbers are allowed down to -100, so callers must not take the sign for granted.
  return GetRoundedInRange("OutputFluctuationSuppressionNAdc", 3, 1, -100, 100);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodMarginHour() {
  // kKeys has no check for this key, so the limits work at reading only: "12" stays in the table
  // and reads as 0.95.
  return GetRoundedInRange("OutputFluctuationSuppressionNodMarginHour", 0.95, 2, 0, 9.9);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodMarginDay() {
  return GetRoundedInRange("OutputFluctuationSuppressionNodMarginDay", 1, 2, 0, 9.9);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionNodMarginMonth() {
  return GetRoundedInRange("OutputFluctuationSuppressionNodMarginMonth", 2, 2, 0, 9.9);
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionInhibitionRatioMin() {
  return GetIntInRange("OutputFluctuationSuppressionInhibitionRatioMin", 20, 0, 100, 20);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionMinExpect() {
  return GetRoundedInRange("OutputFluctuationSuppressionMinExpect", 5, 1, 0, 100);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionRadThreshold() {
  return GetRoundedInRange("OutputFluctuationSuppressionRadThreshold", 0, 1, 0, 1500);
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionBatSendAfterMs() {
  return GetIntInRange("OutputFluctuationSuppressionBatSendAfterMs", 200, 0, 10000, 200);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionPvPcsRatedOutputThreshold() {
  return GetRoundedInRange("OutputFluctuationSuppressionPvPcsRatedOutputThreshold", 1, 1, 0, 100);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionPvPcsOutputRateDownThreshold() {
  return GetRoundedInRange("OutputFluctuationSuppressionPvPcsOutputRateDownThreshold", 0.5, 1, 0,
                           100);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionKc() {
  return GetRoundedInRange("OutputFluctuationSuppressionKc", 0.25, 2, 0, 1);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionBatteryThresholdKw() {
  // Only negative numbers are refused in practice. A number so large that the rounding overflows
  // to infinity still exceeds this limit and gives 5.
  return GetRoundedInRange("OutputFluctuationSuppressionBatteryThresholdKw", 5, 1, 0, kNoRealMax);
}
double LoggerSettingXmlManager::GetOutputFluctuationSuppressionBatteryAdjustmentKw() {
  return GetRoundedInRange("OutputFluctuationSuppressionBatteryAdjustmentKw", 1, 1, 0, kNoRealMax);
}

namespace {
// The getters that say when they replace a stored value.
int LoggedIntInRange(int value, int min, int max, int fallback, const char* key) {
  // Both ends belong to the range. The result is that of GetIntInRange, plus a debug line on each
  // call that replaces a number. Missing text leaves no such line, since GetInt has already turned
  // it into a default that is in range.
  if (value >= min && value <= max) return value;
  VELK_LOG_D(kTag, std::string(key) + " value is out of range. set:" + std::to_string(fallback));
  return fallback;
}
}  // namespace

bool LoggerSettingXmlManager::GetOutputFluctuationSuppressionCountTypeNOD() {
  const char* key = "OutputFluctuationSuppressionCountTypeNOD";
  // Only a stored 0 gives false. A number such as 2 is outside the range, is replaced by 1, and so
  // reads as true.
  return LoggedIntInRange(GetInt(key, 1), 0, 1, 1, key) == 1;
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionJudgementPeriodNOD() {
  const char* key = "OutputFluctuationSuppressionJudgementPeriodNOD";
  // Zero is inside the range and reaches the caller; "3601" is replaced by 600.
  return LoggedIntInRange(GetInt(key, 600), 0, 3600, 600, key);
}
int LoggerSettingXmlManager::GetOutputFluctuationSuppressionShitTimeNOD() {
  const char* key = "OutputFluctuationSuppressionShitTimeNOD";
  return LoggedIntInRange(GetInt(key, 60), 0, 3600, 60, key);
}
bool LoggerSettingXmlManager::GetOutputFluctuationSuppressionLowSolarPCO() {
  const char* key = "OutputFluctuationSuppressionLowSolarPCO";
  // Reads like the count type above: 0 turns it off, and a missing or out-of-range number turns it
  // on.
  return LoggedIntInRange(GetInt(key, 1), 0, 1, 1, key) == 1;
}

// ---- Self-consumption ----
int LoggerSettingXmlManager::GetSelfConsumptionPcsRateResetInterval() {
  return GetIntInRange("SelfConsumptionPcsRateResetInterval", 60, 10, 600, 60);
}
int LoggerSettingXmlManager::GetSelfConsumptionAnalogLogOutputCycle() {
  return GetIntInRange("SelfConsumptionAnalogLogOutputCycle", 5000, 0, 10000, 5000);
}
int LoggerSettingXmlManager::GetSelfConsumptionAnalogPcsReleaseTime() {
  return GetIntInRange("SelfConsumptionAnalogPcsReleaseTime", 60, 0, 300, 60);
}
int LoggerSettingXmlManager::GetSelfConsumptionAnalogMonitoringSendProhibitedTime() {
  // kKeys does not check this key, so both the cut to tens and the range are applied here. "505"
  // is cut to 500 and accepted, while "510" is above the limit and gives 200.
  const int value = GetInt("SelfConsumptionAnalogMonitoringSendProhibitedTime", 200) / 10 * 10;
  return value < 0 || value > 500 ? 200 : value;
}
double LoggerSettingXmlManager::GetSelfConsumptionAnalogDeadRatio() {
  // Rounded to hundredths, so a ratio below 0.005 reads as 0.
  return GetRoundedInRange("SelfConsumptionAnalogDeadRatio", 0, 2, 0, 1);
}
int LoggerSettingXmlManager::GetSelfConsumptionAnalogUpRatio() {
  return GetIntInRange("SelfConsumptionAnalogUpRatio", 5, 1, 100, 5);
}
double LoggerSettingXmlManager::GetSelfConsumptionAnalogIntervalRatio() {
  // The minimum is tested after rounding to tenths: "0.96" becomes 1 and is accepted, while "0.94"
  // becomes 0.9 and gives 2.
  return GetRoundedInRange("SelfConsumptionAnalogIntervalRatio", 2, 1, 1, 10);
}
double LoggerSettingXmlManager::GetSelfConsumptionAnalogValidThRatio() {
  return GetRoundedInRange("SelfConsumptionAnalogValidThRatio", 2, 1, 0, 100);
}
double LoggerSettingXmlManager::GetSelfConsumptionAnalogMaringRatio() {
  return GetRoundedInRange("SelfConsumptionAnalogMaringRatio", 1, 1, 0, 2);
}

// ---- Battery mode ----
double LoggerSettingXmlManager::GetBatteryModeBatteryControlInterval() {
  return GetRoundedInRange("BatteryModeBatteryControlInterval", 5, 1, 0.5, 255);
}
int LoggerSettingXmlManager::GetBatteryModePowerOvertime() {
  return GetIntInRange("BatteryModePowerOvertime", 300, 1, 600, 300);
}
int LoggerSettingXmlManager::GetBatteryModeSendZeroCommandWhenEndLogging() {
  // Returned as a number that can be just 0 or 1. Anything else that is stored reads as 1, so an
  // explicit "0" is needed to switch it off.
  const int value = GetIntInRange("BatteryModeSendZeroCommandWhenEndLogging", 1, 0, 1, 1);
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    VELK_LOG_V(kTag, "BatteryModeSendZeroCommandWhenEndLogging:" + std::to_string(value));
  }
  return value;
}

// ---- Keys that no part of the process reads ----
int LoggerSettingXmlManager::GetApiRetryCount() { return GetInt("ApiRetryCount", 3); }
int LoggerSettingXmlManager::GetApiRetryInterval() { return GetInt("ApiRetryInterval", 100); }
int LoggerSettingXmlManager::GetCloudAccessTimeout() {
  // The load check accepts 0, but this range starts at 1, so a stored "0" reads as 20.
  return GetIntInRange("CloudAccessTimeout", 20, 1, kNoMax, 20);
}
int LoggerSettingXmlManager::GetMWChannelCloseTimeout() {
  return GetIntInRange("MWChannelCloseTimeout", 20000, 0, kNoMax, 20000);
}
bool LoggerSettingXmlManager::GetDisableTimeoutError() {
  return GetInt("DisableTimeoutError", 0) != 0;
}
int LoggerSettingXmlManager::GetSummaryCloudSendInterval() {
  return GetIntInRange("SummaryCloudSendInterval", 10, 1, kNoMax, 10);
}
// This key has no built-in default, so the text is empty until a file or SetValue supplies one.
std::string LoggerSettingXmlManager::GetDeviceSerialPrefix() {
  return GetValue("DeviceSerialPrefix");
}

}  // namespace velk
