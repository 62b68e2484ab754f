// SystemSetting.xml loading, identity rewriting, backup and fallback, saving, and reloads racing
// with readers. Fake board programs under the temporary root print the serial and the package
// list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/DeviceUtility.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/PackageVersionUtil.h"
#include "core/ParseMemoryBudget.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "settings/GeneralTestSupport.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/FileEnvironment.h"
#include "support/LargestPlant.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

// Drives one settings manager against real files under a temporary root and checks what lands on
// disk, in the log and in the parsed records. A usual test writes a live file, with or without a
// backup, runs a load, apply, save or backup, then reads both files again and drains the restart
// counter. The manager, the error manager, the counter and the listener record are process-wide,
// so the fixture resets them around the tests; the log files and the two listeners belong to an
// environment that lasts the whole run. The board's serial and package versions come from small
// shell scripts, and the time from a manual clock, so the rewritten identity and its stamp can be
// compared exactly.
constexpr const char* kTag = SystemSettingXmlManager::kLogTag;
// 2025-06-01 12:00:00 UTC.
constexpr int64_t kNowSeconds = 1748779200;

// The daemon's top as the settings see it: it counts the restarts asked of it.
class RestartCounter : public DaemonServices {
 public:
  void RestartSelf() override { restarts_.fetch_add(1); }
  // Reads and zeroes in one step, so a check also drains the counter: a second call without a new
  // request gives 0. The loops over bad files depend on this to expect exactly one restart per
  // case.
  size_t Take() { return restarts_.exchange(0); }

 private:
  std::atomic<size_t> restarts_{0};
};

// The instance is a function static because its address is handed to DaemonServices::Install and
// has to stay valid for the whole run, longer than a single test or fixture.
RestartCounter& Services() {
  static RestartCounter services;
  return services;
}

// The reload listeners run, in the order added.
std::vector<std::string>& ListenerCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// Each line is echoed inside single quotes so that the shell keeps the double spaces between the
// columns. The header line and the package named unrelated are there to be passed over: the
// fixture's package list names just the other four.
const char kDpkgAll[] =
    "echo 'Desired=Unknown/Install/Remove'\n"
    "echo 'ii  rz-velklogger  3.0-1  armhf  logger'\n"
    "echo 'ii  rz-velkcommunication  1.2  armhf  communication'\n"
    "echo 'ii  rz-librs485  4.1  armhf  rs485'\n"
    "echo 'ii  rz-libctif  2.0  armhf  contacts'\n"
    "echo 'ii  unrelated  9  armhf  other'";

// The name goes into both the pcs entry and the address entry with deviceId 1, so the two records
// of one parse must agree on it. Tests lean on the other values too: summaryPeriod 4 is expected
// to read as 30 minutes, channel 1 with address 3 as the key 0103, and the unknown extraBlock has
// to survive a rewrite.
std::string Body(const std::string& pcsName = "PCS-A") {
  return "<general><loggerIp>10.0.0.2</loggerIp><useMqtt>1</useMqtt>"
         "<system><summaryPeriod>4</summaryPeriod></system></general>"
         "<deviceList><pcsList><pcs pcsName=\"" +
         pcsName +
         "\"><pcsGeneral><ratedOutput>10</ratedOutput>"
         "<solarBatteryPower>12</solarBatteryPower></pcsGeneral></pcs></pcsList></deviceList>"
         "<extraBlock a=\"1\"><x>keep</x></extraBlock>"
         "<channelList maxDeviceId=\"2\"><channel no=\"1\"><addressList>"
         "<address no=\"3\"><deviceId>1</deviceId><deviceName>" +
         pcsName +
         "</deviceName><type>PCS</type></address>"
         "</addressList></channel></channelList>"
         "<contactList><inputContact no=\"1\"><contactName>OVGR</contactName></inputContact>"
         "</contactList>"
         "<alert><alertLevelList level=\"1\"><title>t</title></alertLevelList></alert>";
}

std::string SettingsText(const std::string& attributes, const std::string& body = Body()) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logger " + attributes + ">" + body +
         "</logger>\n";
}

// Matches what the fixture's scripts report for serial and versions, so a load of this text finds
// nothing to rewrite. The stamp from 2024 differs from the manual clock's 2025 time, which makes
// an unexpected rewrite show up in the timestamp.
const char kCurrentIdentity[] =
    "timestamp=\"20240101000000\" serial=\"SN-BOARD-1\" appversion=\"3.0-1,1.2\" "
    "version=\"4.1,2.0\" loggerId=\"L-1\" plantId=\"P-1\" planeName=\"Plant\"";

// `count` empty `<a/>` elements in a row.
std::string EmptySiblings(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "<a/>";
  return text;
}

// One element more than a document may hold.
std::string TooManyElements() {
  // The root counts as an element as well: with the cap at 100,000, the siblings alone would just
  // fit and the root makes it 100,001.
  return "<logger loggerId=\"X\">" + EmptySiblings(static_cast<int>(XmlNode::kMaxParseElements)) +
         "</logger>";
}

// Below every read limit (0.3 MB, 70,000 elements), but some 4.6 MB once written indented: 70,000
// empty elements 60 levels down.
std::string TooLargeOnceWritten() {
  // An empty element takes 4 bytes here, but about 66 once it stands on its own indented line, and
  // 70,000 of those pass the 4,190,208 bytes that the expected error message names. With the root
  // and the 60 wrappers the count is 70,061 elements, still under the cap, so the written size is
  // what gets this text refused.
  std::string text = "<logger loggerId=\"X\">";
  for (int i = 0; i < 60; ++i) text += "<b>";
  text += EmptySiblings(70000);
  for (int i = 0; i < 60; ++i) text += "</b>";
  return text + "</logger>";
}

