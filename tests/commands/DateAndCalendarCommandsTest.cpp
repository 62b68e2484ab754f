// The date setting and calendar update commands through the executor: what reaches the date
// script, the reply of each refusal, and when the calendar fetch is queued.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "commands/DateAndCalendarCommands.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/SystemCommands.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/Request.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/ScopedTimeZone.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;

// Each request gets a fresh executor, so nothing held in one carries over to the next call.
CommandReply Post(const std::string& command, const std::vector<std::string>& parameters) {
  ReceiveRequestCommandExecutor executor;
  return CommandReply::Parse(executor.Execute(CommandRequestText("41", command, parameters)));
}

class SetDateCommandTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
  // Japan time, 9 hours ahead of UTC all year.
  test::ScopedTimeZone zone_{"JST-9"};
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  // Members are built in declaration order, so this must stay below `runner_`, which it takes as
  // its argument.
  ScopedProcessRunner scoped_runner_{runner_};
};

TEST_F(SetDateCommandTest, TheScriptGetsTheLocalTimeOfTheFourteenDigits) {
  struct Case {
    const char* value;
    const char* local;
  };
  // The digits are read as UTC and the script gets them nine hours later: 03:04:05 becomes
  // 12:04:05, and 15:00 on 29 February becomes midnight on 1 March. In "12x2024010203040599" the
  // leading "12" is too short to count, and the final "99" is dropped after fourteen digits.
  const Case cases[] = {
      {"x20240102030405y", "2024-01-02 12:04:05"},
      {"20241231200000", "2025-01-01 05:00:00"},       // the local day is the next year's
      {"12x2024010203040599", "2024-01-02 12:04:05"},  // the first run of fourteen, digits after
      {"20240229150000';reboot;'", "2024-03-01 00:00:00"},  // nothing but the time reaches it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The runner is shared by all cases, so it is emptied for the check below to find exactly one
    // call.
    runner_->Clear();
    ScopedLogCapture log;
    const CommandReply reply = Post("SetDateForLogger", {c.value});
    test::ExpectBareReply(reply, "SUCCESS");
    const auto calls = runner_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The time is one argument although it holds a space. The script path here carries the test
    // root, while the logged command shows it without the root and with the time in quotes.
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{SystemCommandPrograms::kBashPath,
                                        root_ / SystemCommandPrograms::kSetDatePath, c.local}));
    EXPECT_TRUE(log->Contains(
        kLogLevelD, SetDateRequestCommand::kLogTag,
        std::string("[0][/bin/bash /usr/local/tovntp/set_date.sh '") + c.local + "']"));
  }
}

TEST_F(SetDateCommandTest, AFailingScriptAnswersItsRawStatus) {
  // The reply shows the raw wait status, which keeps the exit code in the second byte: 1 becomes 1
  // << 8 = 256. A result of -1 is no exit code and passes through as it is.
  runner_->SetResult(SystemCommandPrograms::kBashPath, 1);
  test::ExpectErrorReply(Post("SetDateForLogger", {"20240102030405"}), "500",
                         "Date change processing failure [256]");
  runner_->SetResult(SystemCommandPrograms::kBashPath, -1);  // could not be started
  test::ExpectErrorReply(Post("SetDateForLogger", {"20240102030405"}), "500",
                         "Date change processing failure [-1]");
}

TEST_F(SetDateCommandTest, NoDateAndTimeIsAFormatErrorAndRunsNothing) {
  // Separators break the run of digits and "2024010203040" has only thirteen. The other all-digit
  // values have fourteen but name no accepted time: month 13, hour 25, 30 February, minute 60, and
  // the years 0 and 224.
  const char* const values[] = {
      "2024-01-02",     "2024010203040",  "2024-01-02 03:04:05", "20241301000000", "20240101250000",
      "20240230000000", "20240101006000", "00000101000000",      "02240102030405", "abc"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    test::ExpectErrorReply(Post("SetDateForLogger", {value}), "400",
                           std::string("Fromat error. date string [") + value + "]");
  }
  ScopedLogCapture log;
  test::ExpectErrorReply(Post("SetDateForLogger", {}), "400",
                         "Fromat error. date string is empty.");
  EXPECT_TRUE(log->Contains(kLogLevelW, SetDateRequestCommand::kLogTag,
                            "Fromat error. date string is empty."));
  // The runner is not cleared in this test, so this covers each refused value and the request
  // without parameters.
  EXPECT_TRUE(runner_->Calls().empty());
}

