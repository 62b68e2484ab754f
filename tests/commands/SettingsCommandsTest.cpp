// The settings editing, apply and read-out commands inside the test process, under a temporary
// root: the live SystemSetting.xml, its backup, the marker files, the time-zone tool (recorded)
// and what the commands ask of the daemon's top. Nothing here talks to a server: the trees keep
// cloud cooperation off.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/SettingsCommands.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/TimeUtil.h"
#include "core/XmlNode.h"
#include "server/DeviceSettingXmlSyncManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::CommandReply;

// The daemon's top as the settings commands see it: the two flags, the logging state and every
// call in order.
class SettingsServices : public test::RecordingDaemonServices {
 public:
  // The flag is stored as well as recorded, so commands that ask for it later see the new value.
  // Steps() filters these entries out by their prefix.
  void SetEditing(bool value) override {
    editing_ = value;
    Add(value ? "SetEditing 1" : "SetEditing 0");
  }
  // The getters record nothing, so a command may query the state as often as it likes without
  // changing the call lists the tests compare.
  bool GetEditing() const override { return editing_; }
  bool IsLoggingStarted() const override { return logging_; }
  void StartLogging() override {
    logging_ = true;
    Add("StartLogging");
  }
  void StopLogging() override {
    // Counts the commands inside their apply steps at the same moment.
    const int inside = ++inside_;
    // Raises the maximum to this thread's count without a lock. A failed exchange reloads `seen`,
    // and the loop ends once the stored maximum is at least `inside`. With two threads in here at
    // once the counts are 1 and 2, and 2 remains whichever thread stores first.
    int seen = max_inside_.load();
    while (inside > seen && !max_inside_.compare_exchange_weak(seen, inside)) {
    }
    // The wait lies between the increment and the decrement, which keeps a thread inside long
    // enough for an overlapping one to be counted.
    if (stop_wait_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stop_wait_ms_));
    --inside_;
    logging_ = false;
    Add("StopLogging");
  }
  // Sets the flag that IsForceCloudCooperationState returns. It is not recorded, so it does not
  // show up among the steps.
  void SetSystemSettingRestored() override { force_ = true; }
  bool IsForceCloudCooperationState() const override { return force_; }
  // Reports success without contacting anyone and ignores its arguments; the tests see that it was
  // called and in which position.
  bool NotifyCloudSync(const std::string&, const std::string&, const std::string&) override {
    Add("NotifyCloudSync");
    return true;
  }
  void StopProhibitedWatchdog() override { Add("StopProhibitedWatchdog"); }
  void RunPostCloudCooperationScript() override { Add("RunPostCloudCooperationScript"); }

  // Atomic because AppliesRunOneAtATime reaches these members from four threads. Logging starts as
  // true, which is why a test that changes nothing reads the logger state as "1=1".
  std::atomic<bool> editing_{false};
  std::atomic<bool> logging_{true};
  std::atomic<bool> force_{false};
  // A plain int is enough, as it is set before the threads start and not changed while they run.
  int stop_wait_ms_ = 0;
  std::atomic<int> inside_{0};
  std::atomic<int> max_inside_{0};
};

const char kDevices[] =
    "<channelList maxDeviceId=\"1\"><channel no=\"1\"><addressList><address no=\"1\">"
    "<deviceId>1</deviceId><deviceName>PCS-1</deviceName><type>PCS</type></address>"
    "</addressList></channel></channelList>";

// A `logger` tree with cloud cooperation off, the given zone and a marker text.
std::string Tree(const std::string& zone, const std::string& ip, const std::string& more = "",
                 const std::string& attributes = "loggerId=\"L-1\" plantId=\"P-1\"") {
  // The arguments go into the text unescaped, so a caller must pass valid XML content. `more`
  // lands at the end of `general`, and `attributes` replaces both ids together. The timestamp is
  // fixed, which lets a test tell a stamped tree from one saved as it came.
  return "<logger timestamp=\"20240101000000\" " + attributes + "><general><loggerIp>" + ip +
         "</loggerIp><cloudCooperation>0</cloudCooperation><serverUrl></serverUrl><system>"
         "<timezone>" +
         zone + "</timezone></system>" + more + "</general>" + kDevices + "</logger>";
}

