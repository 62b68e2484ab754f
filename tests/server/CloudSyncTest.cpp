// Cloud synchronisation: the settings push, the package versions and the device-file download
// of CloudSyncController, and the background comparison of DeviceSettingXmlSyncManager, against
// a real mosquitto and the cloud responder. Downloads run through a recording program runner.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/SystemErrorManager.h"
#include "server/CloudSyncController.h"
#include "server/DeviceSettingXmlSyncManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/SystemTestPaths.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::LogTestRoot;

using namespace test::system_paths;
// These tests run the cloud synchronisation end to end and judge it by three traces: the commands
// the responder captured, the program calls the runner recorded, and the log lines. CloudSyncTest
// starts a broker, then each test writes settings and device files, starts the responder with
// scripted replies and triggers the work. The device-file comparison runs in the background, so
// its results are read only after WaitSyncEnd, while Sync and SendAppVersion are judged by their
// return value. DeviceXmlSyncWaitTest needs no broker and looks only at the start-up wait. The
// managers are process-wide singletons, so both fixtures reset them around each test.
const char kPassword[] = "s3cret-pass";

using test::Tree;

// Builds the smallest definition these tests use: a root element carrying the file name and
// version, with one empty device inside. The XML declaration ends in "?>" and a line feed, which
// the download test relies on to find where a DOCTYPE can be inserted. An empty version still
// writes the attribute, as Version="".
std::string Definition(const std::string& fileName, const std::string& version,
                       const std::string& root = "lggrdev:Devices") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
         " xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"" + fileName + "\" Version=\"" +
         version + "\"><lggrdev:Device/></" + root + ">\n";
}

// The file is named without its extension: the address says "dev_a" while the file on disk is
// dev_a.xml.
std::string Address(int no, const std::string& file) {
  return "<address no=\"" + std::to_string(no) + "\"><deviceName>D" + std::to_string(no) +
         "</deviceName><type>PCS</type><deviceSettingFile>" + file +
         "</deviceSettingFile></address>";
}

// Records every program call; a "getall" drops the prepared files into its local directory
// before answering, as the SFTP script does.
class DownloadRunner : public RecordingProcessRunner {
 public:
  // The base class records the call and supplies the result first, so a run set to fail still
  // leaves its files behind, like a transfer that broke off late. Name and directory are joined
  // without a separator, so the sixth argument has to end in a slash. Each stream is a temporary
  // and is closed before the next file, so the content is on disk when the caller gets its answer.
  ProcessResult Run(const std::vector<std::string>& argv, const Options& options) override {
    ProcessResult result = RecordingProcessRunner::Run(argv, options);
    if (argv.size() == 6 && argv[3] == "getall") {
      for (const auto& [name, content] : files) {
        std::ofstream(argv[5] + name, std::ios::binary) << content;
      }
    }
    return result;
  }
  std::vector<std::pair<std::string, std::string>> files;
};

class CloudSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves only SetUp; gtest still calls TearDown, which then stops a broker and a
    // responder that were not started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    // Without these resets an earlier test would leak in: an unforced synchronisation, for
    // example, runs only once until the manager is reset.
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    DeviceSettingXmlSyncManager::GetInstance()->ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/sync");
    capture_ = root().path() + "/cloud";
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
  }
  void TearDown() override {
    // The background manager is reset while broker, responder and settings still exist, because
    // its work uses them.
    DeviceSettingXmlSyncManager::GetInstance()->ResetForTest();
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
  }

  // The settings in force and, for the push, as the file SystemSetting.xml.
  void LoadSettings(bool cloud = true) {
    // The addresses name dev_c, dev_a, dev_b in that order, so an upload in ascending order cannot
    // come from the order of the settings. No test writes a local file for dev_missing, which
    // covers a device whose file is absent.
    const std::string text =
        "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url_ +
        "</serverUrl><cloudCooperation>" + (cloud ? "1" : "0") +
        "</cloudCooperation></general><channelList><channel no=\"1\"><addressList>" +
        Address(1, "dev_c") + Address(2, "dev_a") + Address(3, "dev_b") +
        Address(4, "dev_missing") + "</addressList></channel></channelList></logger>";
    root().WriteFile("/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text + "\n");
    // A failed ASSERT in a helper returns only from the helper; the calling test goes on with its
    // next statement.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(text)));
  }
  // A reply has the form command=answer, where the answer is FAILURE or data: followed by the path
  // of a file with the response data. Commands without an entry get the responder's default
  // answer, which the push and the version message accept as success but which carries no device
  // list.
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }

  std::vector<std::string> Captured(const std::string& command) {
    return test::CapturedDocuments(capture_, command);
  }
  // Polls for up to 20 seconds. It also returns true at once when no synchronisation was started,
  // so a test still has to check that the expected commands arrived.
  bool WaitSyncEnd() {
    return LogTestRoot::WaitFor(
        [] { return !DeviceSettingXmlSyncManager::GetInstance()->IsRunning(); },
        std::chrono::seconds(20));
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  // A wait time of "0" starts the comparison without delay. Members are destroyed in reverse
  // order, so this root, whose directory the broker and the captures use, outlives both peers.
  LogTestRoot log_root_{{{"SyncDeviceSettingXmlWaitTime", "0"},
                         {"SFTPPass", kPassword},
                         {"SFTPServerURL", "127.0.0.1"},
                         {"SFTPUserName", "logger"}}};
  test::Broker broker_;
  test::Responder responder_;
  std::string url_;
  std::string capture_;
};

