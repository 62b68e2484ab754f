// The LoggerSetting.xml store: defaults, base and overlay files, saving, SetValue and locking.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/XmlNode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Log tag that captured lines are matched against. The overlay test expects no line with this tag,
// so a wrong value here would let that loop pass without checking anything.
const char* const kTag = "LSettingXMgr";
// These are paths as the store itself uses them. ReadFile and WriteFile of the temporary root take
// them in this form, while stat and std::filesystem calls need the real path, root_ / path.
const std::string kSettingsDir = "/usr/local/etc/kestahome/SettingsXML";
const std::string kBase = kSettingsDir + "/LoggerSetting.xml";
const std::string kOverlay = "/var/local/kestahome/SettingXML/LoggerSettingCustom.xml";

// The body goes in unescaped, so callers pass finished elements, and a value containing < or &
// must already be escaped.
std::string SettingFile(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>" + body +
         "</LoggerSetting>\n";
}

// Children of the document element of an XML text, name to text.
std::map<std::string, std::string> ReadElements(const std::string& xml, std::string* rootName) {
  Poco::XML::DOMParser parser;
  auto document = XmlNode::ParseString(parser, xml);
  XmlNode tree(nullptr, document->documentElement());
  if (rootName) *rootName = tree.name;
  std::map<std::string, std::string> out;
  // A repeated name collapses to its last text, so the size of the result counts distinct names,
  // not elements.
  for (const auto& child : tree.children) out[child->name] = child->text;
  return out;
}

