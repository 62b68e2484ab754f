// LoggerManager's services one by one, inside the test process: function mode and device
// group, start-kind check, start-state file, main-loop rules for the power signals, self-restart
// and the post-cloud-cooperation script.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/LoggerManager.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "ctif_sim.h"
#include "logs/ErrorRateLog.h"
#include "logs/LoggerAnalogLog.h"
#include "logs/OutputScheduleLog.h"
#include "logs/RawDataLog.h"
#include "polling/DiDoController.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/ContactInputStatusDatabase.h"
#include "support/FileEnvironment.h"
#include "support/SelfConsumptionPlant.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Log checks in these tests compare the tag and the whole message, so a changed log text in the
// manager fails them even when its behaviour stays the same.
const char kTag[] = "LMgr";
const char kBootState[] = "/var/tmp/logger_reboot";
const char kUpdateFailed[] = "/var/tmp/update_failed";
const char kSettingsFile[] = "/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml";

// One root for the whole suite: the manager is a singleton that opens its logs once.
class RootEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test of the suite, not before each one. Whatever a test leaves in
  // the singletons (loaded settings, function mode, power state) is therefore still there for the
  // next test unless a fixture or the test itself sets it again.
  void SetUp() override {
    root_ = new test::TempRoot();
    FileUtil::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    SystemSettingXmlManager::ResetForTest();
    // As at the start of the daemon: settings loads reach the manager through its listeners.
    LoggerManager::GetInstance()->InstallServices();
  }
  // The log files get their last drain, then the root goes.
  void TearDown() override {
    // Measurement stops while the logs are still open, because StopLogging writes log lines
    // itself, even when there is nothing to stop. The root is deleted last since the log files lie
    // under it.
    LoggerManager::GetInstance()->StopLogging();
    ErrorRateLog::Close();
    RawDataLog::Close();
    OutputScheduleLog::Close();
    LoggerAnalogLog::Close();
    LoggerLog::Close();
    delete root_;
    root_ = nullptr;
  }
  // Owned here, and non-null just between SetUp and TearDown of the environment.
  static test::TempRoot* root_;
};
test::TempRoot* RootEnvironment::root_ = nullptr;
// The variable exists for its initializer, which registers the environment during static
// initialization, before any test runs.
const auto* const kEnvironment = test::AddFileEnvironment(__FILE__, new RootEnvironment);

// Dereferences without a check, so it may be called from fixtures and test bodies but not from
// static initializers, such as the parameter lists of the suites, which are built before the root
// exists.
test::TempRoot& Root() { return *RootEnvironment::root_; }

// A settings file of `generalBody`; a self-consumption block in it gets what the control needs
// to run (its required tags and a PCS).
std::string SettingsWithGeneral(const std::string& generalBody) {
  // The body is pasted in as raw XML without escaping, so callers pass complete elements. An empty
  // body gives a file with no control function, which the tests below expect to load as mode 0.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<logger timestamp=\"20260101000000\" serial=\"\" version=\"\" appversion=\"\" "
         "loggerId=\"\" plantId=\"\" planeName=\"Test\">\n" +
         test::SelfConsumptionPlantXml(
             "\n<cloudCooperation>0</cloudCooperation><useMqtt>1</useMqtt>\n" + generalBody +
             "\n") +
         "\n<channelList maxDeviceId=\"0\"/>\n</logger>\n";
}

// Base of the tests here. The manager and the root are shared by the whole suite, so this fixture
// clears the two start-state files and the reported errors. It does not reset the mode, the
// settings or measurement; a test that depends on those loads its own settings file first.
class LoggerManagerTest : public ::testing::Test {
 protected:
  LoggerManager* manager() { return LoggerManager::GetInstance(); }
  void SetUp() override {
    // Removing a file that is not there is no error for fs::remove, so this also works when the
    // previous test left nothing.
    fs::remove(Root() / kBootState);
    fs::remove(Root() / kUpdateFailed);
    SystemErrorManager::GetInstance()->ResetForTest();
  }
};

// The name belongs to the whole value and is not put together bit by bit: 3 (1|2) and 12 (4|8) are
// combinations with a name of their own, while 5 (1|4), the single bit 64 and all bits set give
// NONE.
TEST_F(LoggerManagerTest, FuncModeNames) {
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {0, "NONE"},    {1, "SCD"},  {2, "SCA"},  {3, "SC"},   {4, "OC"},    {8, "OFS"},
      {12, "OC_OFS"}, {16, "FCR"}, {32, "BMC"}, {5, "NONE"}, {64, "NONE"}, {0xFFFFFFFFu, "NONE"}};
  for (const auto& [mode, name] : cases) {
    EXPECT_EQ(LoggerManager::FuncModeToString(mode), name) << mode;
  }
}

