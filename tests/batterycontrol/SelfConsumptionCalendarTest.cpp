// The calendar thresholds against a real mosquitto and the cloud responder: what the answer
// stores, which row is applied, and what bad answers leave behind.

#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/StatusCodeManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/CalendarThresholdDatabase.h"
#include "support/CloseLogs.h"
#include "support/MqttPeers.h"
#include "support/SelfConsumptionPlant.h"
#include "support/SqliteProbe.h"
#include "support/TempRoot.h"
#include "support/WallClock.h"

namespace velk {
namespace {

// The tests run at 2024-05-31 16:30 UTC, 01:30 of 1 June in Japan: the Japan day is not the
// UTC day, and the following days cross a month.
const char kNow[] = "2024-05-31 16:30:00";

// The Japan day `days` after today, "%Y%m%d".
std::string Day(int days) {
  // Worked through: 16:30 UTC plus nine hours is 01:30 on 1 June, so Day(0) is 20240601 and
  // Day(-1) is 20240531. Without the nine hours, Day(0) would still read 20240531 and would not
  // match the day the control takes as today.
  auto day = test::At(kNow);
  day->Add(Poco::Timespan::HOURS, 9);
  day->Add(Poco::Timespan::DAYS, days);
  return day->Format(TimeStamp::kDatePattern);
}

// Counts what would be queued on the request channel and drops it.
class QueueCounter : public DaemonServices {
 public:
  // The request is never carried out here, so its reference has to be given back on the spot; the
  // count is all a test can look at afterwards.
  void EnqueueRequest(Request* request) override {
    ++queued_;
    request->release();
  }
  int queued_ = 0;
};

// The control, the settings and the threshold store are process-wide singletons, so SetUp brings
// them to a known state and TearDown must undo what a test loaded. Each test starts in digital
// mode with threshold 20 in unit 1.
class SelfConsumptionCalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Google Test still calls TearDown after a skip, so everything there has to cope with a broker
    // and responder that were never started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    DaemonServices::Install(&services_);
    // The data home (and with it the store's file) is worked out again for this test's root.
    FileUtil::GetInstance()->ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
    StatusCodeManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
    // The broker comes first because its URL goes into url_, and Load writes url_ into the
    // settings.
    ASSERT_TRUE(broker_.Start(root_.path()));
    url_ = broker_.Url("velk/calendar");
    test::WriteMqttConf(root_, "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    Load(true);
  }
  // The responder is a client of the broker and stops before it. The control then reads the
  // emptied settings, so the next test does not inherit this plant, and services_ is uninstalled
  // while the member still exists.
  void TearDown() override {
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
    control()->UdSCSetting();
    FileUtil::GetInstance()->ResetForTest();
    DaemonServices::Install(nullptr);
    test::CloseAllLogs();
  }

  static SelfConsumptionControl* control() { return SelfConsumptionControl::GetInstance(); }

  // Digital control at 20 kW, with or without the server link.
  void Load(bool link) {
    const std::string pcs = test::SelfConsumptionPcsList();
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(
        "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url_ +
        "</serverUrl><cloudCooperation>" + (link ? "1" : "0") + "</cloudCooperation>" +
        test::WithSelfConsumptionTags("<selfConsumptionControl enabled=\"1\"/>") +
        "</general><deviceList>" + pcs + "</deviceList></logger>")));
    // New settings reach the control only through this call; loading the XML alone leaves the old
    // mode and threshold in force.
    control()->UdSCSetting();
    ASSERT_TRUE(control()->IsDigitalMode());
  }

  // One fetch answered with the elements given.
  void Fetch(const std::string& elements) {
    // The answer file and the responder must be in place before FetchCalendar sends. Callers check
    // the result as soon as this returns, and those that fetch in a loop stop the responder
    // between passes.
    const std::string file = root_.WriteFile("/answer.xml", elements);
    ASSERT_TRUE(
        responder_.Start(url_, root_.path() + "/cloud", {"CalendarGetCommand=data:" + file}));
    control()->FetchCalendar();
  }

  // The position carries the meaning: x=1 is the date the answer is for, x=2 is today's
  // "threshold,unit", and x=n is the day n-2 days later, so P(4, "28,1") belongs to Day(2). The
  // text goes in unescaped.
  static std::string P(int x, const std::string& text) {
    return "<p x=\"" + std::to_string(x) + "\">" + text + "</p>";
  }

  // Reads the database file directly, so the check does not rest on the store's own reading code.
  // %g prints 30.0 as 30, and year-month-day text sorts in date order across the month end too.
  std::vector<std::string> Rows() {
    return test::SqliteProbe::Column(
        CalendarThresholdDatabase::GetInstance()->GetFilePath(),
        "SELECT date || ',' || printf('%g', threshold) || ',' || unit FROM calendar_threshold "
        "ORDER BY date");
  }

  static void Seed(const std::string& date, double threshold, int unit) {
    auto row = std::make_shared<CalendarThreshold>();
    row->date_ = date;
    row->threshold_ = threshold;
    row->unit_ = unit;
    ASSERT_TRUE(CalendarThresholdDatabase::GetInstance()->InsertCalendarThresholdBulkData({row}));
  }

  // Declared first and so destroyed last: the broker, responder and clock are gone before the
  // directory is.
  test::TempRoot root_;
  test::WallClock clock_{kNow};
  QueueCounter services_;
  test::Broker broker_;
  test::Responder responder_;
  std::string url_;
};