// A load notifies the logger manager, whose construction opens the daemon's log files. They
// live in one root for the whole run and are closed at its end, so that no log drain outlives
// the test program.
class LogFilesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The root has to exist before the next two resets, so that the paths worked out after them
    // lie under it.
    root_ = std::make_unique<test::TempRoot>();
    FileUtil::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    DaemonServices::Install(&Services());
    // Google Test can run an environment's SetUp again when the tests are repeated, while the
    // listeners stay with the manager even across ResetForTest. Without this flag a repeated run
    // would add them twice, and the order test would see four calls instead of two.
    static bool listenersAdded = false;
    if (!listenersAdded) {
      listenersAdded = true;
      SystemSettingXmlManager::GetInstance()->AddReloadListener(
          [] { ListenerCalls().push_back("first"); });
      SystemSettingXmlManager::GetInstance()->AddReloadListener(
          [] { ListenerCalls().push_back("second"); });
    }
  }
  void TearDown() override {
    // Closing comes before the root is dropped, because the open log files live inside it.
    test::CloseAllLogs();
    FileUtil::GetInstance()->ResetForTest();
    root_.reset();
  }

 private:
  std::unique_ptr<test::TempRoot> root_;
};

// A namespace-scope initializer, so the environment is registered before the tests start; the
// variable itself is not used again.
const auto* const kLogFilesEnvironment =
    test::AddFileEnvironment(__FILE__, new LogFilesEnvironment);

class SystemSettingXmlManagerTest : public ::testing::Test {
 protected:
  // The temporary root already exists here, since log_root_ is a member and is built before SetUp
  // runs. Resetting the manager puts it back to never having loaded, and the tests of the start-up
  // fallback count on that, because a failed load behaves differently after a first success.
  void SetUp() override {
    Services().Take();
    ListenerCalls().clear();
    SystemSettingXmlManager::ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
    WriteScript(DeviceUtility::kGeneratorPath, "echo SN-BOARD-1");
    WriteScript(PackageVersionUtil::kDpkgPath, kDpkgAll);
    root().WriteFile(LoggerSettingXmlManager::GetInstance()->GetPackageListFilePath(),
                     "rz-velklogger\nrz-velkcommunication\nrz-librs485\nrz-libctif\n");
  }
  // Clears the shared state again so that records, reported errors or restart requests do not
  // reach a test outside this fixture.
  void TearDown() override {
    SystemSettingXmlManager::ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
    Services().Take();
  }

  // Restart requests since the last call.
  static size_t RestartRequests() { return Services().Take(); }

  const test::TempRoot& root() const { return log_root_.root(); }

  void WriteScript(const std::string& systemPath, const std::string& body) {
    // The scripts are run as programs, so they need the shell line at the top and the execute bits
    // set below. Writing to the same path again replaces the answer, which is how a test changes
    // the installed packages half way.
    const std::string real = root().WriteFile(systemPath, "#!/bin/sh\n" + body + "\n");
    chmod(real.c_str(), 0755);
  }

  // FileUtil gives the real path with the temporary root in front, whereas the root's helpers and
  // the log messages use the system path. Stripping the prefix gives the form that suits both.
  static std::string Live() {
    return RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingPath());
  }
  static std::string BackUp() {
    return RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingBackUpPath());
  }
  std::unique_ptr<XmlNode> ReadTree(const std::string& systemPath) const {
    return test::XmlTreeFromText(root().ReadFile(systemPath));
  }
  bool Exists(const std::string& systemPath) const {
    return std::filesystem::exists(root() / systemPath);
  }

  static SystemSettingXmlManager* Manager() { return SystemSettingXmlManager::GetInstance(); }

  test::LogTestRoot log_root_;
  // The clock takes microseconds, hence the factor of a million. It must be declared before
  // scoped_clock_, which is initialized from it, as members are built in declaration order.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNowSeconds * 1000000);
  ScopedClock scoped_clock_{clock_};
};