TEST_F(CloudSyncTest, UploadsTheFilesTheServerLacksOrHoldsInAnotherVersion) {
  LoadSettings();
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_a.xml", Definition("dev_a.xml", "1.0.1"));
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_b.xml", Definition("dev_b.xml", "1.0.1"));
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_c.xml", Definition("dev_c.xml", "2"));
  // dev_a the same, dev_b differing only in a trailing part, dev_c not listed; a file listed
  // by the server but not in use is no concern of the comparison.
  const std::string list = root().WriteFile(
      "/reply/list.xml",
      "<file version=\"1.0\">dev_b.xml</file><file version=\"1.0.1\">dev_a.xml</file>"
      "<file version=\"9\">dev_missing.xml</file><file version=\"1\">other.xml</file>");
  // Traced per file: dev_a has 1.0.1 on both sides and is skipped, dev_b has 1.0 against 1.0.1 and
  // is sent, dev_c is not in the list and is sent, and dev_missing has version 9 on the server but
  // nothing local to send. That leaves two uploads.
  StartResponder({"GetDeviceConfigList=data:" + list});

  DeviceSettingXmlSyncManager::GetInstance()->SyncDeviceSettingXmlWithCloud(false, true);
  ASSERT_TRUE(WaitSyncEnd());
  ASSERT_EQ(Captured("GetDeviceConfigList").size(), 1u);
  const auto uploads = Captured("UpdateDeviceConfig");
  ASSERT_EQ(uploads.size(), 2u);
  // In ascending order of names: dev_b, then dev_c.
  EXPECT_NE(uploads[0].find("FileName=\"dev_b.xml\""), std::string::npos) << uploads[0];
  EXPECT_NE(uploads[1].find("FileName=\"dev_c.xml\""), std::string::npos) << uploads[1];
  // The prefix must travel with its namespace declaration, or the receiver would get a document
  // with an unbound prefix.
  for (const auto& upload : uploads) {
    EXPECT_NE(upload.find("<lggrdev:Devices"), std::string::npos) << upload;
    EXPECT_NE(upload.find("xmlns:lggrdev=\"urn:velk:devicedef:1\""), std::string::npos) << upload;
  }

  // Not forced, the synchronisation runs once a run.
  DeviceSettingXmlSyncManager::GetInstance()->SyncDeviceSettingXmlWithCloud(false, true);
  // The count of list requests stays at one, which shows that the second call did not even ask the
  // server.
  ASSERT_TRUE(WaitSyncEnd());
  EXPECT_EQ(Captured("GetDeviceConfigList").size(), 1u);
}

