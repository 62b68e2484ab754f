// The date setting and calendar update commands of the real velkd, posted with curl to its local
// HTTP port on a copy of the sample plant in Japan time: what the fake date script gets, the
// replies of bad dates and thresholds, and the calendar fetch reaching the cloud responder
// through the broker once self-consumption control runs with the server link on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "core/ProcessRunner.h"
#include "support/MqttPeers.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/ScopedTimeZone.h"
#include "support/SelfConsumptionPlant.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using test::CommandReply;
using test::ReadText;
using test::WriteText;

const milliseconds kStartTimeout{20000};
const milliseconds kStepTimeout{30000};
const char kSettingsDir[] = "/usr/local/etc/kestahome/SettingsXML";

class DateCalendarCommandSystemTest : public test::SampleDaemonTest {
 protected:
  DateCalendarCommandSystemTest() : SampleDaemonTest("datecal") {}

  void SetUp() override {
    SampleDaemonTest::SetUp();
    // bash itself and a date script that records its argument and exits with the code in a file.
    std::filesystem::create_directories(Path("/bin"));
    std::filesystem::create_symlink("/bin/bash", Path("/bin/bash"));
    WriteText(Path("/usr/local/tovntp/set_date.sh"),
              "printf '%s\\n' \"$*\" >> \"" + Path("/set_date.calls") + "\"\nexit $(cat \"" +
                  Path("/set_date.exit") + "\" 2>/dev/null || echo 0)\n");
  }

  void TearDown() override {
    if (daemon_) daemon_->Terminate(kDaemonStopTimeout);
    daemon_.reset();
    responder_.Stop();
    broker_.Stop();
    SampleDaemonTest::TearDown();
  }

  // velkd on the sample, with digital self-consumption control when `selfConsumption` and then
  // with the server link on (broker and responder answering the calendar with `calendar`).
  void Start(bool selfConsumption, const std::string& calendar = "") {
    std::string text = ReadText(test::SystemSettingPath(root_));
    if (selfConsumption) {
      ASSERT_NE(test::MosquittoPath(), nullptr) << "mosquitto is not installed";
      ASSERT_TRUE(broker_.Start(root_));
      const std::string url = broker_.Url("velk/cloud");
      const std::string answer = Path("/calendar.xml");
      WriteText(answer, calendar);
      ASSERT_TRUE(responder_.Start(url, Path("/cloud"),
                                   {"CalendarGetCommand=data:" + answer, "*=SUCCESS"}));
      text =
          test::ReplaceAll(text, "<serverUrl></serverUrl>", "<serverUrl>" + url + "</serverUrl>");
      text = test::ReplaceAll(
          text, "</general>",
          test::WithSelfConsumptionTags("<selfConsumptionControl enabled=\"1\"/>") + "</general>");
      // The calendar's lines are verbose ones.
      const std::string loggerSetting = Path(std::string(kSettingsDir) + "/LoggerSetting.xml");
      WriteText(loggerSetting, test::ReplaceAll(ReadText(loggerSetting), "<LogLevel>1</LogLevel>",
                                                "<LogLevel>0</LogLevel>"));
      const std::string conf = Path(std::string(kSettingsDir) + "/mqttif.conf");
      WriteText(conf, "replyTimeoutMs=10000\nconnectTimeoutMs=3000\n");
      ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
    } else {
      text = test::ReplaceAll(text, "<cloudCooperation>1</cloudCooperation>",
                              "<cloudCooperation>0</cloudCooperation>");
    }
    WriteText(test::SystemSettingPath(root_), text);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_TRUE(daemon_->WaitFor("] LMgr StartServer", kStartTimeout)) << daemon_->Output();
  }