// Replaces the first match and returns the text unchanged when there is none, so a caller that
// depends on the change has to check its effect.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `requestData` must bring its own element. An empty string leaves the element out altogether,
// which the commands answer differently from an empty `<requestData/>`.
std::string Request(const std::string& command, const std::string& requestData) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"7\"><command>" +
         command + "</command>" + requestData + "</commandRequest>";
}

std::string WithTree(const std::string& tree) { return "<requestData>" + tree + "</requestData>"; }

// Each test starts with a loaded tree in zone Asia/Tokyo, cloud cooperation off, logging on and no
// edit open. The settings manager and the installed services are shared by the whole process, so
// they are set before a test and cleared after it.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    // Drops what an earlier test loaded; otherwise that tree could still be in the manager when
    // this test begins.
    SystemSettingXmlManager::ResetForTest();
    // Puts both zones the tests use under the temporary root, so the commands do not depend on the
    // zone files of the host.
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin"}) {
      root_.root().WriteFile(std::string(TimeUtil::kZoneInfoDir) + "/" + zone, "TZif");
    }
    WriteLive(Tree("Asia/Tokyo", "10.0.0.1"));
    // Loads after the live file is written. The assertion is fatal, so the test body does not run
    // on settings that failed to load.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  }
  void TearDown() override {
    // The sync manager is reset while the services are still installed. They are taken out next,
    // because `services_` is destroyed with the fixture and the installed pointer must not outlive
    // it.
    DeviceSettingXmlSyncManager::GetInstance()->ResetForTest();
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
  }

  // Changes the file alone; the manager keeps its former tree until Load is called.
  void WriteLive(const std::string& tree) {
    const std::string path = Live();
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a following Load reads it.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << tree << "\n";
  }
  static std::string Live() { return FileUtil::GetInstance()->GetSystemSettingPath(); }
  static std::string Backup() { return FileUtil::GetInstance()->GetSystemSettingBackUpPath(); }
  static std::string Read(const std::string& path) { return test::LogTestRoot::Read(path); }

  // Gives the raw reply for tests that search or compare the text; Run parses the same reply into
  // its fields.
  std::string RunText(const std::string& command, const std::string& requestData = "") {
    ReceiveRequestCommandExecutor executor;
    return executor.Execute(Request(command, requestData));
  }
  CommandReply Run(const std::string& command, const std::string& requestData = "") {
    return CommandReply::Parse(RunText(command, requestData));
  }
  // The zones the time-zone tool was asked for, in order.
  std::vector<std::string> Zones() const {
    std::vector<std::string> zones;
    for (const auto& call : runner_->Calls()) {
      // Other programs the commands may start are passed over. The zone is the last argument of
      // the time-zone tool, so that is what gets collected.
      if (!call.argv.empty() && call.argv[0] == TimeUtil::kTimedatectlPath) {
        zones.push_back(call.argv.back());
      }
    }
    return zones;
  }
  // Only the calls of the apply steps (the editing flag left out).
  std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    for (const auto& call : services_.Calls()) {
      // `rfind` with position 0 tests for a prefix without searching the rest. The list grows over
      // the whole test, so one that runs several commands sees the earlier steps too.
      if (call.rfind("SetEditing", 0) != 0) steps.push_back(call);
    }
    return steps;
  }

  // The members depend on their order: `runner_` must exist before `scoped_runner_` installs it,
  // and the temporary root, declared first, is removed last.
  test::LogTestRoot root_;
  SettingsServices services_;
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped_runner_{runner_};
};