// Every key with a default, as a new base file must hold it.
const std::map<std::string, std::string>& ExpectedDefaults() {
  // Built once, at the first call, and then shared by reference. Values are compared as text, so
  // 0.40 and 0.4 count as different, and the odd spellings of some keys must match the stored
  // names exactly. A key that gains a default needs a line here and a new total wherever the tests
  // check for 125.
  static const std::map<std::string, std::string> defaults = {
      {"LogLevel", "1"},
      {"EnableInfoLog", "1"},
      {"EnableRawDataLog", "0"},
      {"EnableLogBufferedIO", "1"},
      {"LoggerLogMaxBufferedSize", "4096"},
      {"LoggerLogMaxFileSize", "500KB"},
      {"LoggerLogMaxRollIndex", "12"},
      {"InfoLogMaxFileSize", "500KB"},
      {"InfoLogMaxRollIndex", "12"},
      {"RawDataLogMaxFileSize", "500KB"},
      {"RawDataLogMaxRollIndex", "12"},
      {"ErrorRateLogMaxFileSize", "500KB"},
      {"ErrorRateLogMaxRollIndex", "12"},
      {"OutputScheduleLogMaxFileSize", "500KB"},
      {"OutputScheduleLogMaxRollIndex", "12"},
      {"OutputScheduleLogMaxBufferedSize", "4096"},
      {"OutputScheduleEnableLogBufferedIO", "1"},
      {"SummaryDataRetentionCycle", "90"},
      {"SutatusLogRetentionCycle", "90"},
      {"OutputControlHistoryRetensionCycleMonth", "12"},
      {"OvgrRprHistoryRetensionCycleMonth", "12"},
      {"OutputControlScheduleRetensionCycle", "90"},
      {"SummaryDBWriteInterval", "5"},
      {"UnsentDataMaxCount", "5000"},
      {"SdcardPath", "/media/sdcard"},
      {"SummaryCloudSendSummaryCount", "2"},
      {"AfterSummaryCloudSendInterval", "120"},
      {"SummaryGroup", ""},
      {"SummaryGroupInterval", "5"},
      {"SummaryGroupBaseString", "0"},
      {"SyncDeviceSettingXmlWaitTime", "30"},
      {"FirstUpdateSFTPDeviceXmlPath", "/firstdevicexml"},
      {"SFTPServerURL", "sftpserver.local"},
      {"SFTPUserName", "logger"},
      {"SFTPPass", ""},
      {"SFTPOperationScriptPath", "/usr/local/etc/velkscript/sftp_operation.sh"},
      {"SendUseThresholdInterval", "5"},
      {"LoggerDefaultTime", "20200101000000"},
      {"ErrorNotificationModbusPlc", "0"},
      {"ErrorNotificationModbusPlcFilePath", "/var/local/tovmodbus"},
      {"ComSocketPath", "/mnt/system/velkcom/velko.com"},
      {"LoggerSocketPath", "/mnt/system/velklogger/velko.logger"},
      {"OutputControlSocketPath", "/mnt/system/velkoctrl/velko.octrl"},
      {"VelkoWatchdogFilePath", "/mnt/system/check/velkl"},
      {"WatchdogFileUpdateInterval", "30"},
      {"LoggerBootStatusFilePath", "/var/tmp/logger_reboot"},
      {"IsUpdateFailedFilePath", "/var/tmp/update_failed"},
      {"FirstLoadSystemSettingXmlPath", "/media/sdcard/kestahome/LoadSetting/SystemSetting.xml"},
      {"PostCloudCooperationScriptPath", "/usr/local/tovscripts/device_linkage.sh"},
      {"PackageListFilePath", "/var/tmp/package_list"},
      {"EMSSchedulePath", "/mnt/system/EMSSchedule"},
      {"ExecSchedulePath", "/mnt/system/execSchedule"},
      {"GetUpdateScheduleCommandPath", "/media/sdcard/kestahome/Log/modbus/GetUpdateSchedule"},
      {"GetFixedScheduleCommandPath", "/media/sdcard/kestahome/Log/modbus/GetFixedSchedule"},
      {"FrequencyContainmentReserveSettingsPath", "/mnt/system/FrequencyContainmentReserve"},
      {"BatteryModeChargeDischargeInstructionsPath", "/mnt/system/BatteryMode"},
      {"OVGRInputContactNumber", "2"},
      {"RPRInputContactNumber", "3"},
      {"UPRInputContactNumber", "4"},
      {"RestartInterval", "60"},
      {"OutputControlIntervalCount", "5"},
      {"OutputControlComFaultStopSequenceMigrationSec", "250"},
      {"OutputControlRaiseRate", "3"},
      {"OutputControlLoweringRate", "3"},
      {"OutputControlCommunicationErrorCount", "3"},
      {"OutputControlTestMode", "0"},
      {"OutputControlScheduleCloudSend", "0"},
      {"OutputControlwithEMS", "0"},
      {"StepControlSendTarget", "1"},
      {"StepControlSendInterval", "6"},
      {"StepControlFullScaleChangeSeconds", "600"},
      {"DefaultCutomerDevGroup", "0"},
      {"OutputFluctuationSuppressionTimeThresholdRenew", "0.5"},
      {"OutputFluctuationSuppressionTimeCalculateBattery", "0.5"},
      {"OutputFluctuationSuppressionTimeCalculatePvPcs", "5"},
      {"OutputFluctuationSuppressionTimeCalculateNOD", "10"},
      {"OutputFluctuationSuppressionTimeWaitPcs", "0.1"},
      {"OutputFluctuationSuppressionLevCdCont", "0.5"},
      {"OutputFluctuationSuppressionKp", "0.40"},
      {"OutputFluctuationSuppressionKi", "0.00"},
      {"OutputFluctuationSuppressionKd", "0.00"},
      {"OutputFluctuationSuppressionNodCreteriaDate", "2023/04/01"},
      {"OutputFluctuationSuppressionTimePcsMargin", "3.0"},
      {"OutputFluctuationSuppressionMinPvGen", "10.0"},
      {"OutputFluctuationSuppressionKChgMargin", "1.00"},
      {"OutputFluctuationSuppressionMonitoringSendProhibitedTime", "1000"},
      {"OutputFluctuationSuppressionControlCalculationSwitching", "0"},
      {"OutputFluctuationSuppressionNAdc", "3.0"},
      {"OutputFluctuationSuppressionNodMarginHour", "0.95"},
      {"OutputFluctuationSuppressionNodMarginDay", "1.00"},
      {"OutputFluctuationSuppressionNodMarginMonth", "2.00"},
      {"OutputFluctuationSuppressionInhibitionRatioMin", "20.0"},
      {"OutputFluctuationSuppressionMinExpect", "5.0"},
      {"OutputFluctuationSuppressionRadThreshold", "0.0"},
      {"OutputFluctuationSuppressionBatSendAfterMs", "200"},
      {"OutputFluctuationSuppressionPvPcsRatedOutputThreshold", "1.0"},
      {"OutputFluctuationSuppressionPvPcsOutputRateDownThreshold", "0.5"},
      {"OutputFluctuationSuppressionKc", "0.25"},
      {"OutputFluctuationSuppressionBatteryThresholdKw", "5.0"},
      {"OutputFluctuationSuppressionBatteryAdjustmentKw", "1.0"},
      {"OutputFluctuationSuppressionCountTypeNOD", "1"},
      {"OutputFluctuationSuppressionJudgementPeriodNOD", "600"},
      {"OutputFluctuationSuppressionShitTimeNOD", "60"},
      {"OutputFluctuationSuppressionLowSolarPCO", "1"},
      {"SelfConsumptionPcsRateResetInterval", "60"},
      {"SelfConsumptionAnalogLogOutputCycle", "5000"},
      {"SelfConsumptionAnalogPcsReleaseTime", "60"},
      {"SelfConsumptionAnalogMonitoringSendProhibitedTime", "200"},
      {"SelfConsumptionAnalogDeadRatio", "0.0"},
      {"SelfConsumptionAnalogUpRatio", "5"},
      {"SelfConsumptionAnalogIntervalRatio", "2.0"},
      {"SelfConsumptionAnalogValidThRatio", "2.0"},
      {"SelfConsumptionAnalogMaringRatio", "1.0"},
      {"BatteryModeBatteryControlInterval", "5.0"},
      {"BatteryModePowerOvertime", "300"},
      {"BatteryModeSendZeroCommandWhenEndLogging", "1"},
      {"ApiRetryCount", "3"},
      {"ApiRetryInterval", "100"},
      {"CloudAccessTimeout", "20"},
      {"MWChannelCloseTimeout", "20000"},
      {"DisableTimeoutError", "0"},
      {"SummaryCloudSendInterval", "10"},
      {"VelkoComWatchdogFilePath", "/mnt/system/check/velkc"},
      {"LoggerComLogMaxRollIndex", "12"},
      {"LoggerComLogMaxFileSize", "500KB"},
  };
  return defaults;
}

