/*
 * Runs FileUtil on real files below a temporary root, so that absolute device paths such as /tmp
 * can be used without touching the machine. The fixture resets the error reports, the logger
 * settings, the cached data home and the captured log before each test, because these singletons
 * would otherwise carry state from one test to the next. Most tests call one operation and then
 * check three things: the file system, the log text with unprefixed paths, and whether a file
 * operation error was reported. The first request for the data home decides between the card and
 * /tmp, so tests that need another outcome prepare the tree before asking.
 */
#include <Poco/DOM/DOMParser.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/XmlNode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// The key under which SystemErrorManager is asked whether a failed file operation was reported.
const char* const kFileOpError = "FileOperationError";

// Looks at the entry itself and does not follow links, so a symlink to a directory does not count
// as one. The error code overload turns a missing path into false instead of an exception.
bool IsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// Does not follow links either, which lets a test tell a replaced symlink from one that still
// points at a file.
bool IsRegular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Gives the permission bits together with the setuid, setgid and sticky bits, for the entry itself
// and not for a link's target. The structure starts zeroed, so a path that cannot be read gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Entries of a directory whose name contains the text (leftover temporary files).
int CountContaining(const std::string& directory, const std::string& text) {
  int count = 0;
  // The iterator throws when the directory does not exist, so callers must have created it.
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().find(text) != std::string::npos) ++count;
  }
  return count;
}

// Limits the size of files this process may write, so a write fails part-way (as on a full
// card); restores the limit afterwards.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with an error that the code under test can handle.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values changes only the soft limit. The hard limit stays, since a
    // process without privileges could not raise it again afterwards.
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_;
};

// Each test gets a fresh root, fresh settings and a FileUtil that has not computed its data home.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // Drops the cached data home, which lies below a root that is about to disappear.
  void TearDown() override { FileUtil::GetInstance()->ResetForTest(); }

  // The log is cleared last, so lines written by the resets before it do not count as output of
  // the test. A test that switches to another TempRoot has to call this again, or FileUtil would
  // keep the data home of the earlier root.
  void Fresh() {
    SystemErrorManager::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    FileUtil::GetInstance()->ResetForTest();
    log_->Clear();
  }
  bool Reported() { return SystemErrorManager::GetInstance()->IsReported(kFileOpError); }

  FileUtil* files() { return FileUtil::GetInstance(); }

  // Built before SetUp runs, so the first Fresh already reloads the settings below this root.
  test::TempRoot root_;
  ScopedLogCapture log_;
};

// ---- Path registry ----

struct GetterCase {
  const char* name;
  // Takes the FileUtil as an argument so that getters with a parameter fit in the same table as
  // those without one.
  std::function<std::string(FileUtil*)> get;
  const char* path;  // unprefixed
  bool isFile;       // the directory checked is the file's parent
  // Whether the checked directory exists after the call. False means the getter must only name the
  // path.
  bool creates;
};

// Fills the first two fields of a GetterCase: GETTER(GetTmpDir) becomes the text "GetTmpDir" and a
// lambda that calls GetTmpDir.
#define GETTER(method) #method, [](FileUtil * f) { return f->method(); }

