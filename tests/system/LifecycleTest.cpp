// Drives the real velkd binary on a copy of the sample plant in a temporary root: start-up
// order, power-outage signals, orderly stop, the start-state file and signal masks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/MqttPeers.h"
#include "support/SamplePlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;
// The constants here are paths as the daemon itself names them. Tests put the plant's temporary
// root in front through PlantRoot's operator/, so the machine's own files stay untouched.
const char kUpdateFailedPath[] = "/var/tmp/update_failed";
const char kWatchdogPath[] = "/mnt/system/check/velkl";
const char kFirstSettingsPath[] = "/media/sdcard/kestahome/LoadSetting/SystemSetting.xml";
// Lines of Logger.log as echoed on standard output.
const char kLoggerLogPrefix[] = "Logger.log ";

// A fresh root holding a copy of the sample plant; removed with the object.
class PlantRoot {
 public:
  // A constructor cannot use the ASSERT_ macros, so an empty path, the sign of a failed copy, is
  // turned into an exception that ends the test.
  PlantRoot() {
    path_ = test::CopySamplePlant("system");
    if (path_.empty()) throw std::runtime_error("no sample plant root");
  }
  ~PlantRoot() {
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Plain concatenation, so systemPath must begin with a slash. The operator/ of
  // std::filesystem::path would drop the root when given an absolute right-hand side.
  std::string operator/(const std::string& systemPath) const { return path_ + systemPath; }
  const std::string& path() const { return path_; }

  std::string SystemSettingPath() const { return path_ + kSettingsDir + "/SystemSetting.xml"; }
  std::string BackupPath() const { return path_ + kSettingsDir + "/SystemSetting_BackUp.xml"; }
  std::string LoggerSettingPath() const { return path_ + kSettingsDir + "/LoggerSetting.xml"; }

  // Replaces a text in the sample's SystemSetting.xml.
  void EditSystemSetting(const std::string& from, const std::string& to) const {
    // Only the first occurrence is replaced. A text that is not in the sample throws, so a test
    // cannot go on with settings it believes it has changed.
    std::string text = ReadText(SystemSettingPath());
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from);
    text.replace(at, from.size(), to);
    WriteText(SystemSettingPath(), text);
  }
  // LogLevel 0 lets the V lines through.
  void EnableVerboseLog() const {
    // Writes the whole file anew, so settings not listed here are gone from it. Call it before the
    // daemon is started.
    WriteText(LoggerSettingPath(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>\n"
              "\t<LogLevel>0</LogLevel>\n\t<EnableInfoLog>1</EnableInfoLog>\n"
              "\t<WatchdogFileUpdateInterval>5</WatchdogFileUpdateInterval>\n"
              "</LoggerSetting>\n");
  }

 private:
  std::string path_;
};

// Each test gets its own plant root and starts the daemon itself, after preparing the files that
// start-up reads. The checks then work on the daemon's captured output and on the files under the
// root.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<PlantRoot>();
    // A normal previous stop, unless a test says otherwise.
    WriteText(*root_ / kBootStatePath, "normalReboot\n");
  }

  void TearDown() override {
    // The daemon goes first, while its broker, responder and files still exist; the root goes last
    // because the output and captured messages lie in it. The pointer is null when a test has
    // already reset it or never started a daemon.
    if (daemon_) daemon_->Terminate(kStepTimeout);
    daemon_.reset();
    responder_.reset();
    broker_.reset();
    root_.reset();
  }

  void StartDaemon() {
    // Each start takes a new free port and hands it over in VELK_HTTP_PORT; port_ keeps it for the
    // connection checks. VELK_ROOT sends the daemon to the copied plant.
    port_ = DaemonProcess::FreePort();
    ASSERT_GT(port_, 0);
    daemon_ = std::make_unique<DaemonProcess>(
        std::string(VELK_BINARY_DIR) + "/velkd", root_->path() + "/velkd.out",
        std::map<std::string, std::string>{{"VELK_ROOT", root_->path()},
                                           {"VELK_HTTP_PORT", std::to_string(port_)}});
    ASSERT_TRUE(daemon_->Start());
  }

  // Start-up has finished once the watchdog has touched its file for the first time.
  // Registers the logger and points its server link at a broker and the cloud responder (when
  // mosquitto is installed; otherwise at a closed port, so the messages fail).
  void LinkToCloud() {
    // Both edits change the settings file, so this must run before the daemon starts. The strings
    // must match the sample exactly, or EditSystemSetting throws.
    root_->EditSystemSetting("loggerId=\"SAMPLE-LOGGER-01\" plantId=\"SAMPLE-PLANT-01\"",
                             "loggerId=\"LG-1\" plantId=\"PL-1\"");
    std::string url = "mqtt://127.0.0.1:1/logger";
    if (test::MosquittoPath() != nullptr) {
      broker_ = std::make_unique<test::Broker>();
      responder_ = std::make_unique<test::Responder>();
      ASSERT_TRUE(broker_->Start(root_->path()));
      url = broker_->Url("logger");
      // The responder stores what it captures in the cloud directory, where ExpectCaptured looks.
      ASSERT_TRUE(responder_->Start(url, root_->path() + "/cloud"));
    }
    root_->EditSystemSetting("<serverUrl></serverUrl>", "<serverUrl>" + url + "</serverUrl>");
  }

  // With the responder running: one captured message of that kind holds the text.
  void ExpectCaptured(const std::string& suffix, const std::string& text) {
    // Without a responder there is nothing to look at, so the check is skipped and the test rests
    // on the daemon's log alone.
    if (!responder_) return;
    const std::string dir = root_->path() + "/cloud";
    std::string found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      // The size is compared first so that the subtraction cannot wrap around. A name equal to the
      // suffix does not count; something must stand before it.
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found = ReadText(entry.path().string());
      }
    }
    // If no file name matched, found is still empty and the check fails for a text that is not
    // empty.
    EXPECT_NE(found.find(text), std::string::npos) << found;
  }

  // Tests count start-up messages straight after this returns, without waiting again, so the
  // awaited line has to come after those messages.
  void StartAndWaitUntilRunning() {
    StartDaemon();
    ASSERT_TRUE(daemon_->WaitFor("command:/usr/bin/touch", kStartTimeout)) << daemon_->Output();
  }

  // Returns a value, so it can only use the EXPECT_ macros. The status starts at -1, so an exit
  // that is never collected does not look like the 0 that callers compare with.
  int StopAndWaitExit() {
    EXPECT_TRUE(daemon_->Signal(SIGTERM));
    int status = -1;
    EXPECT_TRUE(daemon_->WaitExit(kStepTimeout, &status)) << daemon_->Output();
    return status;
  }

  // The messages of the Logger.log lines with the tag, in order.
  std::vector<std::string> Messages(const std::string& tag) const {
    std::vector<std::string> out;
    // The marker ends the bracketed part of a line: from "Logger.log [...] LMgr Kill" with tag
    // LMgr, the message kept is "Kill". Lines of other output are dropped by the prefix test,
    // since rfind with position 0 matches only at the start.
    const std::string marker = "] " + tag + " ";
    for (const auto& line : daemon_->Lines()) {
      if (line.rfind(kLoggerLogPrefix, 0) != 0) continue;
      const size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }

  // Asserts that the messages appear in this order among the tag's lines.
  void ExpectInOrder(const std::string& tag, const std::vector<std::string>& expected) const {
    const std::vector<std::string> messages = Messages(tag);
    // Walks the messages once, moving next on at each match, so other messages may lie in between.
    // With A, B expected and A, X, B logged, next goes 1, 1, 2 and equals the size; with B, A
    // logged it stops at 1 and the failure names B.
    size_t next = 0;
    for (const auto& message : messages) {
      if (next < expected.size() && message == expected[next]) ++next;
    }
    EXPECT_EQ(next, expected.size())
        << "missing or out of order: \"" << (next < expected.size() ? expected[next] : "") << "\"\n"
        << daemon_->Output();
  }

  // Lines of Logger.log holding the text (every level from D up reaches that file).
  size_t CountInLog(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : daemon_->Lines()) {
      // The condition adds 1 or 0, so a line counts once however often it holds the text. The tag
      // is not looked at.
      n += line.rfind(kLoggerLogPrefix, 0) == 0 && line.find(text) != std::string::npos;
    }
    return n;
  }

  size_t CountMessage(const std::string& tag, const std::string& message) const {
    size_t n = 0;
    // The whole message must be equal: "PowerOffStateWork end" does not count as
    // "PowerOffStateWork".
    for (const auto& m : Messages(tag)) n += m == message ? 1 : 0;
    return n;
  }

  // Declared first and so destroyed last, after the objects that work inside this directory.
  std::unique_ptr<PlantRoot> root_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<test::Broker> broker_;
  std::unique_ptr<test::Responder> responder_;
  int port_ = 0;
};