// Returns 0 when stat fails, so a missing file fails a comparison with 0600 instead of stopping
// the test.
mode_t FileMode(const std::string& path) {
  // The struct keyword is required because the function stat hides the type of the same name.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // st_mode also carries the file type: a regular file with mode 0600 has 0100600, and the mask
  // leaves 0600. The setuid, setgid and sticky bits stay in, so an unexpected one would show up.
  return st.st_mode & 07777;
}

// With the error code, a directory that cannot be opened gives an empty list instead of an
// exception. The order of the names is unspecified, so comparing the result with a fixed list is
// only dependable for a single entry.
std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Each test gets a new fixture object and so its own root_, but the singleton and its table live
// on from test to test. A test therefore writes its files first and then calls Load, which
// replaces what the previous test left in memory.
class LoggerSettingStoreTest : public ::testing::Test {
 protected:
  // The singleton loads once when it is created; that first load happens here, in a scratch
  // root, so every test below starts its own load with ReloadForTest.
  static void SetUpTestSuite() {
    // Must be declared before the GetInstance call, because creating the singleton already writes
    // a base file.
    test::TempRoot scratch;
    LoggerSettingXmlManager::GetInstance();
    // The very first instance already wrote the defaults under the root of its time.
    EXPECT_EQ(ReadElements(scratch.ReadFile(kBase), nullptr), ExpectedDefaults());
  }

  // Reported errors outlive a test just as the settings do. Without this reset, an error from an
  // earlier test would satisfy or break the IsReported checks of the next one.
  void SetUp() override { SystemErrorManager::GetInstance()->ResetForTest(); }

  // Returns the same instance each time. A second call within one test acts as a restart over the
  // files as they are then.
  LoggerSettingXmlManager* Load() {
    LoggerSettingXmlManager* manager = LoggerSettingXmlManager::GetInstance();
    manager->ReloadForTest();
    return manager;
  }