TEST_F(SettingsCommandsTest, AnEditOpensAndTheReadCommandsFollowIt) {
  EXPECT_EQ(Run("GetEditStateForLogger").records, std::vector<std::string>{"1=0"});
  EXPECT_EQ(Run("StartConfig").records, std::vector<std::string>{"1=20240101000000"});
  // The second round starts an edit that is already open. It succeeds again and leaves the state
  // at 1.
  for (int i = 0; i < 2; ++i) {
    const std::string text = RunText("SettingEditStartForLogger");
    EXPECT_EQ(CommandReply::Parse(text).status, "SUCCESS");
    EXPECT_NE(text.find("<loggerIp>10.0.0.1</loggerIp>"), std::string::npos) << text;
    EXPECT_EQ(Run("GetEditStateForLogger").records, std::vector<std::string>{"1=1"});
  }
  // An open edit blocks both commands with 403. The expected messages differ in one letter,
  // "editing" and "Editing", so they cannot share a constant.
  test::ExpectErrorReply(Run("StartConfig"), "403", "Logger editing.");
  test::ExpectErrorReply(Run("FinishConfig", WithTree(Tree("Asia/Tokyo", "10.0.0.2"))), "403",
                         "Logger Editing.");
  // Refused before anything changed.
  EXPECT_EQ(Read(Live()).find("10.0.0.2"), std::string::npos);
  EXPECT_TRUE(Steps().empty());

  // Ending without a tree only closes the edit.
  test::ExpectBareReply(Run("SettingEditEndForLogger"), "SUCCESS");
  EXPECT_EQ(Run("GetEditStateForLogger").records, std::vector<std::string>{"1=0"});
  EXPECT_TRUE(Steps().empty());
  // The marker belongs to an edit that ended with a saved tree, and none was sent here.
  EXPECT_FALSE(fs::exists(FileUtil::GetInstance()->GetEditEndCheckPath()));
}

TEST_F(SettingsCommandsTest, ReadCommandsWithoutUsableSettings) {
  fs::remove(Live());
  // Reading the missing live file asks nothing of anyone; the reply is a bare failure.
  test::ExpectBareReply(Run("SettingEditStartForLogger"), "FAILURE");
  EXPECT_EQ(Run("GetEditStateForLogger").records, std::vector<std::string>{"1=0"});
  test::ExpectErrorReply(Run("SendConfig"), "500", "Read SystemSetting.xml failed.");
  // Now neither a loaded tree nor a file is left, so StartConfig finds no logger attributes. The
  // logging state comes from the services and is still answered.
  SystemSettingXmlManager::ResetForTest();
  test::ExpectErrorReply(Run("StartConfig"), "500", "Logger attribute error.");
  EXPECT_EQ(Run("GetLoggerStateForLogger").records, std::vector<std::string>{"1=1"});
}

TEST_F(SettingsCommandsTest, SendConfigAnswersTheSameForBothNames) {
  const std::string first = RunText("SendConfig");
  EXPECT_EQ(CommandReply::Parse(first).status, "SUCCESS");
  EXPECT_NE(first.find("<loggerIp>10.0.0.1</loggerIp>"), std::string::npos) << first;
  // Whole texts can be compared because both requests carry the same id, 7.
  EXPECT_EQ(RunText("SendConfigReadForLogger"), first);
  // "UpdateLogger" gives no reply document of its own.
  test::ExpectErrorReply(Run("UpdateLogger"), "400", "");
}

TEST_F(SettingsCommandsTest, BadTreesAreRefusedWithNothingSaved) {
  // A tree whose file would be too large to read back: each ">" is written as "&gt;".
  const std::string oversized =
      WithTree(Tree("Europe/Berlin", std::string(SettingsApply::MaxTreeBytes() / 4 + 16, '>')));
  // A missing `requestData` and one without a `logger` element give different messages for
  // FinishConfig and ReceiveConfig. An oversized tree is refused with 403 by ReceiveConfig but
  // with 400 by the other two.
  struct Case {
    std::string name;
    std::string command;
    std::string requestData;
    std::string code;
    std::string message;
  } cases[] = {
      {"finish without data", "FinishConfig", "", "400", "request null."},
      {"receive without data", "ReceiveConfig", "", "400",
       "Receive SystemSetting.xml load failed. logger tag not found."},
      {"end without logger", "SettingEditEndForLogger",
       "<requestData><p x=\"1\">a</p></requestData>", "400",
       "Load SystemSetting.xml failed. logger tag not found."},
      {"finish without logger", "FinishConfig", "<requestData/>", "400",
       "Load SystemSetting.xml failed. logger tag not found."},
      {"receive without logger", "ReceiveConfig", "<requestData><general/></requestData>", "400",
       "Load SystemSetting.xml failed. logger tag not found."},
      {"end oversized", "SettingEditEndForLogger", oversized, "400",
       "Load SystemSetting.xml failed."},
      {"finish oversized", "FinishConfig", oversized, "400", "Load SystemSetting.xml failed."},
      {"receive oversized", "ReceiveConfig", oversized, "403", "Load SystemSetting.xml failed."},
  };
  const std::string before = Read(Live());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit is open in every case, yet FinishConfig answers 400 here and not the 403 it gives
    // for a good tree. It therefore checks the data before it looks at the editing flag.
    services_.editing_ = true;
    test::ExpectErrorReply(Run(c.command, c.requestData), c.code, c.message);
    // Neither the live file nor a backup may be touched: a refusal has to come before the first
    // step of saving.
    EXPECT_EQ(Read(Live()), before);
    EXPECT_FALSE(fs::exists(Backup()));
    EXPECT_TRUE(Steps().empty());
    EXPECT_TRUE(Zones().empty());
    // A failed apply leaves the edit open.
    EXPECT_TRUE(services_.editing_);
  }
  EXPECT_FALSE(fs::exists(FileUtil::GetInstance()->GetEditEndCheckPath()));
}