  CommandReply Post(const std::string& command, const std::string& parameter) {
    const std::string body = Path("/curl.request");
    WriteText(body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"62\">"
              "<command>" +
                  command + "</command><requestData><p x=\"1\">" + parameter +
                  "</p></requestData></commandRequest>\n");
    ProcessRunner::Options options;
    options.capture_output = true;
    return CommandReply::Parse(
        ForkExecProcessRunner()
            .Run({"/usr/bin/curl", "-s", "--max-time", "40", "--data-binary", "@" + body,
                  "http://127.0.0.1:" + std::to_string(port_) + "/"},
                 options)
            .output);
  }

  std::string ScriptCalls() const { return ReadText(Path("/set_date.calls")); }

  // The daemon and the fake script see Japan time.
  test::ScopedTimeZone zone_{"JST-9"};
  test::Broker broker_;
  test::Responder responder_;
};

TEST_F(DateCalendarCommandSystemTest, SetDateHandsTheScriptTheLocalTime) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  test::ExpectBareReply(Post("SetDateForLogger", "x20240102030405y"), "SUCCESS");
  EXPECT_EQ(ScriptCalls(), "2024-01-02 12:04:05\n");

  WriteText(Path("/set_date.exit"), "1\n");
  test::ExpectErrorReply(Post("SetDateForLogger", "20240102030405"), "500",
                         "Date change processing failure [256]");
  EXPECT_EQ(ScriptCalls(), "2024-01-02 12:04:05\n2024-01-02 12:04:05\n");

  // None of these reaches the script.
  test::ExpectErrorReply(Post("SetDateForLogger", "2024-01-02"), "400",
                         "Fromat error. date string [2024-01-02]");
  test::ExpectErrorReply(Post("SetDateForLogger", ""), "400",
                         "Fromat error. date string is empty.");
  test::ExpectErrorReply(Post("SetDateForLogger", "20241301000000"), "400",
                         "Fromat error. date string [20241301000000]");
  test::ExpectErrorReply(Post("SetDateForLogger", "20240101250000'; touch /x; '"), "400",
                         "Fromat error. date string [20240101250000'; touch /x; ']");
  EXPECT_EQ(ScriptCalls(), "2024-01-02 12:04:05\n2024-01-02 12:04:05\n");
  EXPECT_TRUE(daemon_->WaitFor(
      "SetDatRqCmd [256][/bin/bash /usr/local/tovntp/set_date.sh '2024-01-02 12:04:05']",
      kStepTimeout))
      << daemon_->Output();
}

TEST_F(DateCalendarCommandSystemTest, CalendarUpdateOutsideSelfConsumptionFails) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  test::ExpectBareReply(Post("CalendarUpdateCommand", "20.5,1"), "FAILURE");
}

TEST_F(DateCalendarCommandSystemTest, CalendarUpdateQueuesTheFetchInSelfConsumption) {
  // The answer names another day than today: the fetch stores nothing and says so.
  ASSERT_NO_FATAL_FAILURE(Start(true, "<p x=\"1\">19990101</p>"));
  ASSERT_TRUE(daemon_->WaitFor("update func mode:SCD", kStepTimeout)) << daemon_->Output();
  for (const char* bad : {"2500,1", "20", "20,2", "1,1,1", "20.5,1,"}) {
    SCOPED_TRACE(bad);
    test::ExpectBareReply(Post("CalendarUpdateCommand", bad), "FAILURE");
  }
  const size_t before = daemon_->Count("SCCtl CalendarReq put");
  const size_t fetched = test::CapturedPaths(Path("/cloud"), "CalendarGetCommand").size();
  test::ExpectBareReply(Post("CalendarUpdateCommand", "20.5,1"), "SUCCESS");
  EXPECT_TRUE(daemon_->WaitFor("SCCtl CalendarReq put", kStepTimeout, before + 1))
      << daemon_->Output();
  // The queued fetch reaches the server; its answer names another day, so the store is kept.
  EXPECT_TRUE(daemon_->WaitFor("SCCtl responseDate format err. : date[19990101]", kStepTimeout))
      << daemon_->Output();
  EXPECT_GT(test::CapturedPaths(Path("/cloud"), "CalendarGetCommand").size(), fetched);
}

}  // namespace
}  // namespace velk