TEST_F(LoggerManagerTest, CtifLibraryCheckNeedsTheCurrentContactFunction) {
  ScopedLogCapture capture;
  EXPECT_TRUE(manager()->CheckCtifLibrary());
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "CheckCtifLibrary check lib ok."));
#ifdef VELK_CTIF_NOCURRENT_PATH
  // A library that loads but lacks the function has its own error line, different from that of a
  // file that cannot be loaded. The case is built just when the build supplies the path of such a
  // library.
  EXPECT_FALSE(manager()->CheckCtifLibrary(VELK_CTIF_NOCURRENT_PATH));
  EXPECT_TRUE(
      capture->Contains(kLogLevelE, kTag, "CheckCtifLibrary ctif_get_current_contact func none."));
#endif
  EXPECT_FALSE(manager()->CheckCtifLibrary("/nonexistent/libctif.so"));
  EXPECT_TRUE(capture->Contains(kLogLevelE, kTag, "CheckCtifLibrary Error load ctif lib"));
}

TEST_F(LoggerManagerTest, FunctionModeFollowsPrecedenceOfTheLoadedSettings) {
  struct Case {
    std::string general;
    int mode;
    std::string group;
    std::string plantIdAfter;
  };
  // Each row gives the settings, the mode, the device group and the output-control plant id left
  // in memory. Battery mode wins over the other two in the first row and keeps the id P-1.
  // Self-consumption wins over output control but empties the id. Fluctuation suppression and
  // output control do not exclude each other: 8 and 4 add up to 12, with a group of its own.
  const std::vector<Case> cases = {
      {"<batteryMode enabled=\"1\"/><selfConsumptionControl enabled=\"1\"/>"
       "<outputControlPlantId>P-1</outputControlPlantId>",
       32, "106,0", "P-1"},
      {"<selfConsumptionControl enabled=\"2\"/><outputControlPlantId>P-1</outputControlPlantId>", 2,
       "102,0", ""},
      {"<selfConsumptionControl enabled=\"1\"/>", 1, "102,0", ""},
      {"<outputFluctuationSuppression enabled=\"1\"><ocBehavior>1</ocBehavior>"
       "</outputFluctuationSuppression>",
       8, "103,0", ""},
      {"<outputFluctuationSuppression enabled=\"1\"><ocBehavior>1</ocBehavior>"
       "</outputFluctuationSuppression><outputControlPlantId>P-2</outputControlPlantId>",
       12, "104,0", "P-2"},
      {"<outputControlPlantId>P-3</outputControlPlantId>", 4, "101,0", "P-3"},
      // A self-consumption block that is switched off leaves output control in charge.
      {"<selfConsumptionControl enabled=\"0\"/><outputControlPlantId>P-4</outputControlPlantId>", 4,
       "101,0", "P-4"},
      {"<frequencyContainmentReserve enabled=\"1\"/>", 16, "105,0", ""},
      {"", 0, "100,0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    Root().WriteFile(kSettingsFile, SettingsWithGeneral(c.general));
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    // The load notifies the controls too, and a control that cannot run here drops its bit;
    // the choice itself is made again from the loaded records.
    manager()->UpdateFuncMode();
    EXPECT_EQ(manager()->GetFuncMode(), c.mode);
    EXPECT_EQ(manager()->GetDevGroup(), c.group);
    EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetOutputControlPlantId(), c.plantIdAfter);
  }
}