  // Reads the file on disk, not the manager's table, so tests can tell what was saved from what is
  // only in memory. The map is a copy: looking up a missing key with [] adds an empty text, which
  // then fails the comparison with the expected value.
  std::map<std::string, std::string> BaseElements() {
    std::string rootName;
    auto elements = ReadElements(root_.ReadFile(kBase), &rootName);
    EXPECT_EQ(rootName, "LoggerSetting");
    return elements;
  }

  // Constructed before SetUp and destroyed after the test body, so it is in place for every load
  // and save a test makes.
  test::TempRoot root_;
};

TEST_F(LoggerSettingStoreTest, EmptyTreeCreatesBaseFileWithEveryDefault) {
  LoggerSettingXmlManager* manager = Load();

  ASSERT_TRUE(std::filesystem::exists(root_ / kBase));
  EXPECT_EQ(BaseElements(), ExpectedDefaults());
  EXPECT_EQ(ExpectedDefaults().size(), 125u);
  // It holds the SFTP password.
  EXPECT_EQ(FileMode(root_ / kBase), 0600u);
  // The key without a default has no entry and reads as empty text.
  EXPECT_EQ(manager->GetValue("DeviceSerialPrefix"), "");
  // GetValue was called above for a key without an entry, so this count also shows that reading an
  // absent key does not add it.
  EXPECT_EQ(manager->GetAllValues().size(), 125u);
  // A missing base file is a normal first start, not an error.
  EXPECT_FALSE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
}

TEST_F(LoggerSettingStoreTest, BaseFileWithOneKeyKeepsOtherDefaultsAndNextSaveWritesAll) {
  root_.WriteFile(kBase, SettingFile("<LogLevel>2</LogLevel>"));
  LoggerSettingXmlManager* manager = Load();

  // LogLevel comes from the file, where the default would be 1, and the timeout comes from the
  // defaults because the file does not name it.
  EXPECT_EQ(manager->GetLogLevel(), 2);
  EXPECT_EQ(manager->GetCloudAccessTimeout(), 20);
  // The load itself does not rewrite an existing file.
  EXPECT_EQ(BaseElements().size(), 1u);

  ASSERT_TRUE(manager->SetValue("RestartInterval", "120"));
  auto elements = BaseElements();
  // One key from the old file, one just set and 123 untouched defaults make 125: a save writes the
  // whole table, not only the changed key.
  EXPECT_EQ(elements.size(), 125u);
  EXPECT_EQ(elements["LogLevel"], "2");
  EXPECT_EQ(elements["RestartInterval"], "120");
  EXPECT_EQ(elements["ComSocketPath"], "/mnt/system/velkcom/velko.com");
  EXPECT_EQ(FileMode(root_ / kBase), 0600u);
}

TEST_F(LoggerSettingStoreTest, OverlayWinsAndUnknownKeysStayAndAreWrittenBack) {
  root_.WriteFile(kBase, SettingFile("<LogLevel>2</LogLevel><ApiRetryCount>7</ApiRetryCount>"
                                     "<SiteNote> kept as is </SiteNote>"));
  // LogLevel is 1 by default, 2 in the base file, then 0 and 3 in the overlay. All four differ, so
  // the value read back tells which entry won.
  const std::string overlay = SettingFile("<LogLevel>0</LogLevel><LogLevel>3</LogLevel>");
  root_.WriteFile(kOverlay, overlay);
  // The capture has to exist before Load, or the messages of the load would be missed.
  ScopedLogCapture log;
  LoggerSettingXmlManager* manager = Load();

  // The later of two equal keys wins; the overlay wins over the base file.
  EXPECT_EQ(manager->GetLogLevel(), 3);
  EXPECT_EQ(manager->GetApiRetryCount(), 7);
  // Values are taken untrimmed; an unknown key is no error.
  EXPECT_EQ(manager->GetValue("SiteNote"), " kept as is ");
  for (const auto& line : log->Lines()) EXPECT_NE(line.tag, kTag) << line.message;

  ASSERT_TRUE(manager->SetValue("LoggerDefaultTime", "20210101000000"));
  auto elements = BaseElements();
  EXPECT_EQ(elements["SiteNote"], " kept as is ");
  // The save writes the merged table, so the overlay's 3 replaces the base file's own 2. Removing
  // the overlay afterwards would not bring the 2 back.
  EXPECT_EQ(elements["LogLevel"], "3");
  // The overlay is never written.
  EXPECT_EQ(root_.ReadFile(kOverlay), overlay);
}