TEST_F(SettingsCommandsTest, EditEndNotesTheRestoreFlagBeforeItParsesTheTree) {
  // A quarter of the limit plus 16 characters, at four bytes each once escaped, is at least 61
  // bytes above the limit even when the division rounds down. The request itself stays at about a
  // quarter of that size.
  const std::string oversized =
      WithTree(Tree("Europe/Berlin", std::string(SettingsApply::MaxTreeBytes() / 4 + 16, '>')));
  // Both values give the same error reply; the flag shows up in the log alone.
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored);
    services_.force_ = restored;
    ScopedLogCapture log;
    test::ExpectErrorReply(Run("SettingEditEndForLogger", oversized), "400",
                           "Load SystemSetting.xml failed.");
    std::vector<std::string> lines;
    for (const auto& line : log->Lines()) {
      if (line.tag == "SettingEditEndRqCmd") {
        lines.push_back(std::to_string(line.level) + " " + line.message);
      }
    }
    // Comparing the complete list fixes the order as well: the flag's line comes before the load
    // error, and no further line with this tag may appear. Each entry is the level as a number, a
    // blank and the message.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         std::to_string(kLogLevelV) +
                             " IsForceCloudCooperationState:" + (restored ? "1" : "0"),
                         std::to_string(kLogLevelE) + " Load SystemSetting.xml fail."}));
  }
}

TEST_F(SettingsCommandsTest, EditEndWithATreeSavesStopsLoggingAndLeavesTheMarkers) {
  // Read before the command runs, because the backup must equal the former live file byte for
  // byte.
  const std::string old = Read(Live());
  services_.editing_ = true;
  test::ExpectBareReply(Run("SettingEditEndForLogger",
                            WithTree(Tree("Europe/Berlin", "10.0.0.9", "<x>a/b &lt;q&gt; \"</x>"))),
                        "SUCCESS");
  EXPECT_EQ(Read(Backup()), old);
  const std::string live = Read(Live());
  EXPECT_NE(live.find("<loggerIp>10.0.0.9</loggerIp>"), std::string::npos) << live;
  // The quote was sent as a plain character and is stored as `&quot;`, so the file is written anew
  // from the parsed tree and is not a copy of the request text.
  EXPECT_NE(live.find("a/b &lt;q&gt; &quot;"), std::string::npos) << live;
  // The manager must hold the new tree as well, not just the file.
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetTimezone(), "Europe/Berlin");
  EXPECT_EQ(Zones(), std::vector<std::string>{"Europe/Berlin"});
  // Cloud off and no restore: no cloud steps, and logging stays stopped.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"StopLogging", "StopProhibitedWatchdog"}));
  EXPECT_FALSE(services_.editing_);
  EXPECT_TRUE(fs::exists(FileUtil::GetInstance()->GetEditEndCheckPath()));
  EXPECT_FALSE(fs::exists(FileUtil::GetInstance()->GetCloudCooperationStatePath()));

  // The same zone again: the tool is not run.
  test::ExpectBareReply(
      Run("SettingEditEndForLogger", WithTree(Tree("Europe/Berlin", "10.0.0.10"))), "SUCCESS");
  // Still one entry, the one from the first run: the zone is compared with the current one before
  // the tool is started.
  EXPECT_EQ(Zones(), std::vector<std::string>{"Europe/Berlin"});
}

