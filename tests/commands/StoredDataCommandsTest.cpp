// "GetMeasurementData" and "GetContactInputHistory" through the command executor; the resend
// runs against a real broker and the cloud responder.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/FileUtil.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/SummaryDataResendingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/ContactInputStatusDatabase.h"
#include "storage/MeasurementLogSql.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;
using test::Tree;

// Channel 1, address 1 corresponds to the key "0101" that the rows written by SeedDay carry.
const char kChannels[] =
    "<channelList maxDeviceId=\"1\"><channel no=\"1\"><addressList><address no=\"1\">"
    "<deviceName>PCS-1</deviceName><type>PCS</type></address></addressList></channel>"
    "</channelList>";

// The commands keep their state in singletons, so the fixture resets these around each test. The
// broker and the responder are members too, but only the test that really sends starts them.
class StoredDataCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    SummaryDatabase::GetInstance()->ResetForTest();
    manager_->ResetForTest();
  }
  // Takes things down in the reverse of their use: first the manager, whose resend needs the
  // peers, the database and the settings, then the peers, and the stores last. Resetting the
  // stores first would pull them away from a resend still under way.
  void TearDown() override {
    manager_->ResetForTest();
    responder_.Stop();
    broker_.Stop();
    SummaryDatabase::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
  }

  // `cooperation` is the text "0" or "1" and decides whether the cloud check passes. `more` is
  // placed behind the channels and must be complete XML elements. A second call within one test
  // replaces the earlier settings, which the order test uses to switch the cloud on halfway.
  void LoadSettings(const std::string& url, const std::string& cooperation,
                    const std::string& more = "") {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url +
             "</serverUrl><cloudCooperation>" + cooperation + "</cloudCooperation></general>" +
             kChannels + more + "</logger>")));
  }
  // Three rows of one common id on 2026-03-01.
  static void SeedDay() {
    // SQLite creates a missing database file but not its directory, so the directory has to be
    // there first.
    ASSERT_TRUE(FileUtil::CreateDirectories(FileUtil::GetInstance()->GetSummaryDbDir(), true));
    // The day is part of the file name, and the rows at 00:00:00 and 00:00:01 belong to that same
    // day. The file is written directly with SQL, not through SummaryDatabase. The semicolon in
    // front of INSERT separates it from the create statement.
    ASSERT_TRUE(test::SqliteProbe::Exec(
        FileUtil::GetInstance()->GetSummaryDbDir() + "/measurement_log_20260301.db",
        MeasurementLogSql::CreateStatement() +
            "; INSERT INTO measurement_log VALUES ('010101101100', '2026-03-01 00:00:00', "
            "'0101', '01', '101100', 100, 2, 1, 7, 0), ('010101101100', '2026-03-01 00:00:01', "
            "'0101', '01', '101100', 101, 2, 1, 7, 0)"));
  }

  // Each request gets a new executor, so what one request knows of another, such as a resend still
  // running, has to come from the singletons.
  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters = {}) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("51", command, parameters)));
  }

  // With UTC as the local zone, the local and the UTC day of a time are the same, so the requested
  // days and those in the file names cannot drift apart.
  test::ScopedTimeZone zone_{"UTC"};
  // Declared before the broker and the responder, and so destroyed after them: their files lie
  // below this root.
  test::LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  SummaryDataResendingManager* manager_ = SummaryDataResendingManager::GetInstance();
};

// Without a parsed reply the other fields mean nothing, so the first check ends the helper. The
// message is compared in full, including the echoed parameters.
void ExpectError(const CommandReply& reply, const std::string& code, const std::string& message) {
  ASSERT_TRUE(reply.parsed);
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, code);
  EXPECT_EQ(reply.message, message);
}