TEST_F(LoggerSettingStoreTest, OverlayIsReadEvenWhenTheBaseFileIsCreated) {
  root_.WriteFile(kOverlay, SettingFile("<UnsentDataMaxCount>42</UnsentDataMaxCount>"));
  LoggerSettingXmlManager* manager = Load();

  // The new base file holds the defaults; the overlay takes effect at once.
  EXPECT_EQ(BaseElements(), ExpectedDefaults());
  // The file on disk still says 5000 while the table says 42: a new base file is made from the
  // defaults alone, without the overlay's values.
  EXPECT_EQ(manager->GetUnsentDataMaxCount(), 42);
}

TEST_F(LoggerSettingStoreTest, MalformedBaseFileIsMovedAsideAndOverlayStillApplies) {
  // The clock counts microseconds. The cast comes before the multiplication so that the product,
  // about 1.7e15, is computed in 64 bits.
  auto clock = std::make_shared<ManualClock>(int64_t{1704447000} * 1000000);  // 2024-01-05 09:30
  ScopedClock scopedClock(clock);
  // The root element is not closed, so the error comes only at the end of the text, after LogLevel
  // 2 has gone by. The later check for LogLevel 1 shows that nothing is kept from a file that
  // fails to parse.
  const std::string broken = "<LoggerSetting><LogLevel>2</LogLevel><SFTPPass>abcd</SFTPPass>";
  root_.WriteFile(kBase, broken);
  root_.WriteFile(kOverlay, SettingFile("<RestartInterval>30</RestartInterval>"));
  ScopedLogCapture log;
  LoggerSettingXmlManager* manager = Load();

  // The suffix is the clock's time down to the second, here 2024-01-05 09:30:00.
  const std::string aside = kBase + ".broken-20240105093000";
  EXPECT_EQ(root_.ReadFile(aside), broken);
  EXPECT_TRUE(log->ContainsText("Malformed setting file moved aside."));
  EXPECT_TRUE(log->ContainsText(aside));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
  // The process runs on the defaults and the overlay, and a fresh base file exists.
  EXPECT_EQ(manager->GetLogLevel(), 1);
  EXPECT_EQ(manager->GetRestartInterval(), 30);
  // The overlay's RestartInterval of 30 is in effect but not in this file, which holds the default
  // 60.
  EXPECT_EQ(BaseElements(), ExpectedDefaults());

  // A second broken file in the same second does not replace the first one kept aside.
  root_.WriteFile(kBase, "not xml");
  // The clock has not been advanced, so this copy would get the same name as the first and takes
  // the suffix -1 instead.
  Load();
  EXPECT_EQ(root_.ReadFile(aside), broken);
  EXPECT_EQ(root_.ReadFile(aside + "-1"), "not xml");
}