TEST_F(FileUtilTest, GettersNamePathsAndCreateOnlyTheirDirectories) {
  const std::string home = "/media/sdcard/kestahome";
  const std::vector<GetterCase> cases = {
      {GETTER(GetDataHomeDir), "/media/sdcard/kestahome", false, true},
      {GETTER(GetSettingsXmlDir), "/usr/local/etc/kestahome/SettingsXML", false, false},
      {GETTER(GetSystemSettingPath), "/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml", true,
       false},
      {GETTER(GetSystemSettingBackUpPath),
       "/usr/local/etc/kestahome/SettingsXML/SystemSetting_BackUp.xml", true, false},
      {GETTER(GetSystemSettingRestorePath),
       "/usr/local/etc/kestahome/SettingsXML/SystemSetting_restore.xml", true, false},
      {GETTER(GetDefaultSystemSettingPath),
       "/usr/local/etc/kestahome/SettingsXML/DefaultSystemSetting.xml", true, false},
      {GETTER(GetCustomSettingXmlDir), "/var/local/kestahome/SettingXML", false, false},
      {GETTER(GetLoggerSettingCustomPath),
       "/var/local/kestahome/SettingXML/LoggerSettingCustom.xml", true, false},
      {GETTER(GetDeviceXmlDir), "/usr/local/etc/kestahome/DeviceXML", false, false},
      {GETTER(GetLoggerWebDir), "/usr/local/etc/kestahome/LoggerWeb", false, false},
      {GETTER(GetVrmSettingPath), "/usr/local/etc/tovvrm/VrmSetting.xml", true, false},
      {GETTER(GetVarDatabaseDir), "/var/local/kestahome/Database", false, false},
      {GETTER(GetSummaryBackupDbDir), "/var/local/kestahome/Database/Summary", false, true},
      {GETTER(GetSummaryFunctionDir), "/var/local/kestahome/function/summary", false, true},
      {"GetMeasurementLogCsvPath", [](FileUtil* f) { return f->GetMeasurementLogCsvPath("a_1"); },
       "/var/local/kestahome/function/summary/measurement_log_a_1.csv", true, true},
      {"GetMeasurementDataCsvPath", [](FileUtil* f) { return f->GetMeasurementDataCsvPath("b"); },
       "/var/local/kestahome/function/summary/measurement_data_b.csv", true, true},
      {GETTER(GetIgnoreFunctionDir), "/var/local/kestahome/function/ignore", false, true},
      {GETTER(GetIgnoreDeviceSettingPath),
       "/var/local/kestahome/function/ignore/IgnoreDeviceSetting.xml", true, true},
      {GETTER(GetOfsFunctionDir), "/var/local/kestahome/function/output_fluctuation_suppression",
       false, true},
      {GETTER(GetOfsStatePath),
       "/var/local/kestahome/function/output_fluctuation_suppression/state", true, true},
      {GETTER(GetOfsBattDataPath),
       "/var/local/kestahome/function/output_fluctuation_suppression/batt_data", true, true},
      {GETTER(GetBatteryModeFunctionDir), "/var/local/kestahome/function/battery_mode", false,
       true},
      {GETTER(GetBatteryModeStatePath), "/var/local/kestahome/function/battery_mode/state", true,
       true},
      {GETTER(GetEmsScheduleDir), "/mnt/system/EMSSchedule", false, true},
      {GETTER(GetEmsSchedulePath), "/mnt/system/EMSSchedule/EMSSchedule.csv", true, true},
      {GETTER(GetExecScheduleDir), "/mnt/system/execSchedule", false, true},
      {GETTER(GetExecEmsSchedulePath), "/mnt/system/execSchedule/ExecEmsSchedule.csv", true, true},
      {GETTER(GetUpdateScheduleCommandDir), "/media/sdcard/kestahome/Log/modbus/GetUpdateSchedule",
       false, true},
      {GETTER(GetUpdateScheduleCsvPath),
       "/media/sdcard/kestahome/Log/modbus/GetUpdateSchedule/GetUpdateSchedule.csv", true, true},
      {GETTER(GetFixedScheduleCommandDir), "/media/sdcard/kestahome/Log/modbus/GetFixedSchedule",
       false, true},
      {GETTER(GetFixedScheduleCsvPath),
       "/media/sdcard/kestahome/Log/modbus/GetFixedSchedule/GetFixedSchedule.csv", true, true},
      {GETTER(GetFcrSettingsDir), "/mnt/system/FrequencyContainmentReserve", false, true},
      {GETTER(GetFcrChangeSettingsPath),
       "/mnt/system/FrequencyContainmentReserve/FCRChangeSettings.csv", true, true},
      {GETTER(GetChargeDischargeInstructionsDir), "/mnt/system/BatteryMode", false, true},
      {GETTER(GetChargeDischargeInstructionsPath),
       "/mnt/system/BatteryMode/ChargeDischargeInstructions.csv", true, true},
      {GETTER(GetBatteryModeWebDir), "/var/www/html/file/BatteryMode", false, true},
      {GETTER(GetBatteryModeTimeSettingPath),
       "/var/www/html/file/BatteryMode/BatteryModeTimeSetting.csv", true, true},
      {GETTER(GetDatabaseDir), "/media/sdcard/kestahome/Database", false, false},
      {GETTER(GetStatusLogDbDir), "/media/sdcard/kestahome/Database/StatusLog", false, true},
      {GETTER(GetSummaryDbDir), "/media/sdcard/kestahome/Database/Summary", false, true},
      {GETTER(GetOutputControlHistoryDbDir),
       "/media/sdcard/kestahome/Database/OutputControlHistory", false, true},
      {GETTER(GetOutputControlHistoryDbDir2),
       "/media/sdcard/kestahome/Database/OutputControlHistory", false, false},
      {GETTER(GetOvgrRprHistoryDbDir), "/media/sdcard/kestahome/Database/OvgrRprHistory", false,
       true},
      {GETTER(GetOutputControlDbDir), "/media/sdcard/kestahome/Database/OutputControl", false,
       false},
      {GETTER(GetContactInputStatusDbDir), "/media/sdcard/kestahome/Database/ContactInputStatus",
       false, true},
      {GETTER(GetOfsDbDir), "/media/sdcard/kestahome/Database/OutputFluctuationSuppression", false,
       true},
      {GETTER(GetEchonetDeviceLogDbDir), "/media/sdcard/kestahome/Database/EchonetDeviceLog", false,
       true},
      {GETTER(GetLogDir), "/media/sdcard/kestahome/Log", false, false},
      {GETTER(GetLoggerLogPath), "/media/sdcard/kestahome/Log/Logger.log", true, false},
      {GETTER(GetOutputScheduleLogDir), "/media/sdcard/kestahome/Log/OutputScheduleLog", false,
       false},
      {GETTER(GetOutputScheduleLogPath),
       "/media/sdcard/kestahome/Log/OutputScheduleLog/OutputSchedule_velkd.log", true, false},
      {GETTER(GetTmpLogDir), "/tmp/velklogger/log", false, false},
      {GETTER(GetCloudCooperationDir), "/mnt/system/become_cloud_cooperation", false, true},
      {GETTER(GetCloudCooperationStatePath), "/mnt/system/become_cloud_cooperation/state", true,
       true},
      {GETTER(GetTmpDir), "/tmp", false, true},
      {GETTER(GetWatchdogStopPath), "/tmp/watchdog_stop", true, true},
      {GETTER(GetEditEndCheckDir), "/mnt/system/edit_end_check", false, true},
      {GETTER(GetEditEndCheckPath), "/mnt/system/edit_end_check/velkl", true, true},
  };
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A shared tree would hide mistakes, since a directory made by one getter would satisfy the
    // check for the next.
    test::TempRoot root;  // each getter starts from an empty tree
    // Has to follow the new root, so that the data home is computed below it and not below the
    // root of the previous case.
    Fresh();
    // Loading the settings wrote the default LoggerSetting.xml; the table stays in memory.
    fs::remove_all(root / "/usr/local/etc/kestahome/SettingsXML");
    const std::string got = c.get(files());
    EXPECT_EQ(got, root / c.path);
    // For a file, its parent is checked: GetEmsSchedulePath must leave /mnt/system/EMSSchedule
    // behind, but not EMSSchedule.csv in it.
    const std::string dir = c.isFile ? fs::path(got).parent_path().string() : got;
    // Compares in both directions, so a getter that creates a directory it should only name fails
    // as well.
    EXPECT_EQ(IsDir(dir), c.creates);
    if (c.isFile) {
      EXPECT_FALSE(fs::exists(got));
    }
    EXPECT_FALSE(Reported());
    // Asking again gives the same path (the data home stays fixed).
    EXPECT_EQ(c.get(files()), got);
  }
}

