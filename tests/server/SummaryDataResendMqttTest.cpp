// The stored-data resend against a real mosquitto and the cloud responder, over measurement-log
// day files seeded with SQL as another writer would leave them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/ServerSendManager.h"
#include "server/SummaryDataResendingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/MeasurementLogSql.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::LogTestRoot;
using test::Tree;

const char kTag[] = "SummDatReSndMgr";

// Runs a resend from end to end. Seed writes day files, Start launches the resend, WaitIdle waits
// for its end, and Documents reads what the responder captured from the broker. Start returns 1
// when it takes a resend on and 0 when it refuses, so a 1 says nothing yet about rows being sent.
class SummaryDataResendMqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here, but GoogleTest still calls TearDown, which then stops a broker and
    // a responder that were never started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    SummaryDatabase::GetInstance()->ResetForTest();
    manager_->ResetForTest();
    ServerSendManager::GetInstance()->ResetForTest();
    // The broker has to run before its URL can go into the settings below. A failed assertion here
    // also keeps the test body from running.
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/measurement");
    capture_ = root().path() + "/cloud";
    // The reply timeout matters to the stop test, which expects Stop to return well before these
    // 3000 ms are over.
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" +
             url_ + "</serverUrl><cloudCooperation>1</cloudCooperation></general></logger>")));
  }
  void TearDown() override {
    // As the daemon's stop ends the server link: no message is left under way at the exit.
    ServerSendManager::GetInstance()->Stop();
    manager_->ResetForTest();
    // The responder is connected to the broker, so it stops first.
    responder_.Stop();
    broker_.Stop();
    SummaryDatabase::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
  }

  // Each reply is "operation=behaviour", for example a delay, a FAILURE or none at all. A failed
  // assertion leaves only this helper, and the calling test goes on.
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }
  std::vector<std::string> Documents() {
    return test::CapturedDocuments(capture_, "ReceiveMeasurementData");
  }
  static size_t Records(const std::string& document) {
    size_t count = 0;
    // The space after "<p" keeps longer tag names that begin with p from being counted. Searching
    // on from at + 1 steps past the match just found.
    for (size_t at = document.find("<p "); at != std::string::npos;
         at = document.find("<p ", at + 1)) {
      ++count;
    }
    return count;
  }

  // Takes the day in compact form, such as "20260301", while Seed takes "2026-03-01".
  static std::string DayFile(const std::string& day) {
    return FileUtil::GetInstance()->GetSummaryDbDir() + "/measurement_log_" + day + ".db";
  }
  // `count` rows of one common id on one day ("%Y-%m-%d"), one second apart from `first`; every
  // other row already sent.
  static void Seed(const std::string& day, const std::string& commonId, int count,
                   const std::string& first = "00:00:00") {
    // "2026-03-01" becomes "20260301", the form used in the file name.
    const std::string compact = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
    ASSERT_TRUE(FileUtil::CreateDirectories(FileUtil::GetInstance()->GetSummaryDbDir(), true));
    // The recursive query counts i from 0 to count - 1, and i % 2 fills the sent flag, so 4 rows
    // hold 2 sent ones. The first row is produced whatever the count, so a count below 1 still
    // gives one row. The INSERT names no columns and so depends on the column order of
    // CreateStatement. With the default start time, up to 86400 rows stay within the day.
    ASSERT_TRUE(test::SqliteProbe::Exec(
        DayFile(compact),
        MeasurementLogSql::CreateStatement() +
            "; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count - 1) + ") INSERT INTO measurement_log SELECT '" + commonId +
            "', datetime('" + day + " " + first + "', '+' || i || ' seconds'), '" +
            commonId.substr(0, 4) + "', '01', '" + commonId.substr(6) +
            "', 100 + i, 2, 1, 7, i % 2 FROM n"));
  }
  static long long SentCount(const std::string& compactDay) {
    return test::SqliteProbe::Int(DayFile(compactDay),
                                  "SELECT count(*) FROM measurement_log WHERE sent = 1");
  }

  static std::shared_ptr<TimeStamp> At(const std::string& text) {
    return TimeStamp::CreateFromDateTimeString(text);
  }
  // Called right after Start, so it relies on a resend counting as running by the time Start
  // returns. It gives false when the limit passes first.
  bool WaitIdle(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return LogTestRoot::WaitFor([&] { return !manager_->IsRunning(); }, limit);
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  // Keeps the seeded times, the parsed periods and the logged period independent of the machine's
  // time zone. It comes first so that it is in force while the other members are built.
  test::ScopedTimeZone zone_{"UTC"};
  // The broker's files and the captured documents lie below this root. It is declared before the
  // broker and the responder, so it is destroyed after them.
  LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  SummaryDataResendingManager* manager_ = SummaryDataResendingManager::GetInstance();
  std::string url_;
  std::string capture_;
};