// A base file that breaks at every start leaves a copy each time; only the newest five stay,
// the one just made always among them (the clock may have been set back meanwhile). Other
// files beside them are left alone.
TEST_F(LoggerSettingStoreTest, OnlyTheNewestBrokenCopiesAreKept) {
  const std::string old = kBase + ".broken-20240105093000";
  // Six dated copies and one file whose suffix is not a time stamp. The load below adds a seventh
  // dated copy, so two have to go.
  for (const std::string& copy :
       {old, old + "-1", old + "-2", old + "-10", kBase + ".broken-20240106000000",
        kBase + ".broken-20240107000000", kBase + ".broken-notes"}) {
    root_.WriteFile(copy, "old");
  }
  // Earlier than the stamp of every existing copy. Going by the stamps alone, the new copy would
  // be the oldest and the first to be deleted.
  auto clock = std::make_shared<ManualClock>(int64_t{1704067200} * 1000000);  // 2024-01-01 00:00
  ScopedClock scopedClock(clock);
  root_.WriteFile(kBase, "not xml");
  ScopedLogCapture log;
  Load();
  const std::string made = kBase + ".broken-20240101000000";
  EXPECT_EQ(root_.ReadFile(made), "not xml");
  // The copy just made takes one of the five places. The other four go to the 7 January and 6
  // January copies and to -10 and -2 of 5 January, which leaves the unsuffixed copy and -1 to be
  // deleted. The notes file is neither counted nor removed.
  for (const auto& [copy, kept] :
       std::vector<std::pair<std::string, bool>>{{old, false},
                                                 {old + "-1", false},
                                                 {old + "-2", true},
                                                 {old + "-10", true},
                                                 {kBase + ".broken-20240106000000", true},
                                                 {kBase + ".broken-20240107000000", true},
                                                 {kBase + ".broken-notes", true}}) {
    EXPECT_EQ(std::filesystem::exists(root_ / copy), kept) << copy;
  }
  EXPECT_TRUE(log->ContainsText("Old copy of a malformed setting file deleted."));
}

TEST_F(LoggerSettingStoreTest, MalformedOverlayKeepsBaseValues) {
  root_.WriteFile(kBase, SettingFile("<LogLevel>2</LogLevel>"));
  // The closing tag of the root is missing. LogLevel 4 stands before the error, so a result of 4
  // would mean that part of a broken overlay had been applied.
  root_.WriteFile(kOverlay, "<LoggerSetting><LogLevel>4</LogLevel>");
  LoggerSettingXmlManager* manager = Load();

  EXPECT_EQ(manager->GetLogLevel(), 2);
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
  // Only a broken base file is moved aside.
  EXPECT_TRUE(std::filesystem::exists(root_ / kOverlay));
}

// Both files are well-formed, so a root element with another name is passed over without an error
// report. The values 2 and 3 differ from each other and from the default 1, so a wrong result
// shows which file it came from.
TEST_F(LoggerSettingStoreTest, ForeignRootElementContributesNothing) {
  root_.WriteFile(kBase, "<?xml version=\"1.0\"?><Settings><LogLevel>2</LogLevel></Settings>");
  root_.WriteFile(kOverlay, "<?xml version=\"1.0\"?><Other><LogLevel>3</LogLevel></Other>");
  LoggerSettingXmlManager* manager = Load();

  EXPECT_EQ(manager->GetLogLevel(), 1);
  EXPECT_FALSE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
}

// The prefix is declared on the root element. An a:Note written back without that declaration
// would have an undeclared prefix, which a namespace-aware parser rejects, and the next start
// would lose the site's settings.
TEST_F(LoggerSettingStoreTest, PrefixedElementIsIgnoredSoTheNextSaveStaysReadable) {
  root_.WriteFile(kBase,
                  "<?xml version=\"1.0\"?><LoggerSetting xmlns:a=\"urn:x\">"
                  "<a:Note>1</a:Note><LogLevel>2</LogLevel></LoggerSetting>");
  LoggerSettingXmlManager* manager = Load();
  EXPECT_EQ(manager->GetValue("a:Note"), "");
  ASSERT_TRUE(manager->SetValue("RestartInterval", "30"));

  // Reads back the file that was just saved. If it could not be parsed, the defaults 1 and 60
  // would appear here together with a reported error.
  manager = Load();
  EXPECT_EQ(manager->GetLogLevel(), 2);
  EXPECT_EQ(manager->GetRestartInterval(), 30);
  EXPECT_FALSE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
}

TEST_F(LoggerSettingStoreTest, ExternalEntitiesAreNotResolved) {
  root_.WriteFile("/etc/secret.txt", "leaked");
  // The entity needs the real path of the file inside the temporary root. With the plain path the
  // file would not be found, and the test would pass even if entities were resolved.
  root_.WriteFile(kBase, "<?xml version=\"1.0\"?>\n<!DOCTYPE LoggerSetting [<!ENTITY x SYSTEM \"" +
                             (root_ / "/etc/secret.txt") +
                             "\">]>\n<LoggerSetting><SiteNote>&x;</SiteNote></LoggerSetting>");
  LoggerSettingXmlManager* manager = Load();

  // Only the absence of the file's content is required; what text an unresolved entity leaves
  // behind is left open.
  EXPECT_EQ(manager->GetValue("SiteNote").find("leaked"), std::string::npos);
}

