// The ten-minute resend of unsent status-log rows against a real mosquitto and the cloud
// responder, on a manual clock: error rows go as one ReceiveError list and are marked one by one,
// contact rows go through the contact-change upload.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/ErrorDataResendingManager.h"
#include "server/StatusCodeManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogData.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::LogTestRoot;
using test::Tree;

// The program-wide request channel as the daemon's top runs it: one worker.
class ChannelServices : public DaemonServices {
 public:
  ChannelServices() { channel_.Start(); }
  ~ChannelServices() override { channel_.Stop(); }
  // The channel has a single worker, so queued requests run one after another; the failed-list
  // test relies on this to prove that nothing was queued before its own request.
  void EnqueueRequest(Request* request) override { channel_.Enqueue(request); }

 private:
  Channel channel_{1};
};

// 2026-03-10 00:03:00 UTC: the run's window is 2026-03-08 00:00:00 to 2026-03-09 23:58:00.
constexpr int64_t kRunTime = 1773100980;

// Fixture that puts the resend between a real broker, a cloud responder and day files under a
// temporary root. A test inserts rows, calls Run(), then checks the captured documents and the
// sent flags in the files.
class ErrorResendMqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp at once, but googletest still calls TearDown, which then runs with a
    // broker and responder that were not started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    // Checks the zone and the constant together. In another zone the same second would print as a
    // different local time, and the literal row times in the tests would no longer sit where they
    // should against the window.
    ASSERT_EQ(TimeStamp(static_cast<std::time_t>(kRunTime)).ToString(), "2026-03-10 00:03:00");
    SystemErrorManager::GetInstance()->ResetForTest();
    StatusCodeManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    // The broker has to be up before its url is taken, and the url has to be set before
    // LoadSettings, which writes it into the serverUrl element.
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/resend");
    capture_ = root().path() + "/cloud";
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    LoadSettings("");
    DaemonServices::Install(&services_);
  }
  void TearDown() override {
    // The installed pointer refers to a member of this fixture, so it is withdrawn before the
    // fixture is destroyed.
    DaemonServices::Install(nullptr);
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
  }

  // Loads a complete settings document, with `alert` placed between the general part and the
  // channel list; an empty string leaves the alert part out. Tests may call it again midway to
  // change the policy. A failed ASSERT here leaves the helper, not the calling test.
  void LoadSettings(const std::string& alert) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" +
             url_ + "</serverUrl><cloudCooperation>1</cloudCooperation></general>" + alert +
             "<channelList><channel no=\"1\"><addressList><address no=\"2\"><deviceName>PCS-A"
             "</deviceName><type>PCS</type></address></addressList></channel></channelList>"
             "</logger>")));
    // Reload takes the general settings of the document just loaded, so it must come after
    // LoadFromString.
    VaildTimeManager::GetInstance()->Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
  }
  // Builds one alert entry for a level. Entry("1", 0, 0) gives level 1 with both the valid-time
  // mode and the notify switch at 0, which the hold-back test uses to keep that level from being
  // sent.
  static std::string Entry(const std::string& level, int mode, int enabled) {
    return "<alertLevelList level=\"" + level + "\"><disableOutsideErrorValidTime>" +
           std::to_string(mode) + "</disableOutsideErrorValidTime><isEnableNotifyAlert>" +
           std::to_string(enabled) + "</isEnableNotifyAlert></alertLevelList>";
  }

  // Each reply has the form command=behaviour, as in "ReceiveError=FAILURE". With no replies
  // given, the tests expect the uploads to be accepted.
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }
  // Looks the captures up anew on each call. They add up over a test: after two runs that each
  // send a list, the count for ReceiveError is 2.
  std::vector<std::string> Captured(const std::string& command) {
    return test::CapturedDocuments(capture_, command);
  }

  static std::shared_ptr<TimeStamp> At(const std::string& text) {
    return TimeStamp::CreateFromDateTimeString(text);
  }
  // The time must be one that At() can parse, because the result is dereferenced at once. Rows
  // with broken times go in through InsertRaw instead.
  void Insert(const std::string& time, const std::string& level, const std::string& physicalId,
              const std::string& code, const std::string& detail,
              const std::string& deviceName = "", const std::string& deviceNumber = "") {
    ASSERT_TRUE(
        store_->Insert(*At(time), level, physicalId, code, detail, deviceName, deviceNumber));
  }
  // A row as another writer might have left it, past the store's own checks.
  void InsertRaw(const std::string& day, const std::string& time, const std::string& level,
                 const std::string& physicalId) {
    // The day picks the file and the time is stored as plain text, so a time such as "2026-03-09
    // 19:61:00" still lands in the file of 2026-03-09. Noon is just a valid time within that day.
    const std::string path = store_->GetFilePath(*At(day + " 12:00:00"));
    // Prepares the file before the direct INSERT, which needs the status_log table and may be the
    // first write of the test to that day.
    ASSERT_TRUE(store_->InitDataBaseFile(path));
    // The values are joined straight into the SQL text, so they must not contain a single quote.
    // The row starts with sent = 0 and is therefore a candidate for the next run.
    ASSERT_TRUE(test::SqliteProbe::Exec(
        path,
        "INSERT INTO status_log (time, errorLevel, physicalId, errorCode, errorDetail, "
        "sent) VALUES ('" +
            time + "', '" + level + "', '" + physicalId + "', 'X', 'ON', 0)"));
  }
  // The sent flag of each row of a day file, as "time level physicalId sent", in time order.
  std::vector<std::string> SentFlags(const std::string& day) {
    // Reads the file with its own query rather than through the store. Times are compared as text,
    // which matches time order for this fixed-width format; a minute of 61 simply sorts after
    // valid times of the same hour.
    return test::SqliteProbe::Column(
        store_->GetFilePath(*At(day + " 12:00:00")),
        "SELECT time || ' ' || errorLevel || ' ' || physicalId || ' ' || sent FROM status_log "
        "ORDER BY time, errorLevel");
  }

  // Sets the clock back to kRunTime before every run, so a second run in one test sees the same
  // window. Tests read the error list straight after this returns, but wait for mails and contact
  // uploads, which finish later.
  void Run() {
    clock_->SetWallSeconds(kRunTime);
    ErrorDataResendingManager::GetInstance()->ResendUnsentData();
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  test::ScopedTimeZone zone_{"UTC"};
  LogTestRoot log_root_;
  // The constructor is given microseconds, hence the factor of 1000000, whereas SetWallSeconds in
  // Run() is given seconds.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kRunTime * 1000000);
  // Members are built in declaration order, so clock_ must stay above this line; it is destroyed
  // after the scoped clock that uses it.
  ScopedClock scoped_clock_{clock_};
  test::Broker broker_;
  test::Responder responder_;
  ChannelServices services_;
  StatusLogDataBase* store_ = StatusLogDataBase::GetInstance();
  std::string url_;
  std::string capture_;
};