TEST_F(LoggerManagerTest, SettingsLoadNotifiesTheControlsInOrder) {
  // InstallServices in the environment's SetUp made the manager the installed DaemonServices; the
  // test first makes sure no earlier test has left another one in place.
  EXPECT_EQ(&DaemonServices::Get(), manager());
  Root().WriteFile(kSettingsFile,
                   SettingsWithGeneral("<outputControlPlantId>OC-9</outputControlPlantId>"
                                       "<selfConsumptionControl enabled=\"1\"/>"));
  ScopedLogCapture capture;
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());

  // Self-consumption takes precedence (the mode line says so), and the loaded record no longer
  // names an output-control plant (the file still does).
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetOutputControlPlantId(), "");
  // Gives the position of the first captured line with exactly this tag and text, or -1 when there
  // is none. Positions stand for the order in which the controls were told.
  auto indexOf = [&capture](const std::string& tag, const std::string& message) {
    const auto lines = capture->Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].tag == tag && lines[i].message == message) return static_cast<int>(i);
    }
    return -1;
  };
  const int mode = indexOf("LMgr", "update func mode:SCD");
  const int selfConsumption = indexOf(SelfConsumptionControl::kLogTag, "UdSCSetting");
  const int output = indexOf("OCMgr", "UpdateOutputControlSetting");
  const int suppression = indexOf("OFSCtrl", "UdSetting");
  // The first position needs its own check: with a missing mode line it would be -1, and the
  // comparisons below would still pass. A later line that is missing fails by itself, as -1 is not
  // greater than the position before it.
  ASSERT_GE(mode, 0);
  EXPECT_GT(selfConsumption, mode);
  EXPECT_GT(output, selfConsumption);
  EXPECT_GT(suppression, output);
}

TEST_F(LoggerManagerTest, ContactControllerHandedOutOutlivesItsStop) {
  manager()->StartDiDoCtrl();
  // The manager hands out a shared_ptr, so its stop gives up just its own reference and a holder
  // on another thread can finish its work. From the stop on the getter returns null, which callers
  // have to expect.
  std::shared_ptr<DiDoController> held = manager()->GetDiDoController();
  ASSERT_NE(held, nullptr);
  manager()->StopDiDoCtrl();
  EXPECT_EQ(manager()->GetDiDoController(), nullptr);
  // Still a live object for its holder (the sanitizer build sees any use after free).
  held->Stop();
  held->UdInCt();
}

TEST_F(LoggerManagerTest, DisableFuncModeClearsBitsAndDeviceGroup) {
  Root().WriteFile(kSettingsFile, SettingsWithGeneral("<selfConsumptionControl enabled=\"1\"/>"));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  ASSERT_EQ(manager()->GetFuncMode(), 1);
  ScopedLogCapture log;
  // The argument is a mask of bits to clear, not a mode to compare with: 3 covers both
  // self-consumption bits, so mode 1 becomes 0. The log line names the mask first (SC), then the
  // change (SCD->NONE).
  manager()->DisableFuncMode(3);
  EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "Disable func mode:SC SCD->NONE"));
  EXPECT_EQ(manager()->GetFuncMode(), 0);
  EXPECT_EQ(manager()->GetDevGroup(), "100,0");

  Root().WriteFile(kSettingsFile,
                   SettingsWithGeneral("<outputFluctuationSuppression enabled=\"1\"><ocBehavior>1"
                                       "</ocBehavior></outputFluctuationSuppression>"
                                       "<outputControlPlantId>P-2</outputControlPlantId>"));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  manager()->UpdateFuncMode();
  ASSERT_EQ(manager()->GetFuncMode(), 12);
  // Clearing one bit of a combination leaves the other function running: 12 without 4 is 8, and
  // the device group follows from 104 to 103.
  manager()->DisableFuncMode(4);
  EXPECT_EQ(manager()->GetFuncMode(), 8);
  EXPECT_EQ(manager()->GetDevGroup(), "103,0");
}

// The mode and group are written by loads and controls and read by many threads.
TEST_F(LoggerManagerTest, ModeAndGroupReadWhileChangedOnOtherThreads) {
  Root().WriteFile(kSettingsFile,
                   SettingsWithGeneral("<outputControlPlantId>P</outputControlPlantId>"));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  // Captured by reference by the reader thread, so the join below has to come before this goes out
  // of scope.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::string group = manager()->GetDevGroup();
      // The writer moves between mode 4 and mode 0, so these two groups are the valid readings; a
      // string read halfway through a change would match neither. A failed ASSERT leaves just this
      // lambda, and the main thread still finishes its loop and joins.
      ASSERT_TRUE(group == "101,0" || group == "100,0") << group;
    }
  });
  for (int i = 0; i < 200; ++i) {
    manager()->UpdateFuncMode();
    manager()->DisableFuncMode(4);
  }
  stop = true;
  reader.join();
}

// One start of the daemon as the files left by the previous run describe it. For the two file
// fields nullopt means that the file does not exist, while an empty string means an existing file
// without content; the two take different paths through the check.
struct StartKindCase {
  std::string name;
  std::optional<std::string> bootState;
  std::optional<std::string> updateFailed;
  std::string expectedLine;  // "" for none
  bool abnormal;
  bool updateFailedRemains;
};