TEST_F(CloudSyncTest, AListWithoutResponseDataEndsTheComparison) {
  LoadSettings();
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_a.xml", Definition("dev_a.xml", "1"));
  // With no scripted list the answer carries no data. The local dev_a.xml is there to tell this
  // apart from an empty list: if the missing data counted as "the server has nothing", dev_a.xml
  // would be uploaded.
  StartResponder();
  ScopedLogCapture capture;
  DeviceSettingXmlSyncManager::GetInstance()->SyncDeviceSettingXmlWithCloud(false, true);
  ASSERT_TRUE(WaitSyncEnd());
  EXPECT_TRUE(capture->Contains(kLogLevelE, "DevSettingXmlSyncMgr",
                                "SendCommandToCloud GetDevCfgList res from cloud is Empty"));
  EXPECT_TRUE(Captured("UpdateDeviceConfig").empty());
}

TEST_F(CloudSyncTest, AnEntryWithoutVersionMatchesAFileWithoutVersion) {
  LoadSettings();
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_a.xml", Definition("dev_a.xml", ""));
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_b.xml", Definition("dev_b.xml", "3"));
  const std::string list =
      root().WriteFile("/reply/list.xml", "<file>dev_a.xml</file><file>dev_b.xml</file>");
  // A refused upload is still captured by the responder, so the test can check both what was sent
  // and how the refusal is logged.
  StartResponder({"GetDeviceConfigList=data:" + list, "UpdateDeviceConfig=FAILURE"});
  ScopedLogCapture capture;
  DeviceSettingXmlSyncManager::GetInstance()->SyncDeviceSettingXmlWithCloud(false, true);
  ASSERT_TRUE(WaitSyncEnd());
  // dev_a: "" on both sides, skipped; dev_b: "" against "3", sent and refused.
  const auto uploads = Captured("UpdateDeviceConfig");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].find("FileName=\"dev_b.xml\""), std::string::npos) << uploads[0];
  EXPECT_TRUE(
      capture->Contains(kLogLevelE, "DevSettingXmlSyncMgr", "SendCommandToCloud UdDevCfg rq fail"));
}

TEST_F(CloudSyncTest, SyncPushesTheSettingsThenVersionsThenDownloads) {
  LoadSettings();
  StartResponder();
  auto runner = std::make_shared<DownloadRunner>();
  // Two files are acceptable, one for each root element. Each of the others has its own reason for
  // refusal: a foreign root, XML that breaks off, too many bytes, and a DOCTYPE. The padding of
  // big.xml is white space after the root, which XML allows, so only its size can count against
  // it.
  runner->files = {
      {"dev_new.xml", Definition("dev_new.xml", "1")},
      {"echo.xml", Definition("echo.xml", "1", "lggrdev:EchonetLiteDevices")},
      {"evil.xml", "<html><body>not a definition</body></html>"},
      {"broken.xml", "<lggrdev:Devices"},
      {"big.xml", Definition("big.xml", "1") + std::string(5 * 1024 * 1024, ' ')},
      {"entities.xml", Definition("entities.xml", "1")},
  };
  // A definition in all else whose DOCTYPE declares an entity.
  std::string& entities = runner->files.back().second;
  // The offset of 3 steps over "?>" and the line feed, because a DOCTYPE belongs after the XML
  // declaration and before the root.
  entities.insert(entities.find("?>\n") + 3,
                  "<!DOCTYPE d [<!ENTITY e \"" + std::string(65536, 'h') + "\">]>\n");
  ScopedProcessRunner scoped(runner);
  ScopedLogCapture capture;
  ASSERT_TRUE(CloudSyncController().Sync(true, true));
  EXPECT_EQ(Captured("ReceiveConfig").size(), 1u);
  EXPECT_EQ(Captured("UpdateApplicationResponse").size(), 1u);

  // The package versions are read through the runner too; the download is the getall call.
  std::vector<RecordingProcessRunner::Call> calls;
  for (const auto& call : runner->Calls()) {
    if (call.argv.size() > 3 && call.argv[3] == "getall") calls.push_back(call);
  }
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].argv;
  // The size is asserted before the indexed reads below, which would otherwise run past the end of
  // a shorter call.
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[1], "127.0.0.1");
  EXPECT_EQ(argv[2], "logger");
  EXPECT_EQ(argv[3], "getall");
  EXPECT_EQ(argv[4], "/firstdevicexml");
  // A command line can be read by other processes on the machine, so the password must not appear
  // in any argument. It goes to the program as one line on standard input.
  for (const auto& word : argv) EXPECT_EQ(word.find(kPassword), std::string::npos) << word;
  EXPECT_EQ(calls[0].stdin_text.value_or(""), std::string(kPassword) + "\n");
  EXPECT_TRUE(capture->Contains(kLogLevelI, "ClSyncCtl", "Dl dev xml from srv... SUCCESS"));

  const std::string dir = root() / kDeviceXmlDir;
  EXPECT_TRUE(FileUtil::Exists(dir + "/dev_new.xml"));
  EXPECT_TRUE(FileUtil::Exists(dir + "/echo.xml"));
  for (const char* refused : {"evil.xml", "broken.xml", "big.xml", "entities.xml"}) {
    EXPECT_FALSE(FileUtil::Exists(dir + "/" + refused)) << refused;
    EXPECT_TRUE(capture->ContainsText(std::string("Dl DevXml refused. [") + refused + "]"))
        << refused;
  }
  EXPECT_TRUE(capture->ContainsText(
      "Dl DevXml refused. [entities.xml] XML Exception: Document type declarations are not "
      "accepted"));
  // Nothing stays behind in the staging directory.
  EXPECT_TRUE(FileUtil::ListDirectory(dir + ".download").empty());
}