TEST_F(SettingsCommandsTest, EditEndClearsTheOutputControlHistoryOnlyAfterSelfConsumptionOff) {
  struct Case {
    std::string block;
    bool cleared;
  } cases[] = {
      {"<selfConsumptionControl enabled=\"0\"/>", true},
      {"<selfConsumptionControl enabled=\"1\"/>", false},
      {"<selfConsumptionControl enabled=\"2\"/>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    // The block stands in both the live tree and the tree that is sent, so the setting is the same
    // before and after the apply. Only the value 0 clears the history; 1, 2 and a missing block do
    // not.
    WriteLive(Tree("Asia/Tokyo", "10.0.0.1", c.block));
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    // Opened after the reload, so the lines searched come from the edit end.
    ScopedLogCapture log;
    test::ExpectBareReply(
        Run("SettingEditEndForLogger", WithTree(Tree("Asia/Tokyo", "10.0.0.2", c.block))),
        "SUCCESS");
    EXPECT_EQ(log->Contains(kLogLevelD, "SettingEditEndRqCmd", "Del OCtl His."), c.cleared);
  }
}

TEST_F(SettingsCommandsTest, AfterARestoreEveryEditEndRunsTheCloudSteps) {
  // The tree still has cloud cooperation off; this flag alone brings in the cloud notification and
  // the state file. No edit was opened either, and the command succeeds without one.
  services_.force_ = true;
  test::ExpectBareReply(Run("SettingEditEndForLogger", WithTree(Tree("Asia/Tokyo", "10.0.0.3"))),
                        "SUCCESS");
  EXPECT_EQ(Steps(),
            (std::vector<std::string>{"StopLogging", "NotifyCloudSync", "StopProhibitedWatchdog"}));
  EXPECT_TRUE(fs::exists(FileUtil::GetInstance()->GetCloudCooperationStatePath()));
  // The tree names the zone that is already set, so the tool is not started.
  EXPECT_TRUE(Zones().empty());
}

// Sends an empty logger id and no plant id, to show what stamping takes over from the settings in
// force.
TEST_F(SettingsCommandsTest, FinishConfigStampsSavesAndStartsLogging) {
  test::ExpectBareReply(
      Run("FinishConfig", WithTree(Tree("Europe/Berlin", "10.0.0.4", "", "loggerId=\"\""))),
      "SUCCESS");
  const std::string live = Read(Live());
  EXPECT_NE(live.find("<loggerIp>10.0.0.4</loggerIp>"), std::string::npos) << live;
  // Stamped: the empty logger id comes from the old file, the timestamp is new.
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetLoggerId(), "L-1");
  // The new timestamp depends on the clock, so the test checks that the old one is gone instead of
  // naming a value.
  EXPECT_EQ(live.find("timestamp=\"20240101000000\""), std::string::npos) << live;
  // Unlike an edit end, this command starts logging again after the change, and it leaves no
  // edit-end marker.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"StopLogging", "StartLogging"}));
  EXPECT_EQ(Zones(), std::vector<std::string>{"Europe/Berlin"});
  EXPECT_FALSE(fs::exists(FileUtil::GetInstance()->GetEditEndCheckPath()));
}