// Serial and both version attributes differ from what the board reports, so the load must correct
// them, stamp the file and save it. The ids, the plant name and the unknown block have to pass
// through unchanged.
TEST_F(SystemSettingXmlManagerTest, LoadRewritesIdentityAndKeepsTheOldFileAsBackup) {
  const std::string original = SettingsText(
      "timestamp=\"20240101000000\" serial=\"OLD\" appversion=\"0.9\" version=\"0.1\" "
      "loggerId=\"L-1\" plantId=\"P-1\" planeName=\"Plant\"");
  root().WriteFile(Live(), original);
  ScopedLogCapture capture;

  ASSERT_TRUE(Manager()->Load());

  auto live = ReadTree(Live());
  EXPECT_EQ(live->GetAttribute("serial"), "SN-BOARD-1");
  EXPECT_EQ(live->GetAttribute("appversion"), "3.0-1,1.2");
  EXPECT_EQ(live->GetAttribute("version"), "4.1,2.0");
  EXPECT_EQ(live->GetAttribute("timestamp"), "20250601120000");
  EXPECT_EQ(live->GetAttribute("loggerId"), "L-1");
  EXPECT_EQ(live->GetAttribute("planeName"), "Plant");
  ASSERT_NE(live->Find("extraBlock/x"), nullptr);
  EXPECT_EQ(live->Find("extraBlock/x")->text, "keep");
  EXPECT_EQ(live->Find("extraBlock")->GetAttribute("a"), "1");
  // Compared as raw text: the backup is the previous live file byte for byte, not the tree written
  // out again.
  EXPECT_EQ(root().ReadFile(BackUp()), original);
  EXPECT_TRUE(capture->Contains(kLogLevelI, kTag, "Ud SystemSetting.xml Att."));

  EXPECT_EQ(Manager()->GetSerial(), "SN-BOARD-1");
  EXPECT_EQ(Manager()->GetLoggerId(), "L-1");
  // The summaryPeriod of 4 is a code and not a number of minutes; it stands for half an hour.
  EXPECT_EQ(Manager()->GetSummaryIntervalMinutes(), 30);
  EXPECT_NE(Manager()->GetGeneral(), nullptr);
  EXPECT_NE(Manager()->GetDeviceList(), nullptr);
  EXPECT_NE(Manager()->GetContactList(), nullptr);
  EXPECT_NE(Manager()->GetChannelList(), nullptr);
  EXPECT_NE(Manager()->GetAlert(), nullptr);
  EXPECT_EQ(Manager()->GetRootNode()->Find("extraBlock/x")->text, "keep");

  // Nothing to rewrite the second time: no save, the time stamp stays.
  capture->Clear();
  // A minute passes so that a needless save would be visible: the stamp would then read
  // 20250601120100 and the byte comparison below would fail.
  clock_->AdvanceMillis(60000);
  const std::string saved = root().ReadFile(Live());
  ASSERT_TRUE(Manager()->Load());
  EXPECT_FALSE(capture->ContainsText("Ud SystemSetting.xml Att."));
  EXPECT_EQ(root().ReadFile(Live()), saved);
}

// Shows that appversion is put together from the logger and communication packages, and version
// from the rs485 and ctif ones. A missing package leaves neither an empty place nor a stray comma:
// with communication alone, appversion is 1.2.
TEST_F(SystemSettingXmlManagerTest, IdentityVersionsFollowTheInstalledPackages) {
  struct Case {
    std::string name;
    std::string dpkg;
    std::string appversion;
    std::string version;
  } cases[] = {
      {"all installed", kDpkgAll, "3.0-1,1.2", "4.1,2.0"},
      {"only the communication package",
       "echo 'ii  rz-velkcommunication  1.2  armhf  c'\necho 'ii  rz-libctif  2.0  armhf  c'",
       "1.2", "2.0"},
      {"only the logger package",
       "echo 'ii  rz-velklogger  3.0-1  armhf  l'\necho 'ii  rz-librs485  4.1  armhf  r'", "3.0-1",
       "4.1"},
      {"none", "echo 'ii  unrelated  9  armhf  other'", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(PackageVersionUtil::kDpkgPath, c.dpkg);
    auto tree = test::XmlTreeFromText(SettingsText(kCurrentIdentity));
    // Looking at appversion alone is enough, because in these cases version changes whenever
    // appversion does. The stamp moves to the manual clock's time just when an attribute changed,
    // as the false argument does not force it.
    const bool expectChange = c.appversion != "3.0-1,1.2";
    EXPECT_EQ(Manager()->ValidateLoggerAttributes(tree.get(), false), expectChange);
    EXPECT_EQ(tree->GetAttribute("appversion"), c.appversion);
    EXPECT_EQ(tree->GetAttribute("version"), c.version);
    EXPECT_EQ(tree->GetAttribute("timestamp"), expectChange ? "20250601120000" : "20240101000000");
  }

  // Without a package list both read empty.
  std::filesystem::remove(root() /
                          LoggerSettingXmlManager::GetInstance()->GetPackageListFilePath());
  // The package list file is gone by now, so the versions are emptied even though the dpkg script
  // still reports installed packages. That counts as a change and returns true.
  auto tree = test::XmlTreeFromText(SettingsText(kCurrentIdentity));
  EXPECT_TRUE(Manager()->ValidateLoggerAttributes(tree.get(), false));
  EXPECT_EQ(tree->GetAttribute("appversion"), "");
  EXPECT_EQ(tree->GetAttribute("version"), "");
  // A null tree gives false even with the forcing argument set, so there is nothing to save.
  EXPECT_FALSE(Manager()->ValidateLoggerAttributes(nullptr, true));
}

// The first load succeeds, so the failures that follow count as past start-up: the load returns
// false, asks for one restart, leaves the bad file where it is and goes on serving the old
// records.
TEST_F(SystemSettingXmlManagerTest, ABadLiveFileAfterStartUpFailsAndKeepsTheRecords) {
  root().WriteFile(Live(), SettingsText(kCurrentIdentity));
  ASSERT_TRUE(Manager()->Load());
  // Kept to compare addresses later: an equal pointer proves that the failed load did not even
  // swap in an equal copy.
  const std::shared_ptr<const XmlDataGeneral> heldGeneral = Manager()->GetGeneral();
  const SystemSettingSnapshot held = Manager()->GetSnapshot();

  // Well-formed on purpose, so that the nesting depth of 300 is what gets it refused.
  std::string deep = "<logger>";
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  deep += "</logger>";
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"root of another name", "<settings loggerId=\"X\"><general/></settings>",
       "SystemSettingXml Load err(logger tag not found.) "},
      {"malformed", "<logger loggerId=\"X\"><general></logger>",
       "SystemSettingXml Load err(Load from file) ["},
      {"nested too deep", deep, "SystemSettingXml Load err(Load from file) ["},
      {"empty", "", "SystemSettingXml Load err(Load from file) ["},
      {"too many elements", TooManyElements(),
       "SystemSettingXml Load err(Load from file) [Bad data format: XML input has too many "
       "elements: more than 100000]"},
      {"too large once written", TooLargeOnceWritten(),
       "SystemSettingXml Load err(Load from file) [Bad data format: Settings file too large to be "
       "written back: " +
           Live() + " (more than 4190208 bytes once written)]"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root().WriteFile(Live(), c.text);
    ScopedLogCapture capture;
    EXPECT_FALSE(Manager()->Load());
    EXPECT_TRUE(capture->ContainsText(c.error));
    // The call also empties the counter, so the next case starts from 0 and cannot pass on this
    // case's request.
    EXPECT_EQ(RestartRequests(), 1u);
    EXPECT_EQ(Manager()->GetLoggerId(), "L-1");
    EXPECT_EQ(Manager()->GetGeneral(), heldGeneral);
    EXPECT_EQ(Manager()->GetDeviceIdByName("PCS-A"), "1");
    // Past start-up the failing file stays for the restarted daemon to deal with.
    EXPECT_EQ(root().ReadFile(Live()), c.text);
  }
  // What was handed out before stays usable whatever happened since.
  EXPECT_EQ(held.general->logger_ip_, "10.0.0.2");
  EXPECT_EQ(held.channel_list->GetChannels().size(), 1u);

  // A null tree changes nothing either.
  EXPECT_FALSE(Manager()->LoadFromString(nullptr));
  EXPECT_EQ(Manager()->GetGeneral(), heldGeneral);
}