// Both ends of the window are inclusive. Rows exactly at 2026-03-08 00:00:00 and 2026-03-09
// 23:58:00 are sent, while one a second before the start and one a minute after the end stay
// unsent. The rows span three day files, so one run has to gather from more than one file.
TEST_F(ErrorResendMqttTest, TheWindowRunsFromTwoDaysBackToFiveMinutesAgo) {
  StartResponder();
  Insert("2026-03-07 23:59:59", "1", "0102", "E-old", "");
  Insert("2026-03-08 00:00:00", "1", "0102", "E-first", "");
  Insert("2026-03-09 23:58:00", "1", "0102", "E-last", "");
  Insert("2026-03-09 23:59:00", "1", "0102", "E-late", "");
  Run();
  const auto lists = Captured("ReceiveError");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].find("E-first"), std::string::npos) << lists[0];
  EXPECT_NE(lists[0].find("E-last"), std::string::npos) << lists[0];
  EXPECT_EQ(lists[0].find("E-old"), std::string::npos) << lists[0];
  EXPECT_EQ(lists[0].find("E-late"), std::string::npos) << lists[0];
  EXPECT_EQ(SentFlags("2026-03-07"), std::vector<std::string>{"2026-03-07 23:59:59 1 0102 0"});
  EXPECT_EQ(SentFlags("2026-03-08"), std::vector<std::string>{"2026-03-08 00:00:00 1 0102 1"});
  EXPECT_EQ(SentFlags("2026-03-09"), (std::vector<std::string>{"2026-03-09 23:58:00 1 0102 1",
                                                               "2026-03-09 23:59:00 1 0102 0"}));
}