TEST_F(LifecycleTest, StartsInOrderServesHttpTouchesWatchdogAndStopsInOrder) {
  StartAndWaitUntilRunning();
  // StartServer closes the list: the settings are loaded and the inputs started before the HTTP
  // port opens, which the connection check then confirms.
  ExpectInOrder("LMgr", {"Start AppVer:20260819_qdx", "Load VrmSetting.xml",
                         "Load End VrmSetting.xml", "Load IgnoreDeviceSetting.xml",
                         "Load End IgnoreDeviceSetting.xml", "ThreadPool Capacity:32",
                         "Start DiDoCtrl", "Start get analog value", "StartServer"});
  EXPECT_TRUE(DaemonProcess::CanConnect(port_));
  EXPECT_TRUE(fs::exists(*root_ / kWatchdogPath));
  // The data home landed on the SD card.
  EXPECT_TRUE(fs::exists(*root_ / "/media/sdcard/kestahome/Log/Logger.log"));

  EXPECT_EQ(StopAndWaitExit(), 0);
  // The stop undoes the start in reverse: the server is closed before DiDoCtrl stops, and Kill
  // comes last.
  ExpectInOrder("LMgr", {"logger kill request", "Stop AppVer:20260819_qdx", "StopLogging",
                         "KillServer", "Stop DiDoCtrl", "Kill"});
  // The file SetUp wrote is consumed at start-up, so this content comes from the stop.
  EXPECT_EQ(ReadText(*root_ / kBootStatePath), "normalReboot\n");
  EXPECT_FALSE(DaemonProcess::CanConnect(port_));
  // Everything accepted before the close reached Logger.log.
  const std::string log = ReadText(*root_ / "/media/sdcard/kestahome/Log/Logger.log");
  // Kill is the last message expected of the stop, so finding it in the file shows that the log
  // was written out to its end.
  EXPECT_NE(log.find("LMgr Kill"), std::string::npos);
}