TEST_F(LoggerSettingStoreTest, SetValueRefusesEmptyUnsafeAndOutOfRangeValues) {
  LoggerSettingXmlManager* manager = Load();
  // Taken after Load has created the file, so one comparison at the end shows that none of the
  // refused calls saved anything.
  const std::string before = root_.ReadFile(kBase);
  ScopedLogCapture log;

  struct Case {
    const char* key;
    std::string value;
  };
  // Keys become element names, so an empty one, a space, a leading digit or markup is refused. The
  // explicit lengths give the exact byte counts: 0xC3 opens a two-byte UTF-8 sequence but 0x28
  // cannot continue it, and U+FFFE is well-formed UTF-8 that XML 1.0 does not allow. The last
  // entries are legal text that fails the check of its key; nan needs attention there because
  // every ordered comparison with it is false.
  const Case refused[] = {
      {"LogLevel", ""},
      {"", "1"},
      {"LoggerDefaultTime", std::string("2020\x01", 5)},      // control character
      {"LoggerDefaultTime", std::string("\xC3\x28", 2)},      // malformed UTF-8
      {"LoggerDefaultTime", std::string("\xEF\xBF\xBE", 3)},  // U+FFFE
      {"Bad Key", "1"},
      {"1Key", "1"},
      {"Key<x>", "1"},
      {"OVGRInputContactNumber", "0"},
      {"SummaryGroupInterval", "400"},
      {"CloudAccessTimeout", "-1"},
      {"OutputFluctuationSuppressionKp", "1.006"},
      {"OutputFluctuationSuppressionKp", "nan"},
      {"OutputFluctuationSuppressionNodCreteriaDate", "2023/13/01"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(manager->SetValue(c.key, c.value)) << c.key << "=" << c.value;
  }
  // Still the default, so a refused value does not reach the table either.
  EXPECT_EQ(manager->GetOVGRInputContactNumber(), 2);
  EXPECT_EQ(manager->GetValue("LogLevel"), "1");
  EXPECT_EQ(manager->GetValue("Bad Key"), "");
  EXPECT_EQ(root_.ReadFile(kBase), before);
  // A refused checked value leaves the load check's message.
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "OVGRInputContactNumber value is out of range."));
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag,
                            "OutputFluctuationSuppressionKp value is out of range. value:1.006"));
}

TEST_F(LoggerSettingStoreTest, SetValueStoresSavesAndTakesEffectAtNextRead) {
  LoggerSettingXmlManager* manager = Load();

  // A key without a load check is stored as given; its getter applies its own range.
  ASSERT_TRUE(manager->SetValue("RestartInterval", "5000"));
  EXPECT_EQ(manager->GetValue("RestartInterval"), "5000");
  // The getter does not accept 5000 and falls back to the default 60 rather than to the nearest
  // limit, while GetValue above still returns the raw text.
  EXPECT_EQ(manager->GetRestartInterval(), 60);
  ASSERT_TRUE(manager->SetValue("OVGRInputContactNumber", "8"));
  EXPECT_EQ(manager->GetOVGRInputContactNumber(), 8);
  // Text that needs escaping survives the round trip.
  ASSERT_TRUE(manager->SetValue("NewSiteKey", "a<b & \"c\" \xE6\x97\xA5"));

  // The parser undoes the escaping, so these are the original characters again, not the entities
  // in the file.
  auto elements = BaseElements();
  EXPECT_EQ(elements["RestartInterval"], "5000");
  EXPECT_EQ(elements["NewSiteKey"], "a<b & \"c\" \xE6\x97\xA5");
  EXPECT_EQ(FileMode(root_ / kBase), 0600u);
  // The save replaced the file whole: nothing but the file itself is left in the directory.
  EXPECT_EQ(DirectoryNames(root_ / kSettingsDir), std::vector<std::string>{"LoggerSetting.xml"});

  // The values are in effect after a restart as well.
  manager = Load();
  EXPECT_EQ(manager->GetValue("NewSiteKey"), "a<b & \"c\" \xE6\x97\xA5");
  EXPECT_EQ(manager->GetOVGRInputContactNumber(), 8);
}