TEST_F(CloudSyncTest, ThreeFailedDownloadsAreLoggedAndChangeNothing) {
  LoadSettings();
  StartResponder();
  root().WriteFile(std::string(kDeviceXmlDir) + "/dev_a.xml", Definition("dev_a.xml", "1"));
  auto runner = std::make_shared<DownloadRunner>();
  // The run fails although it has dropped a file, so the result of the program decides whether
  // anything is taken over, not the presence of files.
  runner->SetResult("", 1);
  runner->files = {{"evil.xml", "<html/>"}};
  ScopedProcessRunner scoped(runner);
  ScopedLogCapture capture;
  // Sync still returns true: failed downloads are logged but do not make the synchronisation fail,
  // unlike a refused settings push. The second argument is false here, so no version is read
  // through the runner and the three recorded calls are the download and its two repeats.
  ASSERT_TRUE(CloudSyncController().Sync(true, false));
  EXPECT_EQ(runner->Calls().size(), 3u);
  EXPECT_EQ(capture->Count("Dl DevXml fail. [/firstdevicexml]"), 3u);
  EXPECT_TRUE(Captured("UpdateApplicationResponse").empty());
  const std::string dir = root() / kDeviceXmlDir;
  EXPECT_TRUE(FileUtil::Exists(dir + "/dev_a.xml"));
  EXPECT_FALSE(FileUtil::Exists(dir + "/evil.xml"));
}

TEST_F(CloudSyncTest, ARefusedSettingsPushStopsSync) {
  LoadSettings();
  StartResponder({"ReceiveConfig=FAILURE"});
  auto runner = std::make_shared<DownloadRunner>();
  ScopedProcessRunner scoped(runner);
  ScopedLogCapture capture;
  // The push comes first and acts as a gate: after a refusal no program is run, neither for
  // versions nor for the download, and no version message goes out.
  EXPECT_FALSE(CloudSyncController().Sync(true, true));
  EXPECT_TRUE(capture->Contains(kLogLevelE, "ClSyncCtl", "Snd SystemSetting.xml to Srv fail."));
  EXPECT_TRUE(runner->Calls().empty());
  EXPECT_TRUE(Captured("UpdateApplicationResponse").empty());
}

TEST_F(CloudSyncTest, SendAppVersion) {
  // The link disabled: true, nothing sent.
  LoadSettings(false);
  // The scripted refusal makes the first check meaningful: had the message been sent, the call
  // could not have returned true.
  StartResponder({"UpdateApplicationResponse=FAILURE"});
  EXPECT_TRUE(CloudSyncController().SendAppVersion("", "", ""));
  // Gives a message sent by mistake time to reach the responder before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Captured("UpdateApplicationResponse").empty());
  // Enabled and refused: false with its E line.
  LoadSettings(true);
  ScopedLogCapture capture;
  EXPECT_FALSE(CloudSyncController().SendAppVersion("0", "1", "normal"));
  EXPECT_EQ(Captured("UpdateApplicationResponse").size(), 1u);
  EXPECT_TRUE(capture->Contains(kLogLevelE, "ClSyncCtl", "Snd app ver fail."));
}