TEST_F(FileUtilTest, MeasurementIdNameSettingFallsBackToDeviceXmlDirectory) {
  const std::string fallback =
      root_ / "/usr/local/etc/kestahome/DeviceXML/MeasurementIdNameSetting.csv";
  EXPECT_EQ(files()->GetMeasurementIdNameSettingPath(), fallback);
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil",
                             "MeasurementIdNameSetting.csv path:/usr/local/etc/kestahome/DeviceXML/"
                             "MeasurementIdNameSetting.csv"));

  // Creating the file after the first call shows that the lookup is repeated each time and that
  // the LoggerWeb file wins over the DeviceXML one.
  const std::string japanese =
      root_.WriteFile("/usr/local/etc/kestahome/LoggerWeb/MeasurementIdNameSetting_ja.csv", "x");
  EXPECT_EQ(files()->GetMeasurementIdNameSettingPath(), japanese);
}

// Loads SystemSetting records that carry only a locale.
void LoadLocale(const std::string& locale) {
  // The document has to stay alive while the XmlNode built on its root element is read, so both
  // are kept until the load is done.
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document =
      XmlNode::ParseString(parser, "<logger><general><system><locale>" + locale +
                                       "</locale></system></general></logger>");
  // A failed ASSERT leaves only this helper. The caller goes on, with the failure already
  // recorded.
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      std::make_unique<XmlNode>(nullptr, document->documentElement())));
}

TEST_F(FileUtilTest, MeasurementIdNameSettingFollowsTheLocaleExactly) {
  const std::string web = "/usr/local/etc/kestahome/LoggerWeb/";
  const std::string english = root_.WriteFile(web + "MeasurementIdNameSetting_en-us.csv", "x");
  const std::string japanese = root_.WriteFile(web + "MeasurementIdNameSetting_ja.csv", "x");
  struct Case {
    const char* locale;
    std::string expected;
  };
  // Only the exact text en-us selects the English file. Another case, another language and an
  // empty locale all lead to the Japanese one.
  for (const Case& c : std::vector<Case>{
           {"en-us", english}, {"EN-US", japanese}, {"zh-hans", japanese}, {"", japanese}}) {
    SCOPED_TRACE(c.locale);
    LoadLocale(c.locale);
    EXPECT_EQ(files()->GetMeasurementIdNameSettingPath(), c.expected);
  }
  LoadLocale("en-us");
  fs::remove(english);
  // The Japanese file still exists here, yet it is not used: once the locale has selected the
  // English name and that file is missing, the lookup goes straight to DeviceXML.
  EXPECT_EQ(files()->GetMeasurementIdNameSettingPath(),
            root_ / "/usr/local/etc/kestahome/DeviceXML/MeasurementIdNameSetting.csv");
  // The fixture does not reset the system settings, so the locale would otherwise leak into later
  // tests.
  SystemSettingXmlManager::ResetForTest();
}