TEST_F(LifecycleTest, PowerOutageAndRecoveryRunTheirWork) {
  StartAndWaitUntilRunning();
  ASSERT_TRUE(daemon_->Signal(SIGPWR));
  // The recovery is sent only after the outage work has ended. Sent sooner, both signals could
  // fall into one loop pass and cancel each other, as the next test shows.
  ASSERT_TRUE(daemon_->WaitFor("PowerOffStateWork end", kStepTimeout)) << daemon_->Output();
  ExpectInOrder("LMgr", {"NotifyOutage", "PowerOffStateWork", "PowerOffStateWork end"});

  ASSERT_TRUE(daemon_->Signal(SIGUSR2));
  ASSERT_TRUE(daemon_->WaitFor("PowerOnStateWork end", kStepTimeout)) << daemon_->Output();
  ExpectInOrder("LMgr", {"NotifyOutageRecovery", "PowerOnStateWork", "PowerOnStateWork end"});
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(LifecycleTest, OutageAndRecoveryInOnePassCancelEachOther) {
  // The two signals are sent one after the other; on a loaded machine a loop pass can fall
  // between them, which is a legal outage followed by a recovery. Only a daemon that never
  // cancels the pair fails every attempt.
  bool cancelled = false;
  // Each attempt is a complete run of the daemon, and the first one that cancels ends the loop.
  for (int attempt = 0; attempt < 3 && !cancelled; ++attempt) {
    StartAndWaitUntilRunning();
    ASSERT_TRUE(daemon_->Signal(SIGPWR));
    ASSERT_TRUE(daemon_->Signal(SIGUSR2));
    ASSERT_TRUE(daemon_->WaitFor("NotifyOutageRecovery", kStepTimeout)) << daemon_->Output();
    // Give the loop a few more passes to act on anything left standing.
    std::this_thread::sleep_for(milliseconds(1500));
    // Both counts must be 0: either kind of work in the log means that the pair was not cancelled.
    cancelled = CountMessage("LMgr", "PowerOffStateWork") == 0 &&
                CountMessage("LMgr", "PowerOnStateWork") == 0;
    // The orderly stop also leaves the start-state file that the next attempt's start consumes.
    EXPECT_EQ(StopAndWaitExit(), 0);
  }
  EXPECT_TRUE(cancelled) << daemon_->Output();
}

TEST_F(LifecycleTest, OutageRepeatedDuringPowerOffStillLetsRecoveryRunPowerOnWork) {
  StartAndWaitUntilRunning();
  ASSERT_TRUE(daemon_->Signal(SIGPWR));
  ASSERT_TRUE(daemon_->WaitFor("PowerOffStateWork end", kStepTimeout)) << daemon_->Output();
  ASSERT_TRUE(daemon_->Signal(SIGPWR));
  // The first outage already logged this text once, so the second occurrence belongs to the
  // repeated signal.
  ASSERT_TRUE(daemon_->WaitFor("] LMgr NotifyOutage", kStepTimeout, 2));
  // Gives the loop time to take up the repeated outage by itself, so that it cannot pair with the
  // recovery sent next.
  std::this_thread::sleep_for(milliseconds(1200));
  ASSERT_TRUE(daemon_->Signal(SIGUSR2));
  EXPECT_TRUE(daemon_->WaitFor("PowerOnStateWork end", kStepTimeout)) << daemon_->Output();
  // The second outage arrived in the power-off state and must not run the work again.
  EXPECT_EQ(CountMessage("LMgr", "PowerOffStateWork"), 1u);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// After a run that ended in the power-off state, the next start reports the recovery after a
// random wait of minutes; a stop during that wait must not wait for it.
TEST_F(LifecycleTest, StopEndsAWaitingPowerOnHistoryThread) {
  StartAndWaitUntilRunning();
  // No recovery signal follows, so this run stops in the power-off state, which is what makes the
  // next start wait.
  ASSERT_TRUE(daemon_->Signal(SIGPWR));
  ASSERT_TRUE(daemon_->WaitFor("PowerOffStateWork end", kStepTimeout)) << daemon_->Output();
  EXPECT_EQ(StopAndWaitExit(), 0);

  StartAndWaitUntilRunning();
  // The stop is sent only once the wait has begun; otherwise it could end the daemon before there
  // was a wait to interrupt.
  ASSERT_TRUE(daemon_->WaitFor("] LMgr Wait POH [", kStepTimeout)) << daemon_->Output();
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(StopAndWaitExit(), 0);
  // The limit lies far below a wait of minutes, so a stop that sat the wait out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(20));
  // Both runs were stopped with SIGTERM, so a count of 1 relies on daemon_ showing the output of
  // the second run only.
  EXPECT_EQ(CountMessage("LMgr", "Kill"), 1u);
}

TEST_F(LifecycleTest, StopKeepsStartStateFileWrittenByTheUpdater) {
  StartAndWaitUntilRunning();
  // The previous run's file was consumed at start-up.
  EXPECT_FALSE(fs::exists(*root_ / kBootStatePath));
  // Written while the daemon runs, as an updater would. The stop writes normalReboot only when no
  // such file is there, so the update id survives for the next start.
  WriteText(*root_ / kBootStatePath, "update\nPKG-42\n");
  EXPECT_EQ(StopAndWaitExit(), 0);
  EXPECT_EQ(ReadText(*root_ / kBootStatePath), "update\nPKG-42\n");
}

TEST_F(LifecycleTest, MissingStartStateFileGivesOneAbnormalStartReport) {
  // Takes away the file that SetUp wrote.
  fs::remove(*root_ / kBootStatePath);
  StartAndWaitUntilRunning();
  EXPECT_EQ(CountInLog("Detect abnormal rstart."), 1u) << daemon_->Output();
  EXPECT_EQ(StopAndWaitExit(), 0);
  // An abnormal start does not carry over: after an orderly stop the file again says normal.
  EXPECT_EQ(ReadText(*root_ / kBootStatePath), "normalReboot\n");
}

// Contents that are neither a normal stop nor the updater's form count as an abnormal start.
TEST_F(LifecycleTest, UnknownStartStateContentGivesAbnormalStartReport) {
  // The second content has two lines like the updater's form, but its first line is not "update",
  // so the number of lines alone must not decide.
  for (const std::string content : {"garbage\n", "something\nelse\n"}) {
    SCOPED_TRACE(content);
    // Written anew in each round, because the stop of the round before left normalReboot behind.
    WriteText(*root_ / kBootStatePath, content);
    StartAndWaitUntilRunning();
    EXPECT_EQ(CountMessage("LMgr", "Fatal: ud_fail file not exist."), 1u) << daemon_->Output();
    EXPECT_EQ(CountInLog("Detect abnormal rstart."), 1u);
    EXPECT_EQ(StopAndWaitExit(), 0);
    daemon_.reset();
  }
}

TEST_F(LifecycleTest, NormalRebootStartsWithoutReport) {
  StartAndWaitUntilRunning();
  EXPECT_EQ(CountMessage("LMgr", "Normal st."), 1u) << daemon_->Output();
  EXPECT_EQ(CountInLog("Detect abnormal rstart."), 0u);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(LifecycleTest, UpdateStartStateReportsTheUpdateIdToTheServerLink) {
  // The server link is on (registered logger), so the report goes out through it.
  LinkToCloud();
  // The first line gives the kind of start and the second the update id, which must come back
  // unchanged in the log line and in the message to the server.
  WriteText(*root_ / kBootStatePath, "update\nUPD-20260819-7\n");
  StartAndWaitUntilRunning();
  EXPECT_EQ(CountMessage("LMgr", "Detect rstart after ud."), 1u) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitFor("SendAppVersion status[2] id[UPD-20260819-7]", kStepTimeout))
      << daemon_->Output();
  ExpectCaptured("-UpdateApplicationResponse.xml", "<status id=\"UPD-20260819-7\">2</status>");
  EXPECT_EQ(CountInLog("Detect abnormal rstart."), 0u);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(LifecycleTest, UpdateFailedFileIsReportedAndDeleted) {
  LinkToCloud();
  // On its own this content gives an abnormal start, as tested above. Here the update-failed file
  // accounts for it: its first line is the id and its second the detail, reported with status 3
  // instead of 2.
  WriteText(*root_ / kBootStatePath, "garbage\n");
  WriteText(*root_ / kUpdateFailedPath, "FAIL-ID-9\nno space left\n");
  StartAndWaitUntilRunning();
  EXPECT_EQ(CountMessage("LMgr", "Detect logger ud fail."), 1u) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitFor("SendAppVersion status[3] id[FAIL-ID-9] detail[no space left]",
                               kStepTimeout))
      << daemon_->Output();
  ExpectCaptured("-UpdateApplicationResponse.xml", "<detail>no space left</detail>");
  // With the file gone, a later start cannot report the same failure again.
  EXPECT_FALSE(fs::exists(*root_ / kUpdateFailedPath));
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(LifecycleTest, UnparsableSettingsStartFromTheBackup) {
  // The copy has to be made while the settings are still intact; the next line breaks the
  // original.
  fs::copy_file(root_->SystemSettingPath(), root_->BackupPath(),
                fs::copy_options::overwrite_existing);
  WriteText(root_->SystemSettingPath(), "<logger><general>");
  StartAndWaitUntilRunning();
  EXPECT_EQ(CountMessage("LMgr", "Start: Load SystemSetting.xml fail."), 0u);
  ExpectInOrder("LMgr", {"Start AppVer:20260819_qdx", "StartServer"});
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(LifecycleTest, UnparsableSettingsWithoutBackupEndStartUpWithoutRestartLoop) {
  fs::remove(root_->BackupPath());
  WriteText(root_->SystemSettingPath(), "<logger><general>");
  // StartAndWaitUntilRunning would not do here: this start-up ends by itself before the server or
  // the watchdog comes up.
  StartDaemon();
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(kStartTimeout, &status)) << daemon_->Output();
  // The failed load is reported once in the log, yet the exit status is 0 and the start-state file
  // says normal.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CountMessage("LMgr", "Start: Load SystemSetting.xml fail."), 1u) << daemon_->Output();
  EXPECT_EQ(CountMessage("LMgr", "Start AppVer:20260819_qdx"), 1u);
  EXPECT_EQ(CountMessage("LMgr", "StartServer"), 0u);
  EXPECT_EQ(ReadText(*root_ / kBootStatePath), "normalReboot\n");
}

TEST_F(LifecycleTest, FunctionModeAndDeviceGroupFollowTheSettings) {
  struct Case {
    std::string blocks;
    std::string plantId;
    std::string mode;
    std::string group;
  };
  // The blocks enable the functions and the plant id fills outputControlPlantId. With the battery
  // mode and self-consumption both enabled the expected mode is BMC; with nothing enabled it is
  // NONE and group 100,0.
  const std::vector<Case> cases = {
      {"<batteryMode enabled=\"1\"/><selfConsumptionControl enabled=\"1\"/>", "", "BMC", "106,0"},
      {"<selfConsumptionControl enabled=\"2\"/>", "PLANT-1", "SCA", "102,0"},
      {"", "", "NONE", "100,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A fresh root for each case, since the edits of the case before would still be in the
    // settings. The old directory is removed here, which is why the daemon is reset at the end of
    // each round.
    root_ = std::make_unique<PlantRoot>();
    WriteText(*root_ / kBootStatePath, "normalReboot\n");
    root_->EnableVerboseLog();
    // The useMqtt element serves as an anchor: it is put back and the case's elements follow it.
    root_->EditSystemSetting("<useMqtt>1</useMqtt>", "<useMqtt>1</useMqtt>" + c.blocks +
                                                         "<outputControlPlantId>" + c.plantId +
                                                         "</outputControlPlantId>");
    StartAndWaitUntilRunning();
    // At least one, because the daemon may log the mode more than once in a run.
    EXPECT_GE(CountMessage("LMgr", "update func mode:" + c.mode), 1u) << daemon_->Output();
    EXPECT_GE(CountMessage("LMgr", "update DevGroup:" + c.group), 1u);
    EXPECT_EQ(StopAndWaitExit(), 0);
    daemon_.reset();
  }
}

TEST_F(LifecycleTest, FirstStartSettingsFileIsAppliedAndDeleted) {
  const std::string first = *root_ / kFirstSettingsPath;
  const std::string plant = "planeName=\"Sample Plant\"";
  std::string text = ReadText(root_->SystemSettingPath());
  // If the sample no longer holds this text, find returns npos and replace throws, so the test
  // cannot pass with an unchanged name.
  text.replace(text.find(plant), plant.size(), "planeName=\"First Plant\"");
  WriteText(first, text);
  StartAndWaitUntilRunning();
  // The new settings are stored before the first-start file is deleted, and both happen before the
  // server starts.
  ExpectInOrder("LMgr", {"Start AppVer:20260819_qdx", "Load first SystemSetting.xml start.",
                         "Load first SystemSetting.xml Success.", "Ud SystemSetting.xml Succes.",
                         "Del first load SystemSetting.xml Success.", "StartServer"});
  EXPECT_FALSE(fs::exists(first));
  EXPECT_NE(ReadText(root_->SystemSettingPath()).find("First Plant"), std::string::npos);
  // A first start is not classified.
  EXPECT_EQ(CountMessage("LMgr", "Chk is N start."), 0u);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(LifecycleTest, UnreadableFirstStartSettingsFileStaysAndTheStartCountsAsNormal) {
  const std::string first = *root_ / kFirstSettingsPath;
  WriteText(first, "<logger><general>");
  StartAndWaitUntilRunning();
  // The message must hold the path without the temporary root, as the daemon names it.
  EXPECT_EQ(CountMessage("LMgr", "Fail to read the file to be read at the initial startup. [" +
                                     std::string(kFirstSettingsPath) + "]"),
            1u)
      << daemon_->Output();
  // Unlike an applied file it is kept, and the start goes on with the sample's settings and the
  // usual check of the start state.
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(CountMessage("LMgr", "Normal st."), 1u);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// Signal 35 must be blocked in every thread: bit 34 of SigBlk in each task's status.
TEST_F(LifecycleTest, Signal35IsBlockedInEveryThread) {
  StartAndWaitUntilRunning();
  // Linux lists one directory per thread here, and signal masks belong to single threads, so
  // looking at the main thread would not be enough.
  const std::string taskDir = "/proc/" + std::to_string(daemon_->Pid()) + "/task";
  int threads = 0;
  for (const auto& entry : fs::directory_iterator(taskDir)) {
    std::ifstream status(entry.path().string() + "/status");
    std::string line;
    bool seen = false;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      // The mask is hexadecimal after the seven characters of "SigBlk:"; stoull skips the tab
      // before it. Signal n is bit n - 1, so signal 35 is 1 << 34, or 0x400000000.
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      EXPECT_TRUE(mask & (1ULL << 34)) << entry.path() << " " << line;
      seen = true;
    }
    // A thread that ends between the listing and the reading gives no SigBlk line and is not
    // counted.
    if (seen) ++threads;
  }
  // Keeps the test from passing on an empty or unreadable list, where no mask would have been
  // checked.
  EXPECT_GT(threads, 3);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

}  // namespace
}  // namespace velk
