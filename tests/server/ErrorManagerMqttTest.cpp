// The error pipeline against a real mosquitto and the cloud responder: rows are uploaded on the
// program-wide request channel and marked sent when the server accepts them.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/ErrorManager.h"
#include "server/StatusCodeManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::LogTestRoot;

using test::Tree;

// The program-wide request channel as the daemon's top runs it: one worker.
class ChannelServices : public DaemonServices {
 public:
  ChannelServices() { channel_.Start(); }
  // The fixture's TearDown has already installed nullptr when this member is destroyed, so no
  // request can reach the channel through DaemonServices while it stops.
  ~ChannelServices() override { channel_.Stop(); }
  void EnqueueRequest(Request* request) override { channel_.Enqueue(request); }

 private:
  Channel channel_{1};
};

// Holds the channel's worker until released, so a test sees the state before the jobs run.
class GateRequest : public Request {
 public:
  explicit GateRequest(std::shared_future<void> open) : open_(std::move(open)) {}
  // wait() rather than get(): a test that returns early on a failed ASSERT destroys its promise
  // unset, which makes the future ready with a broken_promise error. wait() then simply returns,
  // while get() would throw inside the worker.
  void Execute() override { open_.wait(); }

 private:
  std::shared_future<void> open_;
};

class ErrorManagerMqttTest : public ::testing::Test {
 protected:
  // GTEST_SKIP leaves SetUp and the test body is not run, but TearDown still is, so it also meets
  // a broker and a responder that were never started.
  void SetUp() override {
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    StatusCodeManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    // The order matters: LoadSettings copies url_ into serverUrl, so loading before this line
    // would leave that element empty.
    url_ = broker_.Url("velk/errors");
    capture_ = root().path() + "/cloud";
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    LoadSettings("");
    DaemonServices::Install(&services_);
  }
  void TearDown() override {
    // services_ is a member of this fixture, so the installed pointer would dangle if it stayed in
    // place after the test.
    DaemonServices::Install(nullptr);
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
  }

  // May be called again by a test to replace what SetUp loaded. No manual clock is installed here,
  // so the valid-time entry names the month of the real clock; its hours from 0 to 0 put the
  // present outside the window.
  void LoadSettings(const std::string& alert, bool outsideValidTime = false) {
    const int month = TimeStamp::Now()->GetDateTime().month();
    const std::string window =
        outsideValidTime ? "<errorValidTime><validTime month=\"" + std::to_string(month) +
                               "\"><startTime>0</startTime><endTime>0</endTime></validTime>"
                               "</errorValidTime>"
                         : std::string();
    // A failed ASSERT_TRUE leaves only this helper. Called from SetUp it keeps the test body from
    // running, but a body that calls it directly runs on.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(
        "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url_ +
        "</serverUrl><cloudCooperation>1</cloudCooperation>" + window + "</general>" + alert +
        "<channelList><channel no=\"1\"><addressList><address no=\"2\"><deviceName>PCS-A"
        "</deviceName><type>PCS</type></address></addressList></channel></channelList>"
        "</logger>")));
    // Has to follow the load, since the valid hours are taken from the tree that was just read.
    VaildTimeManager::GetInstance()->Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
  }
  static std::string Entry(const std::string& level, int mode, int enabled) {
    return "<alertLevelList level=\"" + level + "\"><disableOutsideErrorValidTime>" +
           std::to_string(mode) + "</disableOutsideErrorValidTime><isEnableNotifyAlert>" +
           std::to_string(enabled) + "</isEnableNotifyAlert></alertLevelList>";
  }

  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }

  // The captured documents of one command, in arrival order.
  std::vector<std::string> Captured(const std::string& command) {
    return test::CapturedDocuments(capture_, command);
  }

  // Reaches from the start of yesterday to the start of the day after tomorrow, so a row written
  // around midnight is still found. A level missing from the list, such as "9", stays invisible to
  // Row and WaitSent.
  StatusLogDataBase::RowList Rows() {
    auto now = TimeStamp::Now();
    return StatusLogDataBase::GetInstance()->GetDatFromDateAndLogLevel(
        *now->DayStartPlusDays(-1), *now->DayStartPlusDays(2),
        {"1", "2", "3", "R1", "R2", "S", "7", "R7", "8", "10"});
  }
  std::shared_ptr<StatusLogData> Row(const std::string& level) {
    for (const auto& row : Rows()) {
      if (row->error_level_ == level) return row;
    }
    return nullptr;
  }
  // A missing row counts as not yet sent, so the wait may begin before the row exists.
  bool WaitSent(const std::string& level) {
    return LogTestRoot::WaitFor([&] {
      const auto row = Row(level);
      return row && row->sent_;
    });
  }
  // More documents than `count` also end the wait, so a test that needs the exact number checks it
  // afterwards.
  bool WaitCaptured(const std::string& command, size_t count) {
    return LogTestRoot::WaitFor([&] { return Captured(command).size() >= count; });
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  test::ScopedTimeZone zone_{"UTC"};
  LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  // Declared after the log root, the broker and the responder and therefore destroyed before them:
  // the worker stops while those objects still exist.
  ChannelServices services_;
  std::string url_;
  std::string capture_;
};