// ---- Data home ----

TEST_F(FileUtilTest, UnwritableSdCardMovesEveryDataHomePathUnderTmp) {
  // A plain file where the card's directory should be: creating the data home there fails.
  root_.WriteFile("/media/sdcard", "not a directory");
  // This is the first use of the card after the reset, so the failed attempt, its report and its
  // log line all come from this call.
  EXPECT_FALSE(files()->IsSdcardWritable());
  EXPECT_TRUE(Reported());
  EXPECT_TRUE(log_->ContainsText("Create directory fail. file:[/media/sdcard/kestahome] ["));
  EXPECT_FALSE(log_->ContainsText(root_.path()));  // log lines show unprefixed paths

  EXPECT_EQ(files()->GetDataHomeDir(), root_ / "/tmp/kestahome");
  EXPECT_FALSE(fs::exists(root_ / "/tmp/kestahome"));  // the fallback is not created itself
  EXPECT_EQ(files()->GetLogDir(), root_ / "/tmp/kestahome/Log");

  // The first creating getter below it creates the data home as a missing parent.
  EXPECT_EQ(files()->GetStatusLogDbDir(), root_ / "/tmp/kestahome/Database/StatusLog");
  EXPECT_TRUE(IsDir(root_ / "/tmp/kestahome/Database/StatusLog"));

  // The outcome holds for the run, even once the card is usable again.
  fs::remove(root_ / "/media/sdcard");
  // The card is tested afresh here and is found usable, while the data home below stays with the
  // choice made first. Moving it during a run would split the data between two places.
  EXPECT_TRUE(files()->IsSdcardWritable());
  EXPECT_EQ(files()->GetDataHomeDir(), root_ / "/tmp/kestahome");
}

TEST_F(FileUtilTest, WritableSdCardIsTestedOnceAndLeavesNoProbe) {
  EXPECT_EQ(files()->GetStatusLogDbDir(), root_ / "/media/sdcard/kestahome/Database/StatusLog");
  EXPECT_TRUE(IsDir(root_ / "/media/sdcard/kestahome/Database/StatusLog"));
  // The write test puts a file named write_test in the data home, which must be gone once the
  // getter returns.
  EXPECT_FALSE(fs::exists(root_ / "/media/sdcard/kestahome/write_test"));

  // SdcardPath is read for the first computation only; the other keys at each call.
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("SdcardPath", "/media/other"));
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("EMSSchedulePath", "/mnt/ems2"));
  EXPECT_EQ(files()->GetDataHomeDir(), root_ / "/media/sdcard/kestahome");
  EXPECT_EQ(files()->GetEmsSchedulePath(), root_ / "/mnt/ems2/EMSSchedule.csv");
  EXPECT_TRUE(IsDir(root_ / "/mnt/ems2"));
  EXPECT_FALSE(Reported());
}