// Found by googletest through argument lookup, so a failing case is reported by its name instead
// of a dump of the struct's bytes.
void PrintTo(const StartKindCase& c, std::ostream* os) { *os << c.name; }

// The inherited SetUp deletes both files before each case, which is what makes nullopt really mean
// a missing file.
class StartKindTest : public LoggerManagerTest,
                      public ::testing::WithParamInterface<StartKindCase> {};

TEST_P(StartKindTest, ClassifiesTheStart) {
  const StartKindCase& c = GetParam();
  if (c.bootState) Root().WriteFile(kBootState, *c.bootState);
  if (c.updateFailed) Root().WriteFile(kUpdateFailed, *c.updateFailed);
  ScopedLogCapture log;
  manager()->CheckStartKind();
  if (!c.expectedLine.empty()) {
    EXPECT_TRUE(log->ContainsText(c.expectedLine)) << c.expectedLine;
  }
  EXPECT_EQ(SystemErrorManager::GetInstance()->IsReported("AbnormalRestart"), c.abnormal);
  // The boot-state file is used up whatever it held. A run that ends without writing it again
  // therefore looks like the "Missing" case at the next start and is reported as an abnormal
  // restart.
  EXPECT_FALSE(fs::exists(Root() / kBootState));
  EXPECT_EQ(fs::exists(Root() / kUpdateFailed), c.updateFailedRemains);
}

// An update needs both lines, the word and an id; "update" alone is treated like unknown text.
// With unknown text the update-failure file decides: "FAIL-1" plus a reason explains the restart,
// so no error is reported and the file is removed, while a file holding just a line feed is
// invalid, counts as abnormal and stays. The last argument names the cases; googletest accepts
// only letters, digits and underscores there, and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartKindTest,
    ::testing::Values(
        StartKindCase{"NormalWithLineFeed", "normalReboot\n", std::nullopt, "Normal st.", false,
                      false},
        StartKindCase{"NormalWithoutLineFeed", "normalReboot", std::nullopt, "Normal st.", false,
                      false},
        StartKindCase{"Missing", std::nullopt, std::nullopt, "", true, false},
        StartKindCase{"AfterUpdate", "update\nUPD-1\n", std::nullopt, "Detect rstart after ud.",
                      false, false},
        StartKindCase{"UpdateWithoutId", "update\n", std::nullopt, "Fatal: ud_fail file not exist.",
                      true, false},
        // Two lines that are not the updater's form: the previous run did not end in order.
        StartKindCase{"UnknownTwoLines", "something\nelse\n", std::nullopt,
                      "Fatal: ud_fail file not exist.", true, false},
        StartKindCase{"Empty", "", std::nullopt, "Fatal: ud_fail file not exist.", true, false},
        StartKindCase{"UpdateFailed", "garbage\n", std::string("FAIL-1\nno space\n"),
                      "Detect logger ud fail.", false, false},
        StartKindCase{"UpdateFailedEmpty", "garbage\n", std::string("\n"),
                      "Fatal: Invalid format fail_status", true, true}),
    [](const ::testing::TestParamInfo<StartKindCase>& info) { return info.param.name; });

TEST_F(LoggerManagerTest, WriteStartStateWritesOnlyAMissingOrEmptyFile) {
  manager()->WriteStartState();
  EXPECT_EQ(Root().ReadFile(kBootState), "normalReboot\n");

  Root().WriteFile(kBootState, "");
  manager()->WriteStartState();
  EXPECT_EQ(Root().ReadFile(kBootState), "normalReboot\n");

  // Content already in the file has to survive the end of the run: CheckStartKind recognizes a
  // restart after an update by these two lines, and overwriting them would turn it into a normal
  // start.
  Root().WriteFile(kBootState, "update\nUPD-2\n");
  ScopedLogCapture log;
  manager()->WriteStartState();
  EXPECT_EQ(Root().ReadFile(kBootState), "update\nUPD-2\n");
  EXPECT_TRUE(
      log->Contains(kLogLevelV, kTag, "[/var/tmp/logger_reboot] not write normalReboot\n."));
}