// Levels decide the route: the "2" row goes into the ReceiveError list and brings a mail, and the
// "3" row must stay out of that list and travel as a contact change.
TEST_F(ErrorResendMqttTest, ErrorRowsGoAsOneListWithMailsAndContactRowsAsAContactChange) {
  StartResponder();
  Insert("2026-03-09 10:00:00", "2", "0102", "E-2", "overheat", "PCS-A", "1");
  Insert("2026-03-09 10:05:00", "3", "4", "Gate", "ON");
  ScopedLogCapture capture;
  Run();
  const auto lists = Captured("ReceiveError");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].find("level=\"2\""), std::string::npos) << lists[0];
  EXPECT_NE(lists[0].find("x=\"0\""), std::string::npos) << lists[0];
  EXPECT_EQ(lists[0].find("level=\"3\""), std::string::npos) << lists[0];
  // The mail of the "2" row carries its code, detail and the PCS of its physical id.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return !Captured("SendLoggerAlertMail").empty(); }));
  const std::string mail = Captured("SendLoggerAlertMail")[0];
  EXPECT_NE(mail.find("E-2"), std::string::npos) << mail;
  EXPECT_NE(mail.find("overheat"), std::string::npos) << mail;
  EXPECT_NE(mail.find("<p x=\"5\">PCS-A</p>"), std::string::npos) << mail;
  // The contact row goes through the contact-change upload, which marks it.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] {
    return SentFlags("2026-03-09") ==
           std::vector<std::string>{"2026-03-09 10:00:00 2 0102 1", "2026-03-09 10:05:00 3 4 1"};
  })) << SentFlags("2026-03-09")[1];
  const auto contacts = Captured("OutputContactChanged");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_NE(contacts[0].find("2026"), std::string::npos) << contacts[0];
  EXPECT_TRUE(capture->Contains(kLogLevelI, "ErrDatRSndMgr", "Send unsent err dat start."));
}

TEST_F(ErrorResendMqttTest, ARowThePolicyHoldsBackStaysUnsentAndIsNotListed) {
  // The entry covers level 1 alone; level 2 has none and is sent as usual.
  LoadSettings("<alert>" + Entry("1", 0, 0) + "</alert>");
  StartResponder();
  Insert("2026-03-09 08:00:00", "1", "0102", "E-held", "");
  Insert("2026-03-09 09:00:00", "2", "0102", "E-sent", "");
  Run();
  const auto lists = Captured("ReceiveError");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].find("E-held"), std::string::npos) << lists[0];
  EXPECT_EQ(SentFlags("2026-03-09"), (std::vector<std::string>{"2026-03-09 08:00:00 1 0102 0",
                                                               "2026-03-09 09:00:00 2 0102 1"}));

  // Once the policy lets the level through, a later run sends it.
  LoadSettings("");
  Run();
  // The captures of both runs are counted. The second list is for the held row, as the level 2 row
  // was already marked by the first run.
  ASSERT_EQ(Captured("ReceiveError").size(), 2u);
  EXPECT_EQ(SentFlags("2026-03-09"), (std::vector<std::string>{"2026-03-09 08:00:00 1 0102 1",
                                                               "2026-03-09 09:00:00 2 0102 1"}));
}

// With no error rows there is no empty ReceiveError document. Contact number 0 stands for the
// power event here, and its row is marked like that of any other contact.
TEST_F(ErrorResendMqttTest, AWindowOfContactRowsOnlySendsNoList) {
  StartResponder();
  Insert("2026-03-09 10:05:00", "3", "0", "", "ON-DOWN");
  Run();
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return !Captured("OutputContactChanged").empty(); }));
  ASSERT_TRUE(LogTestRoot::WaitFor([&] {
    return SentFlags("2026-03-09") == std::vector<std::string>{"2026-03-09 10:05:00 3 0 1"};
  }));
  // Checked after the contact row has been marked, when the run is long past the point where a
  // list would have been sent.
  EXPECT_TRUE(Captured("ReceiveError").empty());
  // The power event keeps its kind.
  EXPECT_NE(Captured("OutputContactChanged")[0].find("2026"), std::string::npos);
}

// The error list goes first and its refusal ends the run: no mail, no contact upload, and both
// rows keep sent = 0 so that a later run can pick them up.
TEST_F(ErrorResendMqttTest, AFailedListSendsNoContactsAndMarksNothing) {
  StartResponder({"ReceiveError=FAILURE"});
  Insert("2026-03-09 10:00:00", "2", "0102", "E-2", "");
  Insert("2026-03-09 10:05:00", "3", "4", "Gate", "ON");
  ScopedLogCapture capture;
  Run();
  EXPECT_TRUE(capture->Contains(kLogLevelI, "ErrDatRSndMgr", "Fail to send unsent dat."));
  ASSERT_EQ(Captured("ReceiveError").size(), 1u);
  EXPECT_TRUE(Captured("SendLoggerAlertMail").empty());
  // Nothing was queued for the contacts: a job queued after the run finds the channel empty.
  std::promise<void> drained;
  struct Mark : Request {
    explicit Mark(std::promise<void>* p) : p_(p) {}
    void Execute() override { p_->set_value(); }
    std::promise<void>* p_;
  };
  services_.EnqueueRequest(new Mark(&drained));
  // The request holds a bare pointer to the local promise, so the test must not leave this scope
  // before it has run.
  drained.get_future().wait();
  EXPECT_TRUE(Captured("OutputContactChanged").empty());
  EXPECT_EQ(SentFlags("2026-03-09"), (std::vector<std::string>{"2026-03-09 10:00:00 2 0102 0",
                                                               "2026-03-09 10:05:00 3 4 0"}));
}