// The manager has not loaded anything yet, so an unreadable live file sends it to the backup
// instead of to a restart. The backup lacks both version attributes, so the load also stamps and
// saves, which repairs the live file.
TEST_F(SystemSettingXmlManagerTest, StartUpFallsBackToAGoodBackup) {
  root().WriteFile(Live(), "<logger><general>");
  root().WriteFile(BackUp(), SettingsText("serial=\"SN-BOARD-1\" loggerId=\"L-B\" plantId=\"P-B\"",
                                          Body("PCS-B")));
  ScopedLogCapture capture;

  ASSERT_TRUE(Manager()->Load());

  EXPECT_TRUE(capture->ContainsText("SystemSettingXml Load err(Load from file) ["));
  EXPECT_TRUE(
      capture->Contains(kLogLevelW, kTag, "SystemSettingXml Load from backup [" + BackUp() + "]"));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
  EXPECT_EQ(RestartRequests(), 0u);
  EXPECT_EQ(Manager()->GetLoggerId(), "L-B");
  EXPECT_EQ(Manager()->GetDeviceIdByName("PCS-B"), "1");
  // The live file is good again, with the backup's settings and the board's identity.
  auto live = ReadTree(Live());
  EXPECT_EQ(live->GetAttribute("loggerId"), "L-B");
  EXPECT_EQ(live->GetAttribute("appversion"), "3.0-1,1.2");
  // The broken live file must not have been moved over the backup by that save, or the last good
  // settings would be lost.
  EXPECT_EQ(ReadTree(BackUp())->GetAttribute("loggerId"), "L-B");
}

