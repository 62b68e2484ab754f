/*
 * Sends the logger's operating commands through the command executor and checks both the reply and
 * the effect each one has. Nothing is really run or restarted: a recording process runner takes
 * the program calls, and recording daemon services take the calls to start, stop or reboot. A
 * command's result therefore shows in up to three places, the parsed reply, the recorded calls and
 * the captured log. Program results and log captures have to be set up before the command runs,
 * since it reads or writes them while executing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/SystemCommands.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataGeneral.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;

using test::RecordingDaemonServices;

// Each test gets new recorders, so the expected call lists start out empty.
class SystemCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services are installed as a pointer to a member of the fixture, so TearDown has to take
    // it out again before the fixture is destroyed.
    DaemonServices::Install(&services_);
    SystemSettingXmlManager::ResetForTest();
  }
  void TearDown() override {
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
  }

  // The id "21" is fixed here, and the tests expect it back in the reply.
  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters = {}) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("21", command, parameters)));
  }

  // Builds a new general section on each call, so the fields not set here have their defaults and
  // nothing carries over from the case before.
  void SetCloud(bool on) {
    auto general = std::make_shared<XmlDataGeneral>();
    general->cloud_cooperation_ = on;
    general->server_url_ = "mqtt://127.0.0.1:1/velk";
    SystemSettingXmlManager::GetInstance()->SetGeneral(general);
  }

  test::TempRoot root_;
  RecordingDaemonServices services_;
  // Has to stand before scoped_runner_, which is initialised from it. The test keeps its own share
  // in order to set results and read the calls.
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped_runner_{runner_};
};

// The number in the log and in the message is the wait status, which holds the exit code in its
// upper byte: exit code 1 gives 256 and 2 gives 512. A script that could not be started has no
// exit code, and its -1 is passed on unchanged.
TEST_F(SystemCommandsTest, ScriptsAnswerByTheirWaitStatus) {
  struct Case {
    const char* command;
    const char* script;
    const char* logLine;
    int exitCode;
    const char* message;
  };
  // For exit code 0 the message stays empty and is not compared, since a success has no detail.
  const std::vector<Case> cases = {
      {"NetworkReset", SystemCommandPrograms::kInitialResetPath, "initial_reset.sh rt [256]", 1,
       "execute command error. [256]"},
      {"NetworkReset", SystemCommandPrograms::kInitialResetPath, "initial_reset.sh rt [0]", 0, ""},
      {"UpdateApkForLogger", SystemCommandPrograms::kPackageNewestPath, "pack_newest rt [512]", 2,
       "execute command error. [512]"},
      {"UpdateApkForLogger", SystemCommandPrograms::kPackageNewestPath, "pack_newest rt [0]", 0,
       ""},
      // A script that cannot be started at all.
      {"NetworkReset", SystemCommandPrograms::kInitialResetPath, "initial_reset.sh rt [-1]", -1,
       "execute command error. [-1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.exitCode));
    // Calls recorded for the previous case would break the count of one below.
    runner_->Clear();
    // The result is set for bash, the program that is started, and not for the script, which is
    // merely its argument.
    runner_->SetResult(SystemCommandPrograms::kBashPath, c.exitCode);
    // A new capture for each case, opened before the command runs, so a line logged by an earlier
    // case cannot satisfy this one.
    ScopedLogCapture capture;
    const CommandReply reply = Run(c.command);
    EXPECT_EQ(reply.id, "21");
    EXPECT_TRUE(capture->ContainsText(c.logLine));
    if (c.exitCode == 0) {
      EXPECT_EQ(reply.status, "SUCCESS");
      EXPECT_FALSE(reply.has_detail);
    } else {
      EXPECT_EQ(reply.status, "FAILURE");
      EXPECT_EQ(reply.code, "500");
      EXPECT_EQ(reply.message, c.message);
    }
    const auto calls = runner_->Calls();
    // Asserted because the first call is read next.
    ASSERT_EQ(calls.size(), 1u);
    // The script is run by argv with bash; the script path lies under the root prefix.
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{SystemCommandPrograms::kBashPath, root_ / c.script}));
  }
}

// The second stop reaches the services just like the first: the command does not check whether
// logging is already stopped.
TEST_F(SystemCommandsTest, LoggingStartAndStopAlwaysSucceed) {
  EXPECT_EQ(Run("LoggingStopForLogger").status, "SUCCESS");
  EXPECT_EQ(Run("LoggingStopForLogger").status, "SUCCESS");
  EXPECT_EQ(Run("LoggingStartForLogger").status, "SUCCESS");
  EXPECT_EQ(services_.Calls(),
            (std::vector<std::string>{"StopLogging", "StopLogging", "StartLogging"}));
  EXPECT_TRUE(runner_->Calls().empty());
}

TEST_F(SystemCommandsTest, RestartWaitsThenStartsTheRebootSequenceAndSignalsTheWatchdogScript) {
  // An exit code of 1 becomes the status 256 expected in the log. The command has to carry on to
  // SUCCESS in spite of it.
  runner_->SetResult(SystemCommandPrograms::kKillallPath, 1);
  ScopedLogCapture capture;
  // The steady clock is not moved by changes to the system time, so the measured wait is real.
  const auto start = std::chrono::steady_clock::now();
  const CommandReply reply = Run("Restart");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Just a lower limit, because a busy machine may take longer. This test takes at least kWaitMs
  // to run.
  EXPECT_GE(elapsed, std::chrono::milliseconds(RestartRequestCommand::kWaitMs));
  // SUCCESS whatever the status; the failure is logged with it.
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_detail);
  EXPECT_EQ(services_.Calls(), (std::vector<std::string>{"StartRebootSequence"}));
  const auto calls = runner_->Calls();
  // The signal is the one program started; the reboot itself goes through the services.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{SystemCommandPrograms::kKillallPath,
                                                     "-SIGUSR1", "WdtCheck.py"}));
  EXPECT_TRUE(capture->Contains(kLogLevelI, "RstartRqCmd", "Cmd rt [256]"));
  EXPECT_TRUE(capture->ContainsText("rt [256]"));
  // The status is expected twice, as information and as an error. For the error line the level and
  // the tag are compared, not its text.
  bool errorLogged = false;
  for (const auto& line : capture->Lines()) {
    if (line.level == kLogLevelE && line.tag == "RstartRqCmd") errorLogged = true;
  }
  EXPECT_TRUE(errorLogged);
}

// The restart is handed to the services, and no program is started for it.
TEST_F(SystemCommandsTest, StopVelkoLoggerAsksTheTopToRestart) {
  const CommandReply reply = Run("StopVelkoLogger");
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(services_.Calls(), (std::vector<std::string>{"RestartSelf"}));
  EXPECT_TRUE(runner_->Calls().empty());
}

// The cloud setting is checked before the level: with both wrong, the answer names the cloud. A
// missing parameter counts as an empty level. The blank at the end of each message is part of the
// comparison.
TEST_F(SystemCommandsTest, AlertMailFailures) {
  struct Case {
    const char* label;
    bool cloud;
    std::vector<std::string> parameters;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"cloud off",
       false,
       {"1"},
       "400",
       "Send SendLoggerAlertMail to server failed. IsNeedCloudAccess is false. "},
      {"cloud off before the level",
       false,
       {},
       "400",
       "Send SendLoggerAlertMail to server failed. IsNeedCloudAccess is false. "},
      {"empty level",
       true,
       {},
       "400",
       "Send SendLoggerAlertMail to server failed. parameter:error_level is empty. "},
      // The server link of this build does not deliver the message.
      {"not delivered", true, {"1"}, "500", "Send SendLoggerAlertMail to server failed. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetCloud(c.cloud);
    const CommandReply reply = Run("AlertMailSendForLogger", c.parameters);
    EXPECT_EQ(reply.id, "21");
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.message, c.message);
  }
}

// The request fails here, and the failure line in the log lists its fields, which makes them
// visible to the test. The reply is not looked at.
TEST_F(SystemCommandsTest, AlertMailContactFieldsOnlyForLevelThree) {
  SetCloud(true);
  for (const char* level : {"1", "3"}) {
    SCOPED_TRACE(level);
    ScopedLogCapture capture;
    Run("AlertMailSendForLogger", {level});
    // Level 3 expects "[contact_number:0][contact_nametest contact", level 1 expects
    // "[contact_number:][contact_name". The empty number is what shows that the contact was left
    // out, and no colon follows contact_name in the logged text.
    const bool contact = std::string(level) == "3";
    EXPECT_TRUE(capture->ContainsText(
        std::string("SendLoggerAlertMail request failed. [error_level:") + level +
        "][error_code:0000][error_desc:Test transmission][error_pcs_name:test pcs]"
        "[error_device_name:test device][contact_number:" +
        (contact ? "0" : "") + "][contact_name" + (contact ? "test contact" : "")));
  }
}

}  // namespace
}  // namespace velk