// The loop rules for the power flags, pass by pass.
class PowerSignalTest : public LoggerManagerTest {
 protected:
  // The manager keeps its power state from test to test, and a test may end in the power-off
  // state, as the one with the early recovery does. The tests call the signal handlers as plain
  // functions; no signal is raised, and the work runs in RunMainLoopPass, so each test decides
  // which events fall into one pass.
  void SetUp() override {
    LoggerManagerTest::SetUp();
    // Leave no flag of an earlier test standing.
    manager()->RunMainLoopPass();
    if (manager()->IsPowerOffState()) {
      LoggerManager::OnSignalPowerRecovery(SIGUSR2);
      manager()->RunMainLoopPass();
    }
    ASSERT_FALSE(manager()->IsPowerOffState());
  }
  // Counts whole messages, so "PowerOffStateWork" does not also count the line "PowerOffStateWork
  // end". The const_cast is there because the capture is passed as const while its lines are read
  // through its arrow operator.
  size_t Count(const ScopedLogCapture& log, const std::string& message) const {
    size_t n = 0;
    for (const auto& line : const_cast<ScopedLogCapture&>(log)->Lines()) {
      n += (line.tag == kTag && line.message == message) ? 1 : 0;
    }
    return n;
  }
};

TEST_F(PowerSignalTest, OutageThenRecoveryRunBothWorks) {
  ScopedLogCapture log;
  LoggerManager::OnSignalPowerOutage(SIGPWR);
  manager()->RunMainLoopPass();
  EXPECT_TRUE(manager()->IsPowerOffState());
  // Database writes are off for as long as the outage lasts; the recovery has to turn them on
  // again, or nothing would be stored afterwards.
  EXPECT_FALSE(FileUtil::GetInstance()->IsDbWriteEnable());
  EXPECT_EQ(Count(log, "NotifyOutage"), 1u);
  EXPECT_EQ(Count(log, "PowerOffStateWork end"), 1u);

  LoggerManager::OnSignalPowerRecovery(SIGUSR2);
  manager()->RunMainLoopPass();
  EXPECT_FALSE(manager()->IsPowerOffState());
  EXPECT_TRUE(FileUtil::GetInstance()->IsDbWriteEnable());
  EXPECT_TRUE(FileUtil::GetInstance()->IsLogWriteEnable());
  EXPECT_EQ(Count(log, "NotifyOutageRecovery"), 1u);
  EXPECT_EQ(Count(log, "PowerOnStateWork end"), 1u);
}

// Sent one after the other, the two may be delivered in either order: when both are pending at
// once the kernel delivers the lower-numbered SIGUSR2 first.
TEST_F(PowerSignalTest, OutageAndRecoveryInOnePassCancelInEitherOrder) {
  for (bool recoveryFirst : {false, true}) {
    ScopedLogCapture log;
    if (recoveryFirst) LoggerManager::OnSignalPowerRecovery(SIGUSR2);
    LoggerManager::OnSignalPowerOutage(SIGPWR);
    if (!recoveryFirst) LoggerManager::OnSignalPowerRecovery(SIGUSR2);
    manager()->RunMainLoopPass();
    // The second pass would show work that the first had merely put off instead of cancelled.
    manager()->RunMainLoopPass();
    EXPECT_FALSE(manager()->IsPowerOffState()) << recoveryFirst;
    EXPECT_EQ(Count(log, "PowerOffStateWork"), 0u) << recoveryFirst;
    EXPECT_EQ(Count(log, "PowerOnStateWork"), 0u) << recoveryFirst;
  }
}

TEST_F(PowerSignalTest, RecoveryWithoutOutageWaitsAndALaterOutageClearsIt) {
  ScopedLogCapture log;
  LoggerManager::OnSignalPowerRecovery(SIGUSR2);
  manager()->RunMainLoopPass();
  EXPECT_EQ(Count(log, "PowerOnStateWork"), 0u);
  // Unlike in the test above, a pass has already seen the recovery before the outage comes, so the
  // two do not cancel. The outage discards the old recovery; if that stayed pending, it could end
  // the power-off state although power had not returned.
  LoggerManager::OnSignalPowerOutage(SIGPWR);
  manager()->RunMainLoopPass();
  EXPECT_TRUE(manager()->IsPowerOffState());
  EXPECT_EQ(Count(log, "PowerOnStateWork"), 0u);
}