// The checks run in the order parameter count, date format, cloud connection, stored data. Since
// the cloud is off for the whole table and no data exists yet, the early cases also break later
// rules, and the code they get shows which check came first.
TEST_F(StoredDataCommandsTest, MeasurementRequestsAreCheckedInOrder) {
  LoadSettings("mqtt://127.0.0.1:1/velk", "0");
  struct Case {
    std::vector<std::string> parameters;
    const char* code;
    const char* message;
  };
  // The message echoes start and end, with empty brackets for a missing one: a single parameter
  // gives "[20260301000000] []". A date without its time part, as in "20240101", is a format
  // error.
  const std::vector<Case> cases = {
      {{}, "400", "Parameter error. [] []"},
      {{"20260301000000"}, "400", "Parameter error. [20260301000000] []"},
      {{"20240101", "20240102000000"}, "400", "Date format error. [20240101] [20240102000000]"},
      {{"20260301000000", "2026-03-01"}, "400", "Date format error. [20260301000000] [2026-03-01]"},
      {{"20260301000000", "20260301235959"},
       "401",
       "Not a cloud connection state. [20260301000000] [20260301235959]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectError(Run("GetMeasurementData", c.parameters), c.code, c.message);
  }
  // The period of the last case again, now with the cloud on: it gets past 401 and stops at the
  // next check, because no day file exists yet.
  LoadSettings("mqtt://127.0.0.1:1/velk", "1");
  ExpectError(Run("GetMeasurementData", {"20260301000000", "20260301235959"}), "702",
              "Data not exist. [20260301000000] [20260301235959]");
  SeedDay();
  // Files, but none in the period, and a period that ends before it starts.
  ExpectError(Run("GetMeasurementData", {"20260302000000", "21260302000000"}), "702",
              "Data not exist. [20260302000000] [21260302000000]");
  // The start day does have a file, so the refusal comes from the end lying before the start.
  ExpectError(Run("GetMeasurementData", {"20260301120000", "20260228000000"}), "702",
              "Data not exist. [20260301120000] [20260228000000]");
  // A refused request must not leave the manager marked as running, or the next valid one would be
  // turned down with 701.
  EXPECT_FALSE(manager_->IsRunning());
}

// A range that falls between two stored days has no day file: nothing to send again.
TEST_F(StoredDataCommandsTest, ARangeBetweenStoredDaysHasNoData) {
  LoadSettings("mqtt://127.0.0.1:1/velk", "1");
  SeedDay();
  // The stored days are now 1 and 5 March and the request covers 2 to 4 March. It lies between the
  // oldest and the newest file, so comparing it with those two ends alone would wrongly find data.
  ASSERT_TRUE(test::SqliteProbe::Exec(
      FileUtil::GetInstance()->GetSummaryDbDir() + "/measurement_log_20260305.db",
      MeasurementLogSql::CreateStatement()));
  ExpectError(Run("GetMeasurementData", {"20260302000000", "20260304235959"}), "702",
              "Data not exist. [20260302000000] [20260304235959]");
  EXPECT_FALSE(manager_->IsRunning());
}

TEST_F(StoredDataCommandsTest, SecondRequestWhileSendingIsRefused) {
  // The test needs a real broker program; where there is none it is reported as skipped, not as
  // failed.
  if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
  ASSERT_TRUE(broker_.Start(log_root_.root().path()));
  const std::string url = broker_.Url("velk/measurement");
  const std::string capture = log_root_.root().path() + "/cloud";
  // The reply timeout of 3000 ms has to stay above the responder's delay of 1500 ms, or the resend
  // would time out instead of finishing.
  test::WriteMqttConf(log_root_.root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
  LoadSettings(url, "1");
  SeedDay();
  // The delayed answer keeps the first resend open long enough for the second request to meet it.
  // The responder has to be listening before that first request goes out.
  ASSERT_TRUE(responder_.Start(url, capture, {"ReceiveMeasurementData=delay:1500"}));
  // A hundred years cost no more than the stored day.
  const auto first = Run("GetMeasurementData", {"19700101000000", "20700101000000", ""});
  // SUCCESS means that the resend was started, not that it has ended: the next request still finds
  // it running.
  EXPECT_EQ(first.status, "SUCCESS");
  EXPECT_FALSE(first.has_detail);
  EXPECT_FALSE(first.has_response_data);
  // The period is valid and has data, so the running resend is the one reason left to refuse it.
  // The third parameter does not count as an error and is not echoed.
  ExpectError(Run("GetMeasurementData", {"20260301000000", "20260301235959", "x"}), "701",
              "It is already being sent. [20260301000000] [20260301235959]");
  // The captured documents are complete only after the resend has ended, so they are read after
  // this wait.
  ASSERT_TRUE(
      test::LogTestRoot::WaitFor([&] { return !manager_->IsRunning(); }, std::chrono::seconds(30)));
  const auto documents = test::CapturedDocuments(capture, "ReceiveMeasurementData");
  // One document shows that the refused request sent nothing of its own.
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_NE(documents[0].find("010101101100"), std::string::npos);
}

TEST_F(StoredDataCommandsTest, ContactHistoryReportsFourContactsAndTheEmergencyInput) {
  // Contact 3 has no entry here, so its name is expected to be empty. The cloud is off, which this
  // command does not mind.
  LoadSettings("mqtt://127.0.0.1:1/velk", "0",
               "<contactList><inputContact no=\"1\"><contactName>Gate &amp; &lt;b&gt;</contactName>"
               "</inputContact><inputContact no=\"2\"><contactName>Relay</contactName>"
               "</inputContact><inputContact no=\"4\"><contactName>Four</contactName>"
               "</inputContact></contactList>");
  ContactInputStatusDatabase* store = ContactInputStatusDatabase::GetInstance();
  store->UpdateStatusData();
  // The result is dereferenced at once, so the text must be a valid date and time.
  const auto at = [](const char* text) { return *TimeStamp::CreateFromDateTimeString(text); };
  // 1: on only -> on; 2: both empty -> off; 3: off after on -> off; 4: switched on again -> on;
  // 9: on only -> on; 5: not reported.
  ASSERT_TRUE(store->UpdateInfo(1, at("2024-01-01 10:00:00"), true));
  ASSERT_TRUE(store->UpdateInfo(3, at("2024-01-01 10:00:00"), true));
  ASSERT_TRUE(store->UpdateInfo(3, at("2024-01-01 11:00:00"), false));
  ASSERT_TRUE(store->UpdateInfo(4, at("2024-01-01 09:00:00"), false));
  ASSERT_TRUE(store->UpdateInfo(4, at("2024-01-01 12:00:00"), true));
  ASSERT_TRUE(store->UpdateInfo(5, at("2024-01-01 12:00:00"), true));
  ASSERT_TRUE(store->UpdateInfo(9, at("2024-01-02 00:00:00"), true));

  ReceiveRequestCommandExecutor executor;
  // The raw text is kept because the parsed reply is compared by number and state, while names and
  // times are read from the XML below.
  const std::string text = executor.Execute(CommandRequestText("52", "GetContactInputHistory"));
  const CommandReply reply = CommandReply::Parse(text);
  ASSERT_TRUE(reply.parsed) << text;
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=1", "2=0", "3=0", "4=1", "5=1"}));
  const auto tree = Tree(text);
  const XmlNode* data = tree->Find("responseData");
  // Asserted because the children are read through this pointer, which points into `tree` and is
  // valid as long as that lives.
  ASSERT_NE(data, nullptr) << text;
  std::vector<std::string> seen;
  for (const auto& p : data->children) {
    seen.push_back(p->GetAttribute("name") + "|" + p->GetAttribute("on") + "|" +
                   p->GetAttribute("off"));
  }
  // The times as stored; a switch-on clears the switch-off time.
  EXPECT_EQ(seen, (std::vector<std::string>{"Gate & <b>|2024-01-01 10:00:00|", "Relay||",
                                            "|2024-01-01 10:00:00|2024-01-01 11:00:00",
                                            "Four|2024-01-01 12:00:00|",
                                            "緊急制御|2024-01-02 00:00:00|"}));
}

}  // namespace
}  // namespace velk