// A live file that the reader refuses for its many elements, or one it takes but whose stamped
// rewrite it would refuse, is handled as a malformed one at start-up: the daemon starts from the
// backup, which stays as it was, and the live file is good again.
TEST_F(SystemSettingXmlManagerTest, StartUpTakesTheBackupForALiveFileThatCouldNotBeWrittenBack) {
  const std::string good =
      SettingsText("serial=\"SN-BOARD-1\" loggerId=\"L-B\" plantId=\"P-B\"", Body("PCS-B"));
  struct Case {
    std::string name;
    std::string live;
    std::string error;
  } cases[] = {
      {"too many elements", TooManyElements(), "XML input has too many elements"},
      {"too large once written", TooLargeOnceWritten(), "too large to be written back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended in a successful load, after which a bad live file would ask for a
    // restart instead of taking the backup. The reset brings the start-up state back.
    SystemSettingXmlManager::ResetForTest();
    root().WriteFile(Live(), c.live);
    root().WriteFile(BackUp(), good);
    ScopedLogCapture capture;

    ASSERT_TRUE(Manager()->Load());

    EXPECT_TRUE(capture->ContainsText("SystemSettingXml Load err(Load from file) ["));
    EXPECT_TRUE(capture->ContainsText(c.error));
    EXPECT_EQ(RestartRequests(), 0u);
    EXPECT_EQ(Manager()->GetDeviceIdByName("PCS-B"), "1");
    EXPECT_EQ(root().ReadFile(BackUp()), good);
    EXPECT_EQ(ReadTree(Live())->GetAttribute("loggerId"), "L-B");
    EXPECT_EQ(ReadTree(Live())->GetAttribute("appversion"), "3.0-1,1.2");
  }
}

// With neither file usable the load fails but asks for no restart, since nothing was loaded
// before, and the accessors stay null instead of handing out half-filled records.
TEST_F(SystemSettingXmlManagerTest, StartUpWithoutAUsableFileFails) {
  struct Case {
    std::string name;
    std::string live;
    std::string backup;  // "" : none
  } cases[] = {
      {"no files at all", "", ""},
      {"malformed, no backup", "<logger>", ""},
      {"both malformed", "<logger>", "<logger><general>"},
      {"both with another root", "<settings/>", "<settings/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemSettingXmlManager::ResetForTest();
    // Clears what the previous case left behind; removing a file that does not exist is not an
    // error for std::filesystem, so the first case passes here as well.
    std::filesystem::remove(root() / Live());
    std::filesystem::remove(root() / BackUp());
    if (!c.live.empty()) root().WriteFile(Live(), c.live);
    if (!c.backup.empty()) root().WriteFile(BackUp(), c.backup);
    ScopedLogCapture capture;
    EXPECT_FALSE(Manager()->Load());
    EXPECT_EQ(RestartRequests(), 0u);
    EXPECT_EQ(Manager()->GetGeneral(), nullptr);
    EXPECT_EQ(Manager()->GetRootNode(), nullptr);
    // Nothing was overwritten.
    if (!c.backup.empty()) {
      EXPECT_EQ(root().ReadFile(BackUp()), c.backup);
    }
  }
}

TEST_F(SystemSettingXmlManagerTest, ReadingAFileReportsFailuresAndRestartsOnlyForTheLiveFile) {
  root().WriteFile(Live(), SettingsText(kCurrentIdentity));
  ASSERT_TRUE(Manager()->Load());
  root().WriteFile(Live(), "<logger><general>");
  {
    ScopedLogCapture capture;
    EXPECT_EQ(
        Manager()->LoadSystemSettingXmlNode(FileUtil::GetInstance()->GetSystemSettingPath(), true),
        nullptr);
    // With true as the second argument the read is quiet: null is the sole sign of failure, with
    // no log line and no restart request, so a caller can probe a file.
    EXPECT_TRUE(capture->Lines().empty());
    EXPECT_EQ(RestartRequests(), 0u);
  }
  {
    ScopedLogCapture capture;
    // The same bad file read through this accessor is logged, reported as a file error and
    // answered with a restart request, because settings had been loaded before.
    EXPECT_EQ(Manager()->GetSystemSettingXmlText(), nullptr);
    EXPECT_TRUE(capture->ContainsText("LoadSystemSettingXmlNode fail. ["));
    EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
    EXPECT_EQ(RestartRequests(), 1u);
  }
  {
    ScopedLogCapture capture;
    // No default file exists at this point. The failure is logged, but a restart is asked for only
    // over the live file, so the count stays 0.
    EXPECT_EQ(Manager()->GetDefaultSystemSettingXmlText(), nullptr);
    EXPECT_TRUE(capture->ContainsText("LoadSystemSettingXmlNode fail. ["));
    EXPECT_EQ(RestartRequests(), 0u);
  }
  {
    root().WriteFile(RootPath::Strip(FileUtil::GetInstance()->GetDefaultSystemSettingPath()),
                     "<settings/>");
    ScopedLogCapture capture;
    EXPECT_EQ(Manager()->GetDefaultSystemSettingXmlText(), nullptr);
    EXPECT_TRUE(
        capture->Contains(kLogLevelE, kTag, "LoadSystemSettingXmlNode not root_node[/logger]"));
    root().WriteFile(RootPath::Strip(FileUtil::GetInstance()->GetDefaultSystemSettingPath()),
                     SettingsText("loggerId=\"D\""));
    auto tree = Manager()->GetDefaultSystemSettingXmlText();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetAttribute("loggerId"), "D");
  }
  // Before the settings were ever loaded, a bad live file never restarts the daemon.
  SystemSettingXmlManager::ResetForTest();
  // Had this asked for a restart, a daemon starting with a bad live file could restart over and
  // over.
  EXPECT_EQ(Manager()->GetSystemSettingXmlText(), nullptr);
  EXPECT_EQ(RestartRequests(), 0u);
}

TEST_F(SystemSettingXmlManagerTest, LoadNotifiesTheListenersInOrder) {
  root().WriteFile(Live(), SettingsText(kCurrentIdentity,
                                        "<general><outputControlPlantId>OC-9</outputControlPlantId>"
                                        "<selfConsumptionControl enabled=\"1\"/></general>"));
  ASSERT_TRUE(Manager()->Load());
  EXPECT_EQ(ListenerCalls(), (std::vector<std::string>{"first", "second"}));

  // Only Load notifies.
  ListenerCalls().clear();
  // Parses and publishes a tree directly, without the file, so the new plant id is readable below
  // although no listener ran.
  ASSERT_TRUE(Manager()->LoadFromString(test::XmlTreeFromText(SettingsText(
      kCurrentIdentity, "<general><outputControlPlantId>OC-1</outputControlPlantId></general>"))));
  EXPECT_TRUE(ListenerCalls().empty());
  EXPECT_EQ(Manager()->GetOutputControlPlantId(), "OC-1");
}

// Covers settings that arrive with empty ids: both are filled in from the live file. The first
// call only prepares the tree, the second parses and saves it.
TEST_F(SystemSettingXmlManagerTest, AppliedTreeTakesTheServerIdsOfTheLiveFile) {
  root().WriteFile(Live(), SettingsText(kCurrentIdentity));
  ASSERT_TRUE(Manager()->Load());
  const auto general = Manager()->GetGeneral();

  std::unique_ptr<XmlNode> tree = test::XmlTreeFromText(
      SettingsText("timestamp=\"20230303030303\" serial=\"SN-BOARD-1\" appversion=\"3.0-1,1.2\" "
                   "version=\"4.1,2.0\" loggerId=\"\" plantId=\"\"",
                   "<general><loggerIp>10.9.9.9</loggerIp></general>"));
  ScopedLogCapture capture;
  // With both flags false the tree stays with the caller, completed with the ids. Its own 2023
  // stamp is kept because serial and versions already match the board.
  EXPECT_TRUE(Manager()->ApplyXmlText(tree, false, false));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->GetAttribute("loggerId"), "L-1");
  EXPECT_EQ(tree->GetAttribute("plantId"), "P-1");
  EXPECT_EQ(tree->GetAttribute("timestamp"), "20230303030303");
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "SystemSettingXml Load LoggerId none->L-1"));
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "SystemSettingXml Load PlantId none->P-1"));
  // The same pointer as before the call, so the published records were not touched.
  EXPECT_EQ(Manager()->GetGeneral(), general);

  // Applied: parsed, saved, and (forced) stamped.
  EXPECT_TRUE(Manager()->ApplyXmlText(std::move(tree), true, true));
  EXPECT_EQ(Manager()->GetLoggerIp(), "10.9.9.9");
  auto live = ReadTree(Live());
  EXPECT_EQ(live->GetAttribute("timestamp"), "20250601120000");
  EXPECT_EQ(live->GetAttribute("loggerId"), "L-1");
  // The stamp is that of the file loaded at the start. Had the first call saved as well, the
  // backup would carry 20230303030303 here.
  EXPECT_EQ(ReadTree(BackUp())->GetAttribute("timestamp"), "20240101000000");

  std::unique_ptr<XmlNode> none;
  EXPECT_FALSE(Manager()->ApplyXmlText(none, true, true));
}