TEST_F(PowerSignalTest, OutageDuringPowerOffIsDroppedSoRecoveryRunsPowerOnWork) {
  ScopedLogCapture log;
  LoggerManager::OnSignalPowerOutage(SIGPWR);
  manager()->RunMainLoopPass();
  ASSERT_TRUE(manager()->IsPowerOffState());
  // This repeated outage must not stay pending: together with the recovery that follows it would
  // look like a pair that cancels, and the power-on work would never run.
  LoggerManager::OnSignalPowerOutage(SIGPWR);
  manager()->RunMainLoopPass();
  LoggerManager::OnSignalPowerRecovery(SIGUSR2);
  manager()->RunMainLoopPass();
  EXPECT_FALSE(manager()->IsPowerOffState());
  EXPECT_EQ(Count(log, "PowerOffStateWork"), 1u);
  EXPECT_EQ(Count(log, "PowerOnStateWork end"), 1u);

  // Also when the repeated outage and the recovery come within one pass, delivered in either
  // order.
  for (bool recoveryFirst : {false, true}) {
    LoggerManager::OnSignalPowerOutage(SIGPWR);
    manager()->RunMainLoopPass();
    ASSERT_TRUE(manager()->IsPowerOffState());
    if (recoveryFirst) LoggerManager::OnSignalPowerRecovery(SIGUSR2);
    LoggerManager::OnSignalPowerOutage(SIGPWR);
    if (!recoveryFirst) LoggerManager::OnSignalPowerRecovery(SIGUSR2);
    manager()->RunMainLoopPass();
    EXPECT_FALSE(manager()->IsPowerOffState()) << recoveryFirst;
  }
  // One from the first part and one from each of the two rounds of the loop, since a single
  // capture spans the whole test.
  EXPECT_EQ(Count(log, "PowerOnStateWork end"), 3u);
}

TEST_F(PowerSignalTest, PowerOnWorkRestartsMeasurementOnlyWhenItRanBefore) {
  Root().WriteFile(kSettingsFile, SettingsWithGeneral(""));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  // Brings measurement to a known state, whatever earlier tests did. The first block then shows
  // that a recovery does not start measurement that was not running before the outage.
  manager()->StopLogging();
  {
    ScopedLogCapture log;
    LoggerManager::OnSignalPowerOutage(SIGPWR);
    manager()->RunMainLoopPass();
    LoggerManager::OnSignalPowerRecovery(SIGUSR2);
    manager()->RunMainLoopPass();
    EXPECT_EQ(Count(log, "PowerOnStateWork end"), 1u);
    EXPECT_FALSE(log->ContainsText("StartLogging. Summ interval ["));
  }
  manager()->StartLogging();
  {
    // Opened after StartLogging, so the start line found below comes from the power-on work and
    // not from the call above.
    ScopedLogCapture log;
    LoggerManager::OnSignalPowerOutage(SIGPWR);
    manager()->RunMainLoopPass();
    LoggerManager::OnSignalPowerRecovery(SIGUSR2);
    manager()->RunMainLoopPass();
    EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "StartLogging. Summ interval [5]"));
  }
  manager()->StopLogging();
}

TEST_F(LoggerManagerTest, StopLoggingTwiceOnlyLogsTheSecondTime) {
  Root().WriteFile(kSettingsFile, SettingsWithGeneral(""));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  manager()->StartLogging();
  EXPECT_TRUE(manager()->IsLoggingStarted());
  manager()->StopLogging();
  // Capturing begins after the first stop, so the line found belongs to the second call.
  ScopedLogCapture log;
  manager()->StopLogging();
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "already StopLogging"));
  EXPECT_FALSE(manager()->IsLoggingStarted());
}