// Four rows are unusable: minute 61, contact 12 beyond the single-digit range, contact "x" and
// contact "-1". They must not stop the good row from being sent.
TEST_F(ErrorResendMqttTest, RowsWithABadTimeOrContactNumberAreSkipped) {
  StartResponder();
  InsertRaw("2026-03-09", "2026-03-09 19:61:00", "2", "0102");
  InsertRaw("2026-03-09", "2026-03-09 11:00:00", "3", "12");
  InsertRaw("2026-03-09", "2026-03-09 11:01:00", "3", "x");
  InsertRaw("2026-03-09", "2026-03-09 11:02:00", "3", "-1");
  Insert("2026-03-09 12:00:00", "2", "0102", "E-good", "");
  ScopedLogCapture capture;
  Run();
  const auto lists = Captured("ReceiveError");
  ASSERT_EQ(lists.size(), 1u);
  // A broken time that was turned into the epoch instead of being rejected would show up in the
  // list as 1970.
  EXPECT_EQ(lists[0].find("1970"), std::string::npos) << lists[0];
  // One log line per bad row: 4 skips for 5 rows. This also shows that the bad rows were read and
  // then rejected, not just missed by the query.
  EXPECT_EQ(capture->Count("ResendUnsentData skip row."), 4u);
  EXPECT_EQ(SentFlags("2026-03-09"),
            (std::vector<std::string>{"2026-03-09 11:00:00 3 12 0", "2026-03-09 11:01:00 3 x 0",
                                      "2026-03-09 11:02:00 3 -1 0", "2026-03-09 12:00:00 2 0102 1",
                                      "2026-03-09 19:61:00 2 0102 0"}));
  EXPECT_TRUE(Captured("OutputContactChanged").empty());
}

// The sorting of one stored row, for every shape a row can take.
struct ClassifyCase {
  // Becomes the last part of the googletest name, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* time;
  const char* level;
  const char* physical_id;
  ErrorDataResendingManager::RowKind kind;
};

class ErrorResendClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

// Calls the classifier directly, with no broker or database. The two output pointers are checked
// according to the expected kind: time for errors and contacts, contact for contacts alone.
TEST_P(ErrorResendClassifyTest, SortsTheRow) {
  const ClassifyCase& c = GetParam();
  StatusLogData row;
  row.time_ = c.time;
  row.error_level_ = c.level;
  row.physical_id_ = c.physical_id;
  row.error_detail_ = "OFF-DOWN";
  std::shared_ptr<TimeStamp> time;
  std::shared_ptr<InputContactResult> contact;
  EXPECT_EQ(ErrorDataResendingManager::ClassifyRow(row, &time, &contact), c.kind);
  // For a skipped row the test makes no demand on what the outputs hold.
  if (c.kind == ErrorDataResendingManager::RowKind::kSkipped) return;
  ASSERT_TRUE(time);
  // Printing the parsed time must give back the stored text, which shows that no field was shifted
  // or normalised on the way.
  EXPECT_EQ(time->ToString(), c.time);
  if (c.kind == ErrorDataResendingManager::RowKind::kContact) {
    ASSERT_TRUE(contact);
    EXPECT_EQ(std::to_string(contact->GetNo()), c.physical_id);
    EXPECT_EQ(contact->ToString(), "OFF-DOWN");
    EXPECT_EQ(contact->GetTime().ToString(), c.time);
  }
}

using Kind = ErrorDataResendingManager::RowKind;
// The cases sit on the borders: contact 9 is accepted and 10 is not, "+1" is refused although many
// number parsers would take it, and hour 24 or a trailing "x" spoils an otherwise good time.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorResendClassifyTest,
    ::testing::Values(
        ClassifyCase{"Error", "2026-03-09 10:00:00", "2", "0102", Kind::kError},
        ClassifyCase{"PowerEvent", "2026-03-09 10:00:00", "3", "0", Kind::kContact},
        ClassifyCase{"Contact9", "2026-03-09 10:00:00", "3", "9", Kind::kContact},
        ClassifyCase{"ContactTen", "2026-03-09 10:00:00", "3", "10", Kind::kSkipped},
        ClassifyCase{"ContactEmpty", "2026-03-09 10:00:00", "3", "", Kind::kSkipped},
        ClassifyCase{"ContactSign", "2026-03-09 10:00:00", "3", "+1", Kind::kSkipped},
        ClassifyCase{"HourOutOfRange", "2026-03-09 24:00:00", "2", "0102", Kind::kSkipped},
        ClassifyCase{"Garbage", "yesterday", "2", "0102", Kind::kSkipped},
        ClassifyCase{"TrailingText", "2026-03-09 10:00:00x", "2", "0102", Kind::kSkipped},
        ClassifyCase{"Empty", "", "1", "0102", Kind::kSkipped}),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velk