TEST_F(SystemSettingXmlManagerTest, SaveWritesTheParsedTreeAsItWasRead) {
  // A separate manager instead of the shared one, so it starts with no tree: both saves must fail,
  // and no backup may come into being from them.
  SystemSettingXmlManager manager;
  EXPECT_FALSE(manager.Save());
  EXPECT_FALSE(manager.SaveAsRestoreFile());
  EXPECT_FALSE(Exists(BackUp()));

  // Only a general block: only its record exists, and the file holds exactly that tree.
  ASSERT_TRUE(manager.LoadFromString(test::XmlTreeFromText(
      "<logger loggerId=\"L\"><general><loggerIp>1.2.3.4</loggerIp></general></logger>")));
  EXPECT_NE(manager.GetGeneral(), nullptr);
  EXPECT_NE(manager.GetLoggerAttribute(), nullptr);
  EXPECT_EQ(manager.GetDeviceList(), nullptr);
  EXPECT_EQ(manager.GetContactList(), nullptr);
  EXPECT_EQ(manager.GetChannelList(), nullptr);
  EXPECT_EQ(manager.GetAlert(), nullptr);
  ASSERT_TRUE(manager.Save());
  auto saved = ReadTree(Live());
  EXPECT_EQ(saved->name, "logger");
  ASSERT_EQ(saved->children.size(), 1u);
  EXPECT_EQ(saved->children[0]->name, "general");
  EXPECT_EQ(saved->Find("general/loggerIp")->text, "1.2.3.4");

  // Two device lists: the second gives the record, both are saved, and so is the stranger.
  ASSERT_TRUE(manager.LoadFromString(test::XmlTreeFromText(
      "<logger><deviceList><pcsList><pcs pcsName=\"first\"/></pcsList></deviceList>"
      "<stranger k=\"v\">text</stranger>"
      "<deviceList><pcsList><pcs pcsName=\"second\"/></pcsList></deviceList></logger>")));
  // When a block occurs twice the last one wins for the record, yet saving works from the kept
  // tree, so the first list is not dropped from the file.
  EXPECT_EQ(manager.GetDeviceList()->pcs_list_->entries_.at(0)->pcs_name_, "second");
  ASSERT_TRUE(manager.Save());
  // The previous file became the backup.
  EXPECT_EQ(ReadTree(BackUp())->children.size(), 1u);
  // Children are checked by position: the two lists and the unknown element between them keep the
  // order in which they were read.
  saved = ReadTree(Live());
  ASSERT_EQ(saved->children.size(), 3u);
  EXPECT_EQ(saved->children[0]->Find("pcsList/pcs")->GetAttribute("pcsName"), "first");
  EXPECT_EQ(saved->children[1]->text, "text");
  EXPECT_EQ(saved->children[1]->GetAttribute("k"), "v");
  EXPECT_EQ(saved->children[2]->Find("pcsList/pcs")->GetAttribute("pcsName"), "second");

  ASSERT_TRUE(manager.SaveAsRestoreFile());
  EXPECT_EQ(ReadTree(RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingRestorePath()))
                ->children.size(),
            3u);

  // Clear: every accessor gives null again, and the queries their defaults.
  manager.Clear();
  EXPECT_EQ(manager.GetRootNode(), nullptr);
  EXPECT_EQ(manager.GetLoggerAttribute(), nullptr);
  EXPECT_EQ(manager.GetDeviceList(), nullptr);
  EXPECT_EQ(manager.GetContactList(), nullptr);
  // With no settings held, this query falls back to 1, while the record accessors give null.
  EXPECT_EQ(manager.GetCommunicationState(), 1);
  EXPECT_FALSE(manager.Save());
}