// Eight threads may all be the first to ask, and each must get the same answer whichever of them
// does the computation.
TEST_F(FileUtilTest, ConcurrentFirstRequestsAgreeOnTheDataHome) {
  std::vector<std::string> homes(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < homes.size(); ++i) {
    // Each thread writes only its own element of a vector that does not grow, so no lock is
    // needed. The joins come before the results are read.
    threads.emplace_back([&homes, i] { homes[i] = FileUtil::GetInstance()->GetDataHomeDir(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& home : homes) EXPECT_EQ(home, root_ / "/media/sdcard/kestahome");
}

// A sink that asks the log-write switch for every line, as the log files do.
class SwitchAskingSink : public LogSink {
 public:
  // The lowest threshold used here, so that verbose lines reach the sink too.
  int Threshold() const override { return kLogLevelV; }
  void Write(int, const std::string&, const std::string&) override {
    // Calls back into FileUtil from inside a log write. If this question needed the lock that is
    // held while the data home is computed, the thread would wait for itself.
    if (FileUtil::GetInstance()->IsLogWriteEnable()) ++lines;
  }
  int lines = 0;
};

TEST_F(FileUtilTest, LogLineWrittenDuringDataHomeComputationMayAskTheSwitch) {
  auto sink = std::make_shared<SwitchAskingSink>();
  LoggerLog::AddSink(sink);
  // Makes the write test fail, because only a failure produces a log line at the critical moment.
  root_.WriteFile("/media/sdcard", "x");
  // The failed write test logs while the data home is being computed under the lock.
  EXPECT_EQ(files()->GetDataHomeDir(), root_ / "/tmp/kestahome");
  LoggerLog::RemoveSink(sink);
  // Without a line having reached the sink, the test would pass without having tried the nested
  // call.
  EXPECT_GT(sink->lines, 0);
}

TEST_F(FileUtilTest, TmpFallbackIsCreatedOwnerOnlyAndNeverThroughASymlink) {
  root_.WriteFile("/media/sdcard", "x");
  fs::create_directories(root_ / "/tmp");
  // Mode 1777, as on a real /tmp: everyone may create entries there, so what is already present
  // may belong to someone else.
  fs::permissions(root_ / "/tmp", fs::perms::all | fs::perms::sticky_bit);

  EXPECT_TRUE(IsDir(files()->GetStatusLogDbDir()));
  EXPECT_EQ(ModeOf(root_ / "/tmp/kestahome"), 0700u);

  // Someone else planted a symlink where the fallback data home goes.
  test::TempRoot other;
  // Needed after the new root, since the data home was already fixed by the first half of the
  // test.
  Fresh();
  other.WriteFile("/media/sdcard", "x");
  fs::create_directories(other / "/tmp");
  fs::permissions(other / "/tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(other / "/elsewhere");
  fs::create_symlink(other / "/elsewhere", other / "/tmp/kestahome");
  // The first half logs similar failures, so the log is emptied to tie the line checked below to
  // the next call.
  log_->Clear();
  files()->GetStatusLogDbDir();
  // Had the link been followed, a Database directory would now stand in /elsewhere.
  EXPECT_TRUE(fs::is_empty(other / "/elsewhere"));
  EXPECT_TRUE(
      log_->ContainsText("Create directory fail. file:[/tmp/kestahome/Database/StatusLog]"));

  // Files this class creates in a shared directory are owner-only and replace a planted link.
  fs::create_directories(other / "/target");
  other.WriteFile("/target/victim", "keep");
  fs::create_symlink(other / "/target/victim", other / "/tmp/marker");
  // The marker name is already taken by a link to the victim. A plain open for writing would
  // follow it and empty the victim, so the link itself has to be replaced by a new file.
  EXPECT_TRUE(FileUtil::CreateFile(other / "/tmp/marker"));
  EXPECT_TRUE(IsRegular(other / "/tmp/marker"));
  EXPECT_EQ(ModeOf(other / "/tmp/marker"), 0600u);
  EXPECT_EQ(other.ReadFile("/target/victim"), "keep");

  ASSERT_TRUE(files()->WriteFile(other / "/tmp/state", "1"));
  EXPECT_EQ(ModeOf(other / "/tmp/state"), 0600u);
  // A file planted there with an open mode does not lend it to our content.
  const std::string planted = other.WriteFile("/tmp/planted", "x");
  ::chmod(planted.c_str(), 0666);
  // The old file is readable and writable by everyone. Keeping its mode would let others change
  // the new content, so in a shared directory the mode becomes 0600.
  ASSERT_TRUE(files()->WriteFile(planted, "ours"));
  EXPECT_EQ(ModeOf(planted), 0600u);
}

// ---- File operations ----

TEST_F(FileUtilTest, ExistsCreateAndDelete) {
  EXPECT_FALSE(FileUtil::Exists(""));
  EXPECT_TRUE(FileUtil::Exists("/"));

  const std::string file = root_.WriteFile("/d/f.txt", "content");
  EXPECT_TRUE(FileUtil::Exists(file));
  // Creating a file that exists succeeds and empties it: the 7 bytes of content are gone and the
  // size is 0.
  EXPECT_TRUE(FileUtil::CreateFile(file));
  EXPECT_TRUE(IsRegular(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(Reported());

  EXPECT_TRUE(FileUtil::DeleteFile(file, false));
  EXPECT_FALSE(FileUtil::Exists(file));
  // Deleting what is not there counts as a failure and is reported, so callers that expect a
  // missing file should ask Exists first.
  EXPECT_FALSE(FileUtil::DeleteFile(file, false));
  EXPECT_TRUE(Reported());
  EXPECT_TRUE(log_->ContainsText("Del file fail. file:[/d/f.txt] ["));
  EXPECT_FALSE(log_->ContainsText(root_.path()));

  root_.WriteFile("/tree/a/b.txt", "x");
  // Without the recursive flag a directory that still has entries is left as it is.
  EXPECT_FALSE(FileUtil::DeleteFile(root_ / "/tree", false));
  EXPECT_TRUE(FileUtil::DeleteFile(root_ / "/tree", true));
  EXPECT_FALSE(fs::exists(root_ / "/tree"));

  // The parent directory is not created on the way, so callers must do that beforehand.
  EXPECT_FALSE(FileUtil::CreateFile(root_ / "/missing/f"));
  EXPECT_TRUE(log_->ContainsText("Create file. file:[/missing/f] ["));
}

TEST_F(FileUtilTest, CreateDirectoriesAndRename) {
  const std::string dir = root_ / "/a/b";
  EXPECT_FALSE(FileUtil::CreateDirectories(dir, false));  // parent missing
  EXPECT_TRUE(log_->ContainsText("Create directory fail. file:[/a/b] ["));
  log_->Clear();
  EXPECT_TRUE(FileUtil::CreateDirectories(dir, true));
  // The recursive form may be repeated: an existing directory counts as success.
  EXPECT_TRUE(FileUtil::CreateDirectories(dir, true));
  // The plain form returns false for a directory that exists, but logs nothing, as the empty log
  // below confirms. False alone therefore does not mean that the directory is missing.
  EXPECT_FALSE(FileUtil::CreateDirectories(dir, false));  // existed already
  EXPECT_TRUE(FileUtil::CreateDirectories(dir + "/c", false));
  EXPECT_EQ(log_->Lines().size(), 0u);

  const std::string from = root_.WriteFile("/a/x", "1");
  EXPECT_TRUE(FileUtil::RenameFile(from, root_ / "/a/y"));
  EXPECT_EQ(root_.ReadFile("/a/y"), "1");
  // The first rename moved the source away, so there is nothing left to rename.
  EXPECT_FALSE(FileUtil::RenameFile(from, root_ / "/a/z"));
  EXPECT_TRUE(log_->ContainsText("Rename file m. file:[/a/x] -> [/a/z] ["));
  EXPECT_TRUE(Reported());
}

TEST_F(FileUtilTest, ListingCreatesTheDirectoryAndFilters) {
  const std::string dir = root_ / "/list";
  // Listing a missing directory creates it, so this call changes the disk although it only seems
  // to read.
  EXPECT_TRUE(FileUtil::ListDirectory(dir).empty());
  EXPECT_TRUE(IsDir(dir));
  for (const char* name : {"b_log.db", "a_log.db", "c.txt", "LOG.db"}) {
    root_.WriteFile(std::string("/list/") + name, "x");
  }
  EXPECT_EQ(FileUtil::ListDirectory(dir).size(), 4u);
  // The names come back sorted and without the directory. The match respects case, so LOG.db is
  // left out, and c.txt does not contain the text.
  EXPECT_EQ(FileUtil::ListFilesContaining(dir, "log"),
            (std::vector<std::string>{"a_log.db", "b_log.db"}));

  // A directory that can be neither created nor read lists as empty, and that is all: no log
  // line, no report.
  root_.WriteFile("/plain", "x");
  log_->Clear();
  // /plain is a file, so no directory can be made below it.
  EXPECT_TRUE(FileUtil::ListDirectory(root_ / "/plain/sub").empty());
  EXPECT_TRUE(FileUtil::ListFilesContaining(root_ / "/plain/sub", "").empty());
  EXPECT_TRUE(log_->Lines().empty());
  EXPECT_FALSE(Reported());

  // A directory that did not exist has nothing to delete, which counts as success.
  EXPECT_TRUE(FileUtil::DeleteAllFiles(root_ / "/empty"));
  root_.WriteFile("/list/sub/deep.txt", "x");
  // Subdirectories go together with their content, but the directory itself stays.
  EXPECT_TRUE(FileUtil::DeleteAllFiles(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FileUtilTest, CopyFileReplacesTargetsAndCopiesIntoDirectories) {
  // A missing source is only logged and not reported as an error, unlike the failed copy at the
  // end of this test.
  EXPECT_FALSE(FileUtil::CopyFile(root_ / "/nothing", root_ / "/t"));
  EXPECT_TRUE(log_->ContainsText("copy src file not exist. src:[/nothing] dest[/t]"));
  EXPECT_FALSE(Reported());

  const std::string source = root_.WriteFile("/src/settings.xml", "new content");
  ::chmod(source.c_str(), 0640);
  // The old content is longer than the new, so a copy that wrote over it in place without
  // shortening it would leave a visible tail.
  const std::string target = root_.WriteFile("/dst/settings.xml", "old and longer content");
  EXPECT_TRUE(FileUtil::CopyFile(source, target));
  EXPECT_EQ(root_.ReadFile("/dst/settings.xml"), "new content");
  // The target takes the mode of the source.
  EXPECT_EQ(ModeOf(target), 0640u);

  fs::create_directories(root_ / "/into");
  // When the destination is a directory, the file keeps its own name inside it.
  EXPECT_TRUE(FileUtil::CopyFile(source, root_ / "/into"));
  EXPECT_EQ(root_.ReadFile("/into/settings.xml"), "new content");
  // No temporary file may stay beside the target after a successful copy.
  EXPECT_EQ(CountContaining(root_ / "/into", ".tmp"), 0);

  EXPECT_FALSE(FileUtil::CopyFile(source, root_ / "/no/such/dir/f"));
  EXPECT_TRUE(
      log_->ContainsText("copy file fail. file:[/src/settings.xml] dest[/no/such/dir/f]err["));
  EXPECT_TRUE(Reported());
}

TEST_F(FileUtilTest, CopyDirectoryFiles) {
  // The missing source directory is created by the call, which still returns false because there
  // was nothing to copy.
  EXPECT_FALSE(FileUtil::CopyDirectoryFiles(root_ / "/from", root_ / "/to"));
  EXPECT_TRUE(IsDir(root_ / "/from"));

  root_.WriteFile("/from/a", "1");
  root_.WriteFile("/from/b", "2");
  // The target directory is made here, before the call that is expected to succeed.
  fs::create_directories(root_ / "/to");
  EXPECT_TRUE(FileUtil::CopyDirectoryFiles(root_ / "/from", root_ / "/to"));
  EXPECT_EQ(root_.ReadFile("/to/a"), "1");
  EXPECT_EQ(root_.ReadFile("/to/b"), "2");
}

TEST_F(FileUtilTest, FileFacts) {
  const std::string file = root_.WriteFile("/var/tmp/x.db", "12345");
  struct utimbuf times {};
  times.actime = times.modtime = 1704447000;  // 2024-01-05 09:30:00 UTC
  ::utime(file.c_str(), &times);
  // The text is in UTC with no separators, in the same yyyyMMddHHmmss form for every time zone. A
  // missing file gives an empty text.
  EXPECT_EQ(FileUtil::GetLastModifiedText(file), "20240105093000");
  EXPECT_EQ(FileUtil::GetLastModifiedText(root_ / "/none"), "");
  EXPECT_EQ(FileUtil::GetFileSize(file), 5u);
  EXPECT_TRUE(FileUtil::CanRead(file));
  EXPECT_TRUE(FileUtil::CanWrite(file));
  EXPECT_FALSE(Reported());

  struct NameCase {
    const char* path;
    const char* fileName;
    const char* parent;
  };
  // The name is what follows the last slash, so /a/b/ has an empty one. The parent drops the last
  // component together with a trailing slash and ends in a slash itself: /a/b/ gives /a/.
  for (const NameCase& c : std::vector<NameCase>{
           {"/var/tmp/x.db", "x.db", "/var/tmp/"}, {"/a/b/", "", "/a/"}, {"/name", "name", "/"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileUtil::GetFileName(c.path), c.fileName);
    EXPECT_EQ(FileUtil::GetParentDirectory(c.path), c.parent);
  }
  EXPECT_EQ(FileUtil::GetFileName(""), "");

  const std::string missing = root_ / "/none";
  // A missing file has size 0 just like an empty one. Only the log line and the report tell the
  // two apart.
  EXPECT_EQ(FileUtil::GetFileSize(missing), 0u);
  EXPECT_FALSE(FileUtil::CanRead(missing));
  EXPECT_FALSE(FileUtil::CanWrite(missing));
  EXPECT_FALSE(FileUtil::SetWritable(missing, true));
  for (const char* text : {"Get fail size fail. file:[/none] [", "Can read fail. file:[/none] [",
                           "Can Write fail. file:[/none] [", "Set Writable fail. file:[/none] ["}) {
    EXPECT_TRUE(log_->ContainsText(text)) << text;
  }
  // One check after all four calls, so it shows that at least one of them reported, while the log
  // texts above prove each failure separately.
  EXPECT_TRUE(Reported());

  EXPECT_TRUE(FileUtil::SetWritable(file, true));
  EXPECT_TRUE(ModeOf(file) & S_IWUSR);
}

TEST_F(FileUtilTest, WriteTestCreatesTheDirectoryAndRemovesItsProbe) {
  EXPECT_TRUE(FileUtil::WriteTest(root_ / "/card/home"));
  EXPECT_TRUE(IsDir(root_ / "/card/home"));
  EXPECT_TRUE(fs::is_empty(root_ / "/card/home"));
  // A probe left by an interrupted run must not make a usable card look unwritable, and it is
  // removed with the new one.
  root_.WriteFile("/card/home/write_test", "left over");
  EXPECT_TRUE(FileUtil::WriteTest(root_ / "/card/home"));
  EXPECT_FALSE(fs::exists(root_ / "/card/home/write_test"));
  EXPECT_FALSE(Reported());

  root_.WriteFile("/blocked", "x");
  // The parent is a plain file, so the directory cannot be created, and the test fails before any
  // probe is written.
  EXPECT_FALSE(FileUtil::WriteTest(root_ / "/blocked/home"));
  EXPECT_TRUE(Reported());
}

// ---- WriteFile ----

TEST_F(FileUtilTest, WriteFileReplacesTheWholeContent) {
  // Longer than the new content, so any remainder of the old text would show.
  const std::string path = root_.WriteFile("/data/out.csv", "old content that is longer");
  EXPECT_TRUE(files()->WriteFile(path, "a,b"));
  EXPECT_EQ(root_.ReadFile("/data/out.csv"), "a,b");
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "write csv file[/data/out.csv] result:1"));
  EXPECT_EQ(CountContaining(root_ / "/data", ".tmp"), 0);

  // An empty path is refused, but the closing result line is still logged, with 0 for failure.
  EXPECT_FALSE(files()->WriteFile("", "x"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "write csv file[] result:0"));

  // The missing directory is not created. Two lines are logged: the error that nothing was written
  // and the usual result.
  EXPECT_FALSE(files()->WriteFile(root_ / "/nodir/out.csv", "x"));
  EXPECT_TRUE(log_->Contains(kLogLevelE, "FlUtil", "[/nodir/out.csv] fail null. not write."));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "write csv file[/nodir/out.csv] result:0"));
  EXPECT_FALSE(Reported());  // WriteFile never reports
}

TEST_F(FileUtilTest, WriteFileThatFailsPartWayKeepsTheOldFile) {
  const std::string old = "old content\n";
  const std::string path = root_.WriteFile("/data/state.csv", old);
  bool result = true;
  {
    // The limit is 4096 bytes and the content is 65536, so the write breaks off after it has
    // begun. The inner block restores the limit before the checks, whose own output might
    // otherwise be cut off.
    ScopedFileSizeLimit limit(4096);
    result = files()->WriteFile(path, std::string(64 * 1024, 'x'));
  }
  EXPECT_FALSE(result);
  // The old content survives because it is not touched until the new content is complete. Writing
  // straight into the file would have destroyed it.
  EXPECT_EQ(root_.ReadFile("/data/state.csv"), old);
  EXPECT_EQ(CountContaining(root_ / "/data", ".tmp"), 0);
  EXPECT_TRUE(log_->ContainsText("[/data/state.csv] write failed. msg:"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "write csv file[/data/state.csv] result:0"));
}

TEST_F(FileUtilTest, WriteFileKeepsTheModeAndWritesThroughATrustedSymlink) {
  const std::string real = root_.WriteFile("/etc/real.conf", "1");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, root_ / "/etc/link.conf");
  // Replacing the path itself would turn the link into a plain file and leave real.conf outdated.
  // Here the link stays and its target gets the new content, in contrast to the link in the shared
  // /tmp directory.
  EXPECT_TRUE(files()->WriteFile(root_ / "/etc/link.conf", "2"));
  EXPECT_TRUE(fs::is_symlink(root_ / "/etc/link.conf"));
  EXPECT_EQ(root_.ReadFile("/etc/real.conf"), "2");
  // The target had 0600 before the write and must not become more open through the replacement.
  EXPECT_EQ(ModeOf(real), 0600u);
}

// ---- Write switches ----

TEST_F(FileUtilTest, WriteSwitches) {
  // Both switches are on after a reset, which is what the getters return until a setter is called.
  EXPECT_TRUE(files()->IsDbWriteEnable());
  EXPECT_TRUE(files()->IsLogWriteEnable());
  files()->SetLogWriteEnable(false);
  files()->SetDbWriteEnable(false);
  EXPECT_FALSE(files()->IsLogWriteEnable());
  EXPECT_FALSE(files()->IsDbWriteEnable());
  // The setters log the new value as a number, 0 for off and 1 for on. These lines still arrive
  // after log writing was switched off, so the switch does not silence the logger as a whole.
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "SetLogWriteEnable:0"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "SetDbWriteEnable:0"));
  // The switches do not govern the file operations.
  EXPECT_TRUE(files()->WriteFile(root_ / "/f", "x"));
  files()->SetDbWriteEnable(true);
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil", "SetDbWriteEnable:1"));
  EXPECT_TRUE(files()->IsDbWriteEnable());
}

}  // namespace
}  // namespace velk