TEST_F(SelfConsumptionCalendarTest, TodayAndTheFollowingDaysAreStoredAndTodayApplied) {
  Seed(Day(-11), 10, 1);
  // A rate other than 0 makes the restart visible: going from 20 to 30 must drop the output rate
  // from 50 to 0.
  control()->SetOutputRate(50.0f);
  ScopedLogCapture log;
  Fetch(P(1, Day(0)) + P(2, "30,1") + P(3, "25,0") + P(4, "28,1"));
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{Day(0) + ",30,1", Day(1) + ",25,0", Day(2) + ",28,1"}));
  EXPECT_DOUBLE_EQ(control()->GetThreshold(), 30.0);
  // With unit 1 the threshold is used as it stands; unit 0 would take it as a percentage of the
  // plant's 10 kW.
  EXPECT_DOUBLE_EQ(control()->GetWorkingThreshold(), 30.0);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  EXPECT_TRUE(log->ContainsText("SetZeroCurrentControlRate Start"));
  // The request asks from today's Japan date for the configured number of days.
  const auto sent = test::CapturedDocuments(root_.path() + "/cloud", "CalendarGetCommand");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<p x=\"1\">" + Day(0) + "</p>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<p x=\"2\">7</p>"), std::string::npos) << sent[0];
}

TEST_F(SelfConsumptionCalendarTest, TheThresholdInForceChangesNothing) {
  control()->SetOutputRate(50.0f);
  ScopedLogCapture log;
  // 20 in unit 1 is what Load has already set. The row is still stored, but the rate keeps its 50
  // because there is no change to apply.
  Fetch(P(1, Day(0)) + P(2, "20,1"));
  EXPECT_EQ(Rows(), std::vector<std::string>{Day(0) + ",20,1"});
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 50.0f);
  EXPECT_FALSE(log->ContainsText("SetZeroCurrentControlRate Start"));
}

TEST_F(SelfConsumptionCalendarTest, AnAnswerForAnotherDayKeepsTheStoreAndAppliesTodaysRow) {
  Seed(Day(0), 40, 0);
  // Yesterday, an empty date, today's year in a dashed form, and month 13: none equals 20240601,
  // so the otherwise valid entries must not touch the store.
  for (const std::string& date :
       {Day(-1), std::string(), Day(0).substr(0, 4) + "-01-01", Day(0).substr(0, 4) + "1301"}) {
    SCOPED_TRACE(date);
    Fetch(P(1, date) + P(2, "30,1") + P(3, "25,0"));
    responder_.Stop();
    EXPECT_EQ(Rows(), std::vector<std::string>{Day(0) + ",40,0"});
    // 40 % of 10 kW.
    EXPECT_DOUBLE_EQ(control()->GetThreshold(), 40.0);
    EXPECT_EQ(control()->GetThresholdUnit(), 0);
    EXPECT_DOUBLE_EQ(control()->GetWorkingThreshold(), 4.0);
  }
}