TEST_F(LoggerManagerTest, StartAndStopLoggingFromManyThreadsStayConsistent) {
  Root().WriteFile(kSettingsFile, SettingsWithGeneral(""));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        // Threads 0 and 2 begin with a start, 1 and 3 with a stop, and each alternates from there,
        // so 40 starts and 40 stops overlap. The order in which they take effect is open, which is
        // why one more stop follows the join before the state is checked.
        if ((i + t) % 2 == 0) {
          manager()->StartLogging();
        } else {
          manager()->StopLogging();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  manager()->StopLogging();
  EXPECT_FALSE(manager()->IsLoggingStarted());
}

// The restart signals this process only, with the fixed command text in its log line.
TEST_F(LoggerManagerTest, RestartSelfSignalsOnlyItsOwnProcess) {
  // Records commands instead of running them. That it is empty at the end proves that the killall
  // text in the log line is just text and no such command was started.
  auto recorder = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped(recorder);
  // The handler has to be in place before RestartSelf, as the default action of SIGTERM would end
  // the test process. The previous handler is put back afterwards.
  auto old = ::signal(SIGTERM, LoggerManager::OnSignalStop);
  ScopedLogCapture log;
  manager()->RestartSelf();
  LoggerManager::LogPendingSignals();
  ::signal(SIGTERM, old);
  EXPECT_TRUE(log->Contains(kLogLevelI, kTag, "Cmd[killall -SIGTERM velkd] rt [0]"));
  EXPECT_TRUE(log->Contains(kLogLevelI, kTag, "logger kill request"));
  EXPECT_FALSE(LoggerManager::IsRunning());
  EXPECT_TRUE(recorder->Calls().empty());
}

TEST_F(LoggerManagerTest, PostCloudCooperationScriptRunsByArgvUpToThreeTimes) {
  auto recorder = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped(recorder);
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // The space and the semicolon would split the path or start a second command if it went through
  // a shell. As argv it has to arrive as one unchanged element.
  const std::string script = "/usr/local/scripts/after cloud.sh; touch /tmp/x";
  ASSERT_TRUE(settings->SetValue("PostCloudCooperationScriptPath", script));

  // With exit code 1 on each try the script is started three times and then given up; with exit
  // code 0 below, the first try is the last.
  recorder->SetResult("", 1);
  manager()->RunPostCloudCooperationScript();
  auto calls = recorder->Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call.argv, std::vector<std::string>{script});

  recorder->Clear();
  recorder->SetResult("", 0);
  ScopedLogCapture log;
  manager()->RunPostCloudCooperationScript();
  EXPECT_EQ(recorder->Calls().size(), 1u);
  EXPECT_TRUE(
      log->Contains(kLogLevelI, kTag, "Post cloud cooperation script [" + script + "] rt[0]"));
  // The settings manager is shared by the suite, so the test path must not stay behind.
  settings->SetValue("PostCloudCooperationScriptPath", "/usr/local/tovscripts/device_linkage.sh");
}

TEST_F(LoggerManagerTest, SettingsCommandServicesReachTheManager) {
  DaemonServices& services = DaemonServices::Get();
  ASSERT_EQ(&services, static_cast<DaemonServices*>(manager()));

  // The restore flag: set once, never cleared.
  services.SetSystemSettingRestored();
  EXPECT_TRUE(services.IsForceCloudCooperationState());
  EXPECT_TRUE(manager()->IsForceCloudCooperationState());

  auto recorder = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped(recorder);
  const std::string script = "/usr/local/scripts/post.sh";
  ASSERT_TRUE(
      LoggerSettingXmlManager::GetInstance()->SetValue("PostCloudCooperationScriptPath", script));
  services.RunPostCloudCooperationScript();
  // A single call, since the recorder's result counts as success here and no retry follows.
  ASSERT_EQ(recorder->Calls().size(), 1u);
  EXPECT_EQ(recorder->Calls()[0].argv, std::vector<std::string>{script});

  // Without a server link the version report has nothing to send.
  EXPECT_TRUE(services.NotifyCloudSync("", "", ""));

  // The stop file is written just while the manager's watchdog runs: before StartWdog the request
  // logs an error and creates nothing, after it the same call creates the file. The test deletes
  // the file at both ends so that neither an old nor a new one affects another check.
  const std::string stopFile = FileUtil::GetInstance()->GetWatchdogStopPath();
  fs::remove(stopFile);
  {
    ScopedLogCapture log;
    services.StopProhibitedWatchdog();
    EXPECT_TRUE(log->Contains(kLogLevelE, kTag, "watchdog StopProhibitedWatchdog failed"));
    EXPECT_FALSE(fs::exists(stopFile));
  }
  manager()->StartWdog();
  services.StopProhibitedWatchdog();
  EXPECT_TRUE(fs::exists(stopFile));
  manager()->StopWdog();
  fs::remove(stopFile);
  LoggerSettingXmlManager::GetInstance()->SetValue("PostCloudCooperationScriptPath",
                                                   "/usr/local/tovscripts/device_linkage.sh");
}

TEST_F(LoggerManagerTest, EditingFlagLogsItsChange) {
  ScopedLogCapture log;
  manager()->SetEditing(true);
  // Reading the flag writes a log line too, which is checked below along with the two changes.
  EXPECT_TRUE(manager()->GetEditing());
  manager()->SetEditing(false);
  EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "SetEditing 0->1"));
  EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "GetEditing 1"));
  EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "SetEditing 1->0"));
}