// The start-up wait under a manual clock; no server link is set up, so the synchronisation ends
// right after its wait.
struct WaitCase {
  std::string name;
  std::string setting;
  int min_minutes;  // 0: no wait at all
  int max_minutes;
};

class DeviceXmlSyncWaitTest : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    DeviceSettingXmlSyncManager::GetInstance()->ResetForTest();
  }
  void TearDown() override { DeviceSettingXmlSyncManager::GetInstance()->ResetForTest(); }
};

// Reads the randomly chosen minutes from the log, then moves the manual clock to just before and
// exactly onto the end of the wait.
TEST_P(DeviceXmlSyncWaitTest, WaitsWholeMinutesInRange) {
  LogTestRoot logRoot({{"SyncDeviceSettingXmlWaitTime", GetParam().setting}});
  auto clock = std::make_shared<ManualClock>(1700000000LL * 1000000);
  ScopedClock scopedClock(clock);
  ScopedLogCapture capture;
  auto* manager = DeviceSettingXmlSyncManager::GetInstance();
  manager->SyncDeviceSettingXmlWithCloud(false, true);
  if (GetParam().min_minutes == 0) {
    EXPECT_TRUE(LogTestRoot::WaitFor([&] { return !manager->IsRunning(); }));
    EXPECT_FALSE(capture->ContainsText("Wait ["));
    return;
  }
  int minutes = 0;
  // The line is logged by the background thread, so it is polled for. The first 6 characters are
  // "Wait [", and stoi stops at the bracket: "Wait [17] minutes." yields 17.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] {
    for (const auto& line : capture->Lines()) {
      if (line.level == kLogLevelD && line.message.rfind("Wait [", 0) == 0) {
        minutes = std::stoi(line.message.substr(6));
        return true;
      }
    }
    return false;
  }));
  EXPECT_GE(minutes, GetParam().min_minutes);
  EXPECT_LE(minutes, GetParam().max_minutes);
  EXPECT_TRUE(capture->Contains(kLogLevelD, "DevSettingXmlSyncMgr",
                                "Wait [" + std::to_string(minutes) + "] minutes."));

  // A forced request while waiting is dropped, not queued.
  manager->SyncDeviceSettingXmlWithCloud(true, false);
  // Stops one second short: for 17 minutes this is 1,019,000 ms of 1,020,000. The real pause that
  // follows gives the thread a chance to end too early, and the last 1000 ms then complete the
  // wait.
  clock->AdvanceMillis(minutes * 60000LL - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(manager->IsRunning());
  clock->AdvanceMillis(1000);
  EXPECT_TRUE(LogTestRoot::WaitFor([&] { return !manager->IsRunning(); }));
  // A queued request would start a new run shortly after the first ended; this pause gives it the
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(manager->IsRunning());
}

// Under the system clock the random wait is one sleep of minutes, which a stop still ends at once.
TEST_F(DeviceXmlSyncWaitTest, StopEndsAWaitOfMinutesUnderTheSystemClock) {
  LogTestRoot logRoot({{"SyncDeviceSettingXmlWaitTime", std::string("30")}});
  ScopedLogCapture capture;
  auto* manager = DeviceSettingXmlSyncManager::GetInstance();
  manager->SyncDeviceSettingXmlWithCloud(false, true);
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return capture->ContainsText("Wait ["); }));
  // The shortest possible wait is one minute, so the manager is surely still waiting here.
  EXPECT_TRUE(manager->IsRunning());
  manager->Stop();
  EXPECT_FALSE(manager->IsRunning());
  // A stop must cancel the run and not merely shorten the wait, so no trace of the list request
  // may appear.
  EXPECT_FALSE(capture->ContainsText("GetDevCfgList"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceXmlSyncWaitTest,
                         ::testing::Values(WaitCase{"Thirty", "30", 1, 29},
                                           WaitCase{"Zero", "0", 0, 0}, WaitCase{"One", "1", 1, 1},
                                           WaitCase{"Two", "2", 1, 1},
                                           WaitCase{"Negative", "-5", 1, 29}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace velk