// The backup is what start-up falls back to: the live file takes its place only once it has
// been read back as a load reads it. RestoreBackup copies the backup back whatever it holds.
TEST_F(SystemSettingXmlManagerTest, BackupTakesOnlyALiveFileThatReadsBack) {
  const std::string good = SettingsText(kCurrentIdentity);
  root().WriteFile(Live(), good);
  EXPECT_TRUE(Manager()->Backup());
  EXPECT_EQ(root().ReadFile(BackUp()), good);

  // Four ways to be refused: not XML at all, the wrong root name, too many elements, and too large
  // once written. In each of them the earlier good backup has to survive untouched.
  for (const std::string& refused : {std::string("changed"), std::string("<settings/>"),
                                     TooManyElements(), TooLargeOnceWritten()}) {
    // Cut short because two of these texts are hundreds of kilobytes long and would flood a
    // failure message.
    SCOPED_TRACE(refused.substr(0, 20));
    root().WriteFile(Live(), refused);
    ScopedLogCapture capture;
    EXPECT_FALSE(Manager()->Backup());
    EXPECT_TRUE(capture->ContainsText("SystemSettingXml Backup skipped"));
    EXPECT_EQ(root().ReadFile(BackUp()), good);
  }

  // The live file still holds the last refused text here, so the equality below shows that the
  // copy really took place.
  EXPECT_TRUE(Manager()->RestoreBackup());
  EXPECT_EQ(root().ReadFile(Live()), good);
  std::filesystem::remove(root() / BackUp());
  EXPECT_FALSE(Manager()->RestoreBackup());
}

// A tree whose written text its reader would refuse is not saved: Save fails, and the live file
// and the backup stay byte for byte.
TEST_F(SystemSettingXmlManagerTest, SaveRefusesATreeItsReaderWouldRefuse) {
  const std::string good = SettingsText(kCurrentIdentity);
  root().WriteFile(Live(), good);
  // Deliberately not XML: the check at the end shows that a refused save leaves the backup alone
  // whatever it holds.
  root().WriteFile(BackUp(), "backup");

  // Built node by node, so that no parse with its element cap stands in the way. The loop runs up
  // to and including the cap, which gives 100,001 children besides the root.
  auto tooMany = std::make_unique<XmlNode>("logger");
  for (size_t i = 0; i <= XmlNode::kMaxParseElements; ++i) {
    tooMany->children.push_back(std::make_unique<XmlNode>("a"));
  }
  std::vector<std::unique_ptr<XmlNode>> trees;
  trees.push_back(test::XmlTreeFromText(TooLargeOnceWritten()));
  trees.push_back(std::move(tooMany));
  for (auto& tree : trees) {
    SystemSettingXmlManager manager;
    // Loading takes both trees, since the limits concern the text of a document and not a tree in
    // memory. It is the save that must notice that its own output could not be read again.
    ASSERT_TRUE(manager.LoadFromString(std::move(tree)));
    ScopedLogCapture capture;
    EXPECT_FALSE(manager.Save());
    EXPECT_TRUE(capture->ContainsText("Write xml fail (Exception). path[" + Live() +
                                      "] message[Bad data format: Settings file would be refused "
                                      "when read: "));
    EXPECT_EQ(root().ReadFile(Live()), good);
    EXPECT_EQ(root().ReadFile(BackUp()), "backup");
  }
}

// The largest plant, 8 channels of 31 devices with every block, loads and saves, and stays far
// below the element and attribute caps of a document.
TEST_F(SystemSettingXmlManagerTest, TheLargestPlantLoadsWellWithinTheCaps) {
  const std::string text = test::LargestPlantSettings("pcsA");
  const XmlNode::ScanCounts counts = XmlNode::ScanString(text, "UTF-8", nullptr);
  // Guards the two checks that follow: a generator that shrank to a few elements would satisfy the
  // caps without proving anything.
  EXPECT_GT(counts.elements, 10000u);
  // At most a fifth of the cap, which for elements means 20,000 out of 100,000.
  EXPECT_LE(counts.elements * 5, XmlNode::kMaxParseElements) << counts.elements;
  EXPECT_LE(counts.attributes * 5, XmlNode::kMaxParseAttributes) << counts.attributes;
  root().WriteFile(Live(), text);

  ASSERT_TRUE(Manager()->Load());
  ASSERT_NE(Manager()->GetDeviceList(), nullptr);
  // 8 channels times 31 devices make 248; the address lists added up below must come to the same
  // number.
  EXPECT_EQ(Manager()->GetDeviceList()->pcs_list_->entries_.size(), 248u);
  size_t addresses = 0;
  for (const auto& channel : Manager()->GetChannelList()->GetChannels()) {
    addresses += channel->GetAddressList().size();
  }
  EXPECT_EQ(addresses, 248u);
  EXPECT_EQ(Manager()->GetDeviceIdByName("PCS-9-31"), "248");
  // The stamped file was saved, and reads again as it was loaded.
  EXPECT_EQ(ReadTree(Live())->GetAttribute("appversion"), "3.0-1,1.2");
  // The file as first written, kept from before the stamped version took its place.
  EXPECT_EQ(root().ReadFile(BackUp()), text);
  EXPECT_TRUE(Manager()->Backup());
  EXPECT_TRUE(Manager()->Save());
  // After a load, a backup and a save of a large document, the memory reserved for parsing must be
  // given back in full; a leftover would add up over later reloads.
  EXPECT_EQ(ParseMemoryBudget::InUse(), 0u);
}