TEST_F(SummaryDataResendMqttTest, AStartWhileOneRunsReturnsZeroAndTheRunningOneKeepsItsPeriod) {
  // The delayed reply keeps the first resend busy for 1.5 seconds, long enough for the second
  // Start to meet it.
  StartResponder({"ReceiveMeasurementData=delay:1500"});
  Seed("2026-03-01", "010101101100", 3);
  Seed("2026-03-02", "010101303202", 3);
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-01 23:59:59"), "010101101100"),
            1);
  EXPECT_EQ(manager_->Start(At("2026-03-02 00:00:00"), At("2026-03-02 23:59:59"), "010101303202"),
            0);
  ASSERT_TRUE(WaitIdle());
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(Records(documents[0]), 3u);
  EXPECT_NE(documents[0].find("010101101100"), std::string::npos) << documents[0];
  // The refused call must leave no trace: neither its key nor its day may reach the running
  // resend.
  EXPECT_EQ(documents[0].find("010101303202"), std::string::npos) << documents[0];

  // Once it ended, a new resend starts.
  EXPECT_EQ(manager_->Start(At("2026-03-02 00:00:00"), At("2026-03-02 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Documents().size(), 2u);
}

TEST_F(SummaryDataResendMqttTest, DaysWithRowsAreSentAsGroupsAndSentFlagsStayAsTheyWere) {
  StartResponder();
  Seed("2026-03-01", "010101101100", 4);
  Seed("2026-03-03", "010101101100", 6);
  // 2 of the 4 rows and 3 of the 6 are marked as sent, 5 in all.
  const long long sentBefore = SentCount("20260301") + SentCount("20260303");
  ScopedLogCapture capture;
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-03 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 2u);
  // All 4 rows arrive although 2 were already marked as sent, so the flag does not filter a
  // resend. 2 March has no file and gives no document.
  EXPECT_EQ(Records(documents[0]), 4u);
  EXPECT_EQ(Records(documents[1]), 6u);
  EXPECT_NE(documents[0].find("2026"), std::string::npos);
  EXPECT_EQ(capture->Count("Snd dat success."), 2u);
  EXPECT_TRUE(capture->Contains(kLogLevelD, kTag, "Snd Mm dat start "));
  EXPECT_EQ(SentCount("20260301") + SentCount("20260303"), sentBefore);
  // Checks the seeded number itself, since the comparison above would also hold if both counts
  // were zero.
  EXPECT_EQ(SentCount("20260301"), 2);
}

TEST_F(SummaryDataResendMqttTest, ChunksHoldAtMostTenThousandRecords) {
  StartResponder();
  Seed("2026-03-01", "010101101100", 10000);
  // One row over the limit. The first day must fill a single document without an empty one after
  // it, and this day must split into 10000 and 1. Rows of different days do not share a document.
  Seed("2026-03-02", "010101101100", 10001);
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-02 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(Records(documents[0]), 10000u);
  EXPECT_EQ(Records(documents[1]), 10000u);
  EXPECT_EQ(Records(documents[2]), 1u);
}

TEST_F(SummaryDataResendMqttTest, ARefusalEndsTheWholeResend) {
  StartResponder({"ReceiveMeasurementData=FAILURE"});
  Seed("2026-03-01", "010101101100", 2);
  Seed("2026-03-02", "010101101100", 2);
  ScopedLogCapture capture;
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-02 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  // The refused document is not sent again, and the second day is not tried.
  EXPECT_EQ(Documents().size(), 1u);
  EXPECT_TRUE(capture->Contains(kLogLevelW, kTag, "Snd RcvMmDat fail."));
  EXPECT_EQ(capture->Count("Snd dat success."), 0u);
}

TEST_F(SummaryDataResendMqttTest, BadPeriodsAndKeysSendNothing) {
  StartResponder();
  Seed("2026-03-01", "010101101100", 2);
  // Goes into the same day file as the rows above, so the last check needs a filter on rows and
  // not just on files. The second Seed also needs a create statement that accepts an existing
  // table.
  Seed("2026-03-01", "010101303202", 2, "12:00:00");
  // A period whose start lies after its end.
  ASSERT_EQ(manager_->Start(At("2026-03-02 00:00:00"), At("2026-03-01 00:00:00"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  // No period at all.
  ASSERT_EQ(manager_->Start(nullptr, At("2026-03-01 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  // A key is a value, never SQL.
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-01 23:59:59"), "x' OR '1'='1"),
            1);
  ASSERT_TRUE(WaitIdle());
  // Covers the three runs above together.
  EXPECT_TRUE(Documents().empty());
  // A key selects its own rows only.
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-01 23:59:59"), "010101303202"),
            1);
  ASSERT_TRUE(WaitIdle());
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(Records(documents[0]), 2u);
  EXPECT_EQ(documents[0].find("010101101100"), std::string::npos) << documents[0];
}

TEST_F(SummaryDataResendMqttTest, AHundredYearPeriodIsCutToTheDaysThatHaveFiles) {
  StartResponder();
  // The rows begin at 06:00, yet the log line below expects 00:00:00: the cut goes by the day in
  // the file name and not by the first row.
  Seed("2026-03-01", "010101101100", 2, "06:00:00");
  Seed("2026-03-03", "010101101100", 2);
  ScopedLogCapture capture;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(manager_->Start(At("1970-01-02 00:00:00"), At("2069-12-31 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  // The limit includes both sends and their replies, so walking the hundred years day by day has
  // to stay out of it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(capture->Contains(
      kLogLevelI, kTag,
      "Run period cut to the day files. from:2026-03-01 00:00:00 to:2026-03-03 23:59:59"));
  EXPECT_EQ(Documents().size(), 2u);
  // Only the days of the cut period were looked at: no day file was made for another day.
  EXPECT_FALSE(FileUtil::Exists(DayFile("20260302")));
  EXPECT_FALSE(FileUtil::Exists(DayFile("19700102")));

  // Without any day file nothing is walked at all.
  FileUtil::DeleteFile(DayFile("20260301"), false);
  FileUtil::DeleteFile(DayFile("20260303"), false);
  ASSERT_EQ(manager_->Start(At("1970-01-02 00:00:00"), At("2069-12-31 23:59:59"), ""), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(capture->Contains(kLogLevelI, kTag, "Run no day file."));
  // Still the two documents of the first run.
  EXPECT_EQ(Documents().size(), 2u);
}

TEST_F(SummaryDataResendMqttTest, TheDaemonStopEndsARunningResendAndRefusesNewOnes) {
  StartResponder({"ReceiveMeasurementData=none"});
  Seed("2026-03-01", "010101101100", 2);
  Seed("2026-03-02", "010101101100", 2);
  ASSERT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-02 23:59:59"), ""), 1);
  // Waits until the first document is out, so that Stop meets a resend waiting for a reply that
  // never comes.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return Documents().size() == 1u; }));
  const auto stopping = std::chrono::steady_clock::now();
  manager_->Stop();
  // Well below the 3000 ms reply timeout, so Stop has to break off the wait and not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
  EXPECT_FALSE(manager_->IsRunning());
  // The refusal lasts beyond the stopped run. It is kept in the singleton, so later tests depend
  // on the fixture's ResetForTest to start again.
  EXPECT_EQ(manager_->Start(At("2026-03-01 00:00:00"), At("2026-03-02 23:59:59"), ""), 0);
  EXPECT_EQ(Documents().size(), 1u);
}

// Needs no broker and so does not use the fixture; it also runs where mosquitto is not installed.
TEST(SummaryDataResendDayFilesTest, FindsTheFirstAndLastDayOfOneListing) {
  test::LogTestRoot root;
  const std::string dir = root.root().path() + "/days";
  ASSERT_TRUE(FileUtil::CreateDirectories(dir, true));
  // Only the first two names count: eight digits, optionally a numeric part such as "_3", then
  // ".db". Taking the 2027, 2029 or 2020 name by mistake would move one end of the range.
  for (const char* name : {"measurement_log_20260305.db", "measurement_log_20250101_3.db",
                           "measurement_log_20270101.db-journal", "measurement_log_2028010.db",
                           "measurement_log_20290101_x.db", "status_log_20200101.db",
                           "measurement_log_20260101.csv", "measurement_log_abcdefgh.db"}) {
    ASSERT_TRUE(FileUtil::CreateFile(dir + "/" + name));
  }
  std::string first;
  std::string last;
  ASSERT_TRUE(SummaryDataResendingManager::FindDayFileRange(dir, &first, &last));
  // The part number is dropped, and only the day is returned.
  EXPECT_EQ(first, "20250101");
  EXPECT_EQ(last, "20260305");
  // A directory that does not exist gives false, not an empty range.
  EXPECT_FALSE(SummaryDataResendingManager::FindDayFileRange(dir + "/none", &first, &last));
}

}  // namespace
}  // namespace velk