TEST_F(ErrorManagerMqttTest, ARowIsUnsentUntilTheServerAcceptsIt) {
  StartResponder();
  std::promise<void> gate;
  // Queued ahead of the report, this job occupies the single worker, so the upload cannot start
  // and the unsent check below does not race the server.
  services_.EnqueueRequest(new GateRequest(gate.get_future().share()));
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetect, TimeStamp(), "2", "0102",
                                       "E-2", "hot", "hot", "PCS-A", "1"});
  auto row = Row("2");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->sent_);
  gate.set_value();
  ASSERT_TRUE(WaitSent("2"));
  ASSERT_TRUE(WaitCaptured("SendLoggerAlertMail", 1));
  const auto errors = Captured("ReceiveError");
  ASSERT_EQ(errors.size(), 1u);
  // One string spans four attributes, so their order and spacing are checked as well.
  EXPECT_NE(errors[0].find("devicename=\"PCS-A\" devicenumber=\"1\" level=\"2\" "
                           "physicalid=\"0102\""),
            std::string::npos)
      << errors[0];
  // The mail names the PCS of the physical id from the settings.
  const std::string mail = Captured("SendLoggerAlertMail")[0];
  // "0102" matches channel 1, address 2 in the tree of LoadSettings, whose deviceName is PCS-A.
  EXPECT_NE(mail.find("<p x=\"5\">PCS-A</p>"), std::string::npos) << mail;
  EXPECT_NE(mail.find("<p x=\"6\">PCS-A</p>"), std::string::npos) << mail;

  // The recovery of a "2" is an "R2", uploaded as such.
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kRecover, TimeStamp(), "2", "0102",
                                       "E-2", "hot", "hot", "PCS-A", "1"});
  ASSERT_TRUE(WaitSent("R2"));
  const auto all = Captured("ReceiveError");
  // Captures add up over the test: index 0 is still the detection, index 1 the recovery.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[1].find("level=\"R2\""), std::string::npos) << all[1];
}

TEST_F(ErrorManagerMqttTest, ARefusedUploadLeavesTheRowUnsent) {
  StartResponder({"ReceiveError=FAILURE"});
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetect, TimeStamp(), "1", "0102", "E-1", "", "", "", ""});
  // A refusal changes nothing in the row that could be waited for. The test relies on the mail
  // following the upload on the same worker: once it is captured, the refusal has been dealt with.
  ASSERT_TRUE(WaitCaptured("SendLoggerAlertMail", 1));
  ASSERT_EQ(Captured("ReceiveError").size(), 1u);
  EXPECT_FALSE(Row("1")->sent_);
}

TEST_F(ErrorManagerMqttTest, ARefusingPolicySendsNothing) {
  LoadSettings("<alert>" + Entry("2", 0, 0) + Entry("1", 0, 1) + "</alert>");
  StartResponder();
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetect, TimeStamp(), "2", "0102", "E-2", "", "", "", ""});
  // A level the policy allows goes out after it, on the same channel.
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetect, TimeStamp(), "1", "0102", "E-1", "", "", "", ""});
  // Level "1" is the marker. Anything queued for "2" would have gone out before it, so a single
  // captured error shows that "2" was held back, without waiting for a timeout.
  ASSERT_TRUE(WaitSent("1"));
  ASSERT_TRUE(WaitCaptured("SendLoggerAlertMail", 1));
  const auto errors = Captured("ReceiveError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("level=\"1\""), std::string::npos);
  EXPECT_EQ(Captured("SendLoggerAlertMail").size(), 1u);
  EXPECT_FALSE(Row("2")->sent_);
}