TEST_F(LoggerSettingStoreTest, SaveTightensTheModeOfAnExistingFile) {
  // WriteFile returns the real path, which chmod and FileMode need. Loading does not rewrite an
  // existing file, so the 0600 at the end can only come from the save.
  const std::string real = root_.WriteFile(kBase, SettingFile("<LogLevel>2</LogLevel>"));
  ::chmod(real.c_str(), 0644);
  LoggerSettingXmlManager* manager = Load();
  ASSERT_TRUE(manager->SetValue("SFTPPass", "site-secret"));
  EXPECT_EQ(FileMode(real), 0600u);
}

TEST_F(LoggerSettingStoreTest, SftpPasswordNeverReachesTheLog) {
  // The variants below add 2, 3 or a control character to this text, so a single search for it
  // finds all of them.
  const std::string secret = "s3cr3t-pw";
  root_.WriteFile(kBase, SettingFile("<SFTPPass>" + secret + "</SFTPPass>"));
  root_.WriteFile(kOverlay, SettingFile("<SFTPPass>" + secret + "2</SFTPPass>"));
  ScopedLogCapture log;
  LoggerSettingXmlManager* manager = Load();
  EXPECT_EQ(manager->GetSFTPPass(), secret + "2");
  EXPECT_TRUE(manager->SetValue("SFTPPass", secret + "3"));
  // Refused because of the control character. The refusal is tried as well because the message for
  // a refused value can quote that value, as it does for OutputFluctuationSuppressionKp.
  EXPECT_FALSE(manager->SetValue("SFTPPass", secret + "\x02"));
  // Called only for what it might log; the result is not needed.
  manager->GetAllValues();

  // A broken base file holding the password is moved aside without its content in the log.
  root_.WriteFile(kBase, "<LoggerSetting><SFTPPass>" + secret + "</SFTPPass>");
  Load();

  EXPECT_EQ(log->Count(secret), 0u);
}

TEST_F(LoggerSettingStoreTest, UnwritableSettingsDirectoryKeepsValuesAndReports) {
  // A file where the settings directory should be makes every save fail.
  root_.WriteFile("/usr/local/etc/kestahome", "not a directory");
  ScopedLogCapture log;
  LoggerSettingXmlManager* manager = Load();

  // Load finds no base file and cannot create one, which is what gets reported.
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
  // SetValue returns true although the save fails: the result says that the value was accepted,
  // not that it is on disk. A value set in this state is lost at the next start.
  EXPECT_TRUE(manager->SetValue("LogLevel", "2"));
  EXPECT_EQ(manager->GetLogLevel(), 2);
}

// Four threads write one key while four read it and copy the whole table, so a table or file seen
// half changed would show up as a bad value or count.
TEST_F(LoggerSettingStoreTest, ConcurrentReadersAndWritersStayConsistent) {
  LoggerSettingXmlManager* manager = Load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([manager, t] {
      for (int i = 0; i < 40; ++i) {
        if (t % 2 == 0) {
          // With 40 rounds the values run from 1 to 40, all within what the getter accepts, so a
          // reader never has a reason to see a fallback other than the initial 60.
          manager->SetValue("RestartInterval", std::to_string(1 + (i % 900)));
        } else {
          const int value = manager->GetRestartInterval();
          EXPECT_TRUE(value >= 1 && value <= 999);
          // The writers change an existing key, so the count must stay at 125 at every moment.
          EXPECT_EQ(manager->GetAllValues().size(), 125u);
        }
      }
    });
  }
  // All writers must be finished before the file is compared with the table, or a save could fall
  // between the two reads. Each writer ends with 40, and a save that overtook a later one could
  // leave an older value on disk.
  for (auto& thread : threads) thread.join();
  // The file on disk is whole and matches the table.
  EXPECT_EQ(BaseElements()["RestartInterval"], manager->GetValue("RestartInterval"));
}

}  // namespace
}  // namespace velk