TEST_F(LoggerManagerTest, ClockIsValidFromTheDefaultTimeOn) {
  ScopedClock clock(std::make_shared<ManualClock>());
  // The cast holds because the line above has just installed a ManualClock. The raw pointer is
  // good for as long as that clock stays installed.
  auto* manual = static_cast<ManualClock*>(Clock::Get().get());
  manual->SetWallSeconds(1577836800 - 1);  // 2019-12-31 23:59:59 UTC
  EXPECT_FALSE(manager()->IsClockValid());
  manual->SetWallSeconds(1577836800);  // 2020-01-01 00:00:00 UTC
  EXPECT_TRUE(manager()->IsClockValid());
}

// At the start of measurement the stored contact states follow the contact library: contacts 1
// to 4 only, a contact with no stored time counts as open, and a library error syncs nothing.
TEST_F(LoggerManagerTest, ContactInputTimerStartSyncsStoredStatesWithTheLibrary) {
  ContactInputStatusDatabase* database = ContactInputStatusDatabase::GetInstance();
  ScopedClock clock(std::make_shared<ManualClock>());
  auto* manual = static_cast<ManualClock*>(Clock::Get().get());
  // A timer left running by an earlier test would make the start below something other than a
  // fresh start, and the stored states are synced at that start.
  manager()->StopContactInputTimer();
  database->ClearAllData();
  manual->SetWallSeconds(1767225600);  // 2026-01-01 00:00:00 UTC
  const TimeStamp earlier;
  database->UpdateInfo(1, earlier, true);   // stored closed, library open -> opened
  database->UpdateInfo(3, earlier, true);   // stored closed, library closed -> unchanged
  database->UpdateInfo(4, earlier, false);  // stored open, library open -> unchanged
  database->UpdateInfo(5, earlier, true);   // not one of the four: ignored
  // Contact 2 has no stored time (open), library closed -> closed; bit 4 (contact 5) is set.
  ctif_sim_set_current_contact(0x2u | 0x4u | 0x10u);
  // One hour later, so that times written by the sync can be told from the stored ones.
  manual->SetWallSeconds(1767225600 + 3600);
  const std::string now = TimeStamp().ToString();
  const std::string before = earlier.ToString();
  {
    ScopedLogCapture log;
    manager()->StartContactInputTimer();
    // Bit n-1 stands for contact n: 0x2, 0x4 and 0x10 are contacts 2, 3 and 5, and 2 + 4 + 16 =
    // 22.
    EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "ctif library value:22"));
    // A contact counts as closed when its on time is later than its off time. Contact 1 has
    // 1767225600 > 0, so state 1, while the library says 0: it gets an off time of now. Contact 2
    // has 0 > 0, which is false, so state 0 against 1 from the library: it gets an on time of now.
    EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "CI1 on:1767225600 > off:0 state:1 ctif:0"));
    EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "CI2 on:0 > off:0 state:0 ctif:1"));
    EXPECT_FALSE(log->ContainsText("CI5"));
    EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "start ContactInputTimer."));
  }
  manager()->StopContactInputTimer();
  database->UpdateStatusData();
  const auto rows = database->GetStatusData();
  ASSERT_GE(rows.size(), 5u);
  // Pairs of on and off time for contacts 1 to 5. Contact 1 keeps its on time when the off time is
  // added; 3 and 4 already agree with the library. Contact 5 keeps its stored time although its
  // bit is set, since the sync stops at contact 4.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {before, now}, {now, ""}, {before, ""}, {"", before}, {before, ""}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rows[i]->on_time_, expected[i].first);
    EXPECT_EQ(rows[i]->off_time_, expected[i].second);
  }

  // A failing library call syncs nothing, and the timer still starts.
  ctif_sim_force_result("ctif_get_current_contact", -1);
  {
    ScopedLogCapture log;
    manager()->StartContactInputTimer();
    EXPECT_TRUE(log->Contains(kLogLevelE, kTag, "ctif library error"));
    EXPECT_FALSE(log->ContainsText("CI1 on:"));
    EXPECT_TRUE(log->Contains(kLogLevelV, kTag, "start ContactInputTimer."));
  }
  manager()->StopContactInputTimer();
  // The simulated library keeps its forced result and contact value for the whole process, so both
  // are set back, and the stored states are cleared for later tests.
  ctif_sim_force_result("ctif_get_current_contact", 0);
  ctif_sim_set_current_contact(0);
  database->ClearAllData();
}

}  // namespace
}  // namespace velk