TEST_F(ErrorManagerMqttTest, TheAnalogInputMailsAsAnlg1WithoutPcs) {
  StartResponder();
  ErrorManager::GetInstance()->SetAnalogError(true, "no signal");
  ASSERT_TRUE(WaitSent("7"));
  ASSERT_TRUE(WaitCaptured("SendLoggerAlertMail", 1));
  const std::string mail = Captured("SendLoggerAlertMail")[0];
  EXPECT_NE(mail.find("<p x=\"1\">7</p>"), std::string::npos) << mail;
  EXPECT_NE(mail.find("<p x=\"6\">anlg1</p>"), std::string::npos) << mail;
  // The prefix "P" would match a PCS name such as PCS-A, so its absence shows that field 5 names
  // none.
  EXPECT_EQ(mail.find("<p x=\"5\">P"), std::string::npos) << mail;
}

TEST_F(ErrorManagerMqttTest, APowerOutageIsMailedEvenOutsideTheValidTimeAndMarksOnlyItsRows) {
  LoadSettings("<alert>" + Entry("3", 1, 1) + "</alert>", true);
  StartResponder();
  auto outage = std::make_shared<InputContactResult>(0, true, true);
  // Another contact row of the same second that is not in the list waits for its own upload.
  ASSERT_TRUE(
      StatusLogDataBase::GetInstance()->Insert(outage->GetTime(), "3", "4", "Gate", "ON", "", ""));
  // The flag asks for the rows to be written; the inserted row of contact 4 is not in the list and
  // shares only time and level with the outage.
  ErrorManager::GetInstance()->InputContactChange({outage}, true);
  ASSERT_TRUE(WaitCaptured("SendLoggerAlertMail", 1));
  // The sent mark is awaited apart from the mail. Only when contact 0 has it does an unsent
  // contact 4 prove that the marking went by contact and not just by time and level.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] {
    for (const auto& row : Rows()) {
      if (row->physical_id_ == "0" && row->sent_) return true;
    }
    return false;
  }));
  for (const auto& row : Rows()) {
    if (row->physical_id_ == "0") {
      EXPECT_EQ(row->error_detail_, "ON-DOWN");
    }
    if (row->physical_id_ == "4") {
      EXPECT_FALSE(row->sent_);
    }
  }
  const std::string mail = Captured("SendLoggerAlertMail")[0];
  EXPECT_NE(mail.find("<p x=\"8\">停電</p>"), std::string::npos) << mail;
  EXPECT_NE(mail.find("<p x=\"7\">0</p>"), std::string::npos) << mail;
  const auto changes = Captured("OutputContactChanged");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NE(changes[0].find("rzPowerOutage=\"1\""), std::string::npos) << changes[0];

  // An ordinary contact change is not forced: outside the valid time no mail goes out.
  ErrorManager::GetInstance()->InputContactChange(
      {std::make_shared<InputContactResult>(2, true, "Door")}, true);
  // The count includes the outage's own document, so 2 means that the door change has arrived. The
  // mail count staying at 1 is then meaningful.
  ASSERT_TRUE(WaitCaptured("OutputContactChanged", 2));
  EXPECT_EQ(Captured("SendLoggerAlertMail").size(), 1u);
}

TEST_F(ErrorManagerMqttTest, NotificationErrorsIgnoreTheirPolicy) {
  LoadSettings("<alert>" + Entry("10", 0, 0) + "</alert>");
  StartResponder();
  // The entry for "10" disables notification, yet the row is expected to be uploaded and marked
  // sent, with no mail.
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetectNotification, TimeStamp(),
                                       "10", "0001", "PLC-7", "bridge", "", "PLC", "1"});
  ASSERT_TRUE(WaitSent("10"));
  EXPECT_EQ(Captured("SendLoggerAlertMail").size(), 0u);
}

TEST_F(ErrorManagerMqttTest, StatusCodeChangesAreUploadedOnce) {
  StartResponder();
  // The second "A" is no change, so three calls give two rows and two uploads.
  for (const char* code : {"A", "A", "B"}) {
    StatusCodeManager::GetInstance()->SetStatusCode("0102", code, TimeStamp(), "PCS-A", "1");
  }
  ASSERT_TRUE(LogTestRoot::WaitFor([&] {
    const auto rows = Rows();
    // The size test comes first and guards the two index accesses while rows are still missing.
    return rows.size() == 2 && rows[0]->sent_ && rows[1]->sent_;
  }));
  EXPECT_EQ(Captured("ReceiveError").size(), 2u);
  EXPECT_EQ(Captured("SendLoggerAlertMail").size(), 0u);
}

}  // namespace
}  // namespace velk