// Works on the live file by itself, without a Load beforehand. A value of 0 is a choice and is
// kept; a missing or empty one becomes 1 and the file is stamped and saved; without a general
// block the call fails.
TEST_F(SystemSettingXmlManagerTest, EnsureUseMqttFillsOnlyAMissingOrEmptyValue) {
  struct Case {
    std::string name;
    std::string general;  // "-" : no general block
    bool result;
    bool rewritten;
    std::string value;
  } cases[] = {
      {"zero stays", "<general><useMqtt>0</useMqtt></general>", true, false, "0"},
      {"one stays", "<general><useMqtt>1</useMqtt></general>", true, false, "1"},
      {"empty becomes one", "<general><useMqtt></useMqtt><loggerIp>a</loggerIp></general>", true,
       true, "1"},
      {"missing is added", "<general><loggerIp>a</loggerIp></general>", true, true, "1"},
      {"no general block", "-", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without a general block gets an empty alert block instead, so the document is still
    // valid and the missing block is the reason for the failure.
    const std::string text =
        SettingsText(kCurrentIdentity, c.general == "-" ? "<alert/>" : c.general);
    root().WriteFile(Live(), text);
    EXPECT_EQ(Manager()->EnsureUseMqtt(), c.result);
    // Comparing the whole text shows that no save happened, as a save would have rewritten the
    // file.
    if (!c.rewritten) {
      EXPECT_EQ(root().ReadFile(Live()), text);
      continue;
    }
    auto live = ReadTree(Live());
    ASSERT_NE(live->Find("general/useMqtt"), nullptr);
    EXPECT_EQ(live->Find("general/useMqtt")->text, c.value);
    EXPECT_EQ(live->Find("general/loggerIp")->text, "a");
    EXPECT_EQ(live->GetAttribute("timestamp"), "20250601120000");
    // The published record has to follow the file, otherwise the running daemon would keep the old
    // setting until the next load.
    EXPECT_TRUE(Manager()->GetGeneral()->use_mqtt_);
  }
}

// One thread reloads the settings over and over while another keeps asking about them. Under
// AddressSanitizer this shows that nothing a reader holds is freed under it.
TEST_F(SystemSettingXmlManagerTest, ReloadsRaceWithQueries) {
  // The board programs are answered in-process so that reloads come fast.
  auto recorder = std::make_shared<RecordingProcessRunner>();
  recorder->SetResult(DeviceUtility::kGeneratorPath, 0, "SN-BOARD-1\n");
  recorder->SetResult(PackageVersionUtil::kDpkgPath, 0,
                      "ii  rz-velklogger  3.0-1  armhf  l\n"
                      "ii  rz-velkcommunication  1.2  armhf  c\n"
                      "ii  rz-librs485  4.1  armhf  r\n"
                      "ii  rz-libctif  2.0  armhf  c\n");
  ScopedProcessRunner scoped(recorder);

  // The two texts differ in the PCS name alone, so every other answer the reader checks stays the
  // same whichever of them is current.
  const std::string first = SettingsText(kCurrentIdentity, Body("PCS-A"));
  const std::string second = SettingsText(kCurrentIdentity, Body("PCS-B"));
  root().WriteFile(Live(), first);
  ASSERT_TRUE(Manager()->Load());

  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::atomic<int> queries{0};
  std::atomic<int> inconsistent{0};
  std::thread reloader([&] {
    int i = 0;
    while (!stop) {
      const bool odd = (++i % 2) != 0;
      // Every third round goes through the string and the others through the file. As odd and even
      // rounds also pick different texts, a cycle of six rounds brings both texts in both ways:
      // round 3 takes the second as a string, round 6 the first.
      if (i % 3 == 0) {
        Manager()->LoadFromString(test::XmlTreeFromText(odd ? second : first));
      } else {
        // The live file is replaced by rename, so the reader of the file never sees half of it.
        FileUtil::ReplaceFileContent(FileUtil::GetInstance()->GetSystemSettingPath(),
                                     odd ? second : first);
        // Both texts are valid and the file is replaced whole, so a failed load here is counted as
        // an error of its own.
        if (!Manager()->Load()) ++inconsistent;
      }
      ++loads;
    }
  });
  std::thread reader([&] {
    while (!stop) {
      // The name comparison below needs one snapshot: separate calls for the device list and the
      // channel list could fall on either side of a reload and give PCS-A from one and PCS-B from
      // the other.
      const SystemSettingSnapshot s = Manager()->GetSnapshot();
      // One snapshot always comes from one parse.
      const std::string pcs = s.device_list->pcs_list_->entries_.at(0)->pcs_name_;
      const std::string address =
          s.channel_list->GetChannels().at(0)->GetAddressList().at(0)->device_name_;
      if (pcs != address) ++inconsistent;
      auto general = Manager()->GetGeneral();
      if (general->logger_ip_ != "10.0.0.2") ++inconsistent;
      // Two digits of channel and two of address: channel 1 with address 3 gives 0103. The lookup
      // by key that follows may already meet a newer parse, which does no harm because both texts
      // hold the same key.
      const std::string key = Manager()->GetDeviceKeyById("1");
      if (key != "0103") ++inconsistent;
      if (!Manager()->FindDeviceInfoByKey(key)) ++inconsistent;
      std::vector<std::shared_ptr<XmlDeviceInfo>> all;
      Manager()->GetAllDeviceInfo(all);
      if (all.size() != 1u) ++inconsistent;
      // The expected capacity is the ratedOutput of 10 and not the solarBatteryPower of 12; 10 is
      // exact as a double, so a plain comparison will do.
      if (Manager()->GetTotalPcsCapacity() != 10.0) ++inconsistent;
      if (Manager()->GetSummaryIntervalMinutes() != 30) ++inconsistent;
      const auto root = Manager()->GetRootNode();
      if (root->Find("extraBlock/x") == nullptr) ++inconsistent;
      ++queries;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Set before the joins, since both loops end only when they see it. The lambdas use locals of
  // this test by reference, so the threads must be finished before it returns.
  stop = true;
  reloader.join();
  reader.join();

  EXPECT_EQ(inconsistent.load(), 0);
  // Without these lower bounds the test would also pass if one of the threads had hardly run and
  // no race had taken place.
  EXPECT_GT(loads.load(), 10);
  EXPECT_GT(queries.load(), 10);
}

}  // namespace
}  // namespace velk