TEST_F(SettingsCommandsTest, ReceiveConfigRunsTheScriptOnlyBeforeTheLoggerIsConnected) {
  // Connected before (state 4): neither the script nor the cloud steps.
  WriteLive(Replace(Tree("Asia/Tokyo", "10.0.0.1"),
                    "<cloudCooperation>0</cloudCooperation><serverUrl></serverUrl>",
                    "<cloudCooperation>1</cloudCooperation>"
                    "<serverUrl>mqtt://127.0.0.1:1/velk</serverUrl>"));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  // Guards the setup: had the replacement above found no match, the state would not be 4 and the
  // first half would prove nothing.
  ASSERT_EQ(SystemSettingXmlManager::GetInstance()->GetCommunicationState(), 4);
  test::ExpectBareReply(Run("ReceiveConfig", WithTree(Tree("Asia/Tokyo", "10.0.0.5"))), "SUCCESS");
  EXPECT_EQ(Steps(), (std::vector<std::string>{"StopLogging", "StartLogging"}));

  // An open edit does not stop ReceiveConfig; it is closed by the successful apply.
  services_.editing_ = true;
  // State 2 before (cloud off): the post-cloud-cooperation script and the version report.
  test::ExpectBareReply(Run("ReceiveConfig", WithTree(Tree("Asia/Tokyo", "10.0.0.5"))), "SUCCESS");
  // The first two entries belong to the first call. That call saved a tree with cloud cooperation
  // off, so the second one starts from state 2 and adds the script, the logging stop and start,
  // and the notification.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"StopLogging", "StartLogging",
                                               "RunPostCloudCooperationScript", "StopLogging",
                                               "StartLogging", "NotifyCloudSync"}));
  EXPECT_FALSE(services_.editing_);
  // The tree is saved as it came: no stamping.
  EXPECT_NE(Read(Live()).find("timestamp=\"20240101000000\""), std::string::npos);
}

TEST_F(SettingsCommandsTest, AFailedSaveLeavesTheSettingsTheZoneAndLoggingAsTheyWere) {
  // The live path turns into a directory: the write of the new file cannot take its place.
  fs::remove(Live());
  fs::create_directories(Live());
  // A file inside keeps the directory from being empty, so it cannot simply be removed or
  // replaced.
  std::ofstream(Live() + "/keep") << "x";
  struct Case {
    std::string command;
    std::string code;
    std::vector<std::string> steps;
    std::vector<std::string> zones;
  } cases[] = {
      {"FinishConfig", "500", {"StopLogging", "StartLogging"}, {"Europe/Berlin", "Asia/Tokyo"}},
      {"ReceiveConfig", "500", {}, {}},
      {"SettingEditEndForLogger", "500", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    runner_->Clear();
    // The runner is cleared for each case but the services are not. This count marks where the
    // steps of the current case begin.
    const std::size_t earlier = Steps().size();
    test::ExpectErrorReply(Run(c.command, WithTree(Tree("Europe/Berlin", "10.0.0.6"))), c.code,
                           "Save SystemSetting.xml failed.");
    const std::vector<std::string> steps = Steps();
    EXPECT_EQ(std::vector<std::string>(steps.begin() + earlier, steps.end()), c.steps);
    EXPECT_EQ(Zones(), c.zones);
    EXPECT_TRUE(fs::is_directory(Live()));
    // The manager must still answer with the old zone, so a tree that could not be saved is not
    // kept in memory.
    EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetTimezone(), "Asia/Tokyo");
  }
}

TEST_F(SettingsCommandsTest, AppliesRunOneAtATime) {
  // Must be set before the threads start. With one stop for each of the four commands, a serial
  // run takes at least 120 ms.
  services_.stop_wait_ms_ = 30;
  std::vector<std::thread> threads;
  const char* commands[] = {"ReceiveConfig", "FinishConfig", "SettingEditEndForLogger",
                            "ReceiveConfig"};
  std::atomic<int> successes{0};
  for (const char* command : commands) {
    threads.emplace_back([this, command, &successes] {
      // Each thread has its own executor, so whatever keeps the applies apart must be shared
      // beyond the executor object.
      ReceiveRequestCommandExecutor executor;
      const CommandReply reply = CommandReply::Parse(
          executor.Execute(Request(command, WithTree(Tree("Asia/Tokyo", "10.0.0.7")))));
      // The threads just count, and the checks follow after the join, when the result is final.
      if (reply.status == "SUCCESS") ++successes;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(successes.load(), 4);
  // A value of 1 means that logging was stopped at least once and that no two commands were in
  // that step together.
  EXPECT_EQ(services_.max_inside_.load(), 1);
}

}  // namespace
}  // namespace velk