TEST_F(SelfConsumptionCalendarTest, BadTodayEntriesAreRejected) {
  // Only yesterday has a row, so there is nothing stored to apply for today and the threshold must
  // stay at the loaded 20.
  Seed(Day(-1), 40, 0);
  for (const char* entry : {"3000,1", "30,2", "30", "x,1", "1,1,1", "nan,1", "30,", "30,,1"}) {
    SCOPED_TRACE(entry);
    ScopedLogCapture log;
    // The entry for tomorrow is valid, yet it must not be stored either: a bad entry for today
    // rejects the whole answer.
    Fetch(P(1, Day(0)) + P(2, entry) + P(3, "25,0"));
    responder_.Stop();
    EXPECT_TRUE(
        log->ContainsText(std::string("responseDate format err. : threshold,unit[") + entry + "]"));
    EXPECT_EQ(Rows(), std::vector<std::string>{Day(-1) + ",40,0"});
    EXPECT_DOUBLE_EQ(control()->GetThreshold(), 20.0);
  }
}

TEST_F(SelfConsumptionCalendarTest, AnUnreadableDayIsSkippedAndLaterDaysStored) {
  // An empty field between two commas is a field of its own: four fields.
  Fetch(P(1, Day(0)) + P(2, "30,1") + P(3, "x,1") + P(4, "28,1") + P(5, "2,3,4") + P(6, "26,,0") +
        P(7, "27,0"));
  // A skipped entry does not shift the ones after it. The date comes from the position, so x=4 is
  // still Day(2) and x=7 is Day(5).
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{Day(0) + ",30,1", Day(2) + ",28,1", Day(5) + ",27,0"}));
}

// A final comma closes the last field and opens no empty one, in today's entry as in a day row.
TEST_F(SelfConsumptionCalendarTest, AFinalCommaAddsNoField) {
  ScopedLogCapture log;
  // "30,1," still splits into 30 and 1. By the same rule "30," holds a single field, which is why
  // the test of bad entries expects it to be rejected.
  Fetch(P(1, Day(0)) + P(2, "30,1,") + P(3, "26,0,") + P(4, "28,1"));
  EXPECT_FALSE(log->ContainsText("responseDate format err."));
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{Day(0) + ",30,1", Day(1) + ",26,0", Day(2) + ",28,1"}));
  EXPECT_DOUBLE_EQ(control()->GetThreshold(), 30.0);
  EXPECT_EQ(control()->GetThresholdUnit(), 1);
}

TEST_F(SelfConsumptionCalendarTest, NoAnswerAppliesTheStoredRowOfToday) {
  Seed(Day(0), 35, 1);
  ScopedLogCapture log;
  // No responder: the send fails.
  control()->FetchCalendar();
  EXPECT_TRUE(log->ContainsText("CalendarGetCommand rq fail"));
  EXPECT_EQ(Rows(), std::vector<std::string>{Day(0) + ",35,1"});
  // 35 can only come from the seeded row, since the settings gave 20.
  EXPECT_DOUBLE_EQ(control()->GetThreshold(), 35.0);
}

TEST_F(SelfConsumptionCalendarTest, TheRequestIsQueuedOnlyWithTheServerLink) {
  control()->SendCalendarRequest();
  EXPECT_EQ(services_.queued_, 1);
  Load(false);
  ScopedLogCapture log;
  control()->SendCalendarRequest();
  // Still 1 from the first call. The log shows that the second call was entered but stopped before
  // putting a request on the queue.
  EXPECT_EQ(services_.queued_, 1);
  EXPECT_TRUE(log->ContainsText("SendCalendarRequest"));
  EXPECT_FALSE(log->ContainsText("CalendarReq put"));
}

// The function is static and needs neither settings nor a broker, so this runs without the fixture
// and also where mosquitto is missing.
TEST(SelfConsumptionControlThresholdTest, ThresholdAndUnitTexts) {
  struct Case {
    const char* threshold;
    const char* unit;
    bool accepted;
  };
  // The limits themselves are accepted, 2000 for unit 1 and -100 for unit 0. The whole text must
  // be a number, so "20x" is refused, and infinity and NaN are refused although they can be parsed
  // as numbers.
  const Case cases[] = {{"20.5", "1", true},    {"-100", "0", true},  {"2000", "1", true},
                        {"2000.1", "1", false}, {"-101", "0", false}, {"20", "2", false},
                        {"", "1", false},       {"20", "", false},    {"20x", "1", false},
                        {"20", "1.0", false},   {"inf", "1", false},  {"nan", "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threshold) + "," + c.unit);
    EXPECT_EQ(SelfConsumptionControl::SetControlThreshold(c.threshold, c.unit), c.accepted);
  }
}

}  // namespace
}  // namespace velk