// The function mode of the daemon's top, and the requests it would queue.
class CalendarServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return mode_; }
  // Counts the request and releases it at once, so no calendar fetch runs and the tests see just
  // the number queued.
  void EnqueueRequest(Request* request) override {
    ++queued_;
    request->release();
  }
  int mode_ = FunctionMode::kScd;
  int queued_ = 0;
};

class CalendarUpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    SystemSettingXmlManager::ResetForTest();
  }
  void TearDown() override {
    // `services_` dies with the fixture, so the installed pointer must be withdrawn first.
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
  }

  // Only cloudCooperation changes between on and off; identifiers and server address stay the
  // same, so a difference in queueing comes from that switch.
  static void ServerLink(bool on) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        test::Tree(std::string("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general>"
                               "<serverUrl>mqtt://127.0.0.1:1/velk</serverUrl><cloudCooperation>") +
                   (on ? "1" : "0") + "</cloudCooperation></general></logger>")));
  }

  test::TempRoot root_;
  CalendarServices services_;
};

TEST_F(CalendarUpdateCommandTest, AcceptedThresholdQueuesTheFetchOnlyWithTheServerLink) {
  ServerLink(true);
  for (int mode : {FunctionMode::kScd, FunctionMode::kSca}) {
    services_.mode_ = mode;
    test::ExpectBareReply(Post("CalendarUpdateCommand", {"20.5,1"}), "SUCCESS");
  }
  EXPECT_EQ(services_.queued_, 2);
  // With the link off the threshold is still accepted and answered with SUCCESS, but the count
  // stays at the 2 from the two modes above.
  ServerLink(false);
  test::ExpectBareReply(Post("CalendarUpdateCommand", {"-100,0"}), "SUCCESS");
  EXPECT_EQ(services_.queued_, 2);
}

TEST_F(CalendarUpdateCommandTest, RefusalsAreBareFailures) {
  ServerLink(true);
  struct Case {
    int mode;
    const char* parameter;
    const char* log;
  };
  // The parameter must split into exactly two fields before its values are looked at. "20.5,1,"
  // has three and stops there, while "20," has two, with an empty unit, and so reaches the range
  // message. An empty, non-numeric or nan threshold gets that same range message.
  const Case cases[] = {
      {FunctionMode::kOc, "20.5,1", "Not SelfConsumption"},
      {FunctionMode::kNone, "20.5,1", "Not SelfConsumption"},
      {FunctionMode::kScd, "20", "Request Data Error"},
      {FunctionMode::kScd, "1,1,1", "Request Data Error"},
      {FunctionMode::kScd, "", "Request Data Error"},
      {FunctionMode::kScd, "20.5,1,", "Request Data Error"},  // a third, empty field
      {FunctionMode::kScd, "20,", "Request Data Error out of range threshold:[20] unit:[]"},
      {FunctionMode::kScd, "2500,1", "Request Data Error out of range threshold:[2500] unit:[1]"},
      {FunctionMode::kScd, "20,2", "Request Data Error out of range threshold:[20] unit:[2]"},
      {FunctionMode::kSca, ",1", "Request Data Error out of range threshold:[] unit:[1]"},
      {FunctionMode::kSca, "x,1", "Request Data Error out of range threshold:[x] unit:[1]"},
      {FunctionMode::kSca, "nan,0", "Request Data Error out of range threshold:[nan] unit:[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    services_.mode_ = c.mode;
    ScopedLogCapture log;
    // The reply carries no reason, so the log line is what tells the refusals apart.
    test::ExpectBareReply(Post("CalendarUpdateCommand", {c.parameter}), "FAILURE");
    EXPECT_TRUE(log->Contains(kLogLevelV, CalendarUpdateCommand::kLogTag, c.log));
  }
  // The server link is on throughout, so it is the refusals that kept the queue empty.
  EXPECT_EQ(services_.queued_, 0);
}

}  // namespace
}  // namespace velk
