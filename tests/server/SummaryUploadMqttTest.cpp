// The summary upload against a real mosquitto and the cloud responder: unsent measurement-log
// rows go as ReceiveLog on the program-wide request channel and are marked sent once accepted.
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/SendSummaryLogController.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

using test::LogTestRoot;

// Returns the tree as a unique_ptr because LoadFromString takes it over.
std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

// Counts requests and hands them to a real channel, so uploads run asynchronously and tests have
// to wait for the result. The channel runs from construction to destruction of this object.
class ChannelServices : public DaemonServices {
 public:
  ChannelServices() { channel_.Start(); }
  ~ChannelServices() override { channel_.Stop(); }
  void EnqueueRequest(Request* request) override {
    // Counted before the request is handed over, so the count already includes a request that the
    // channel finishes at once. It is atomic because tests read it while other threads may be
    // queueing.
    ++queued_;
    channel_.Enqueue(request);
  }
  int queued() const { return queued_.load(); }

 private:
  std::atomic<int> queued_{0};
  Channel channel_{1};
};

// Each test writes rows to the day file, asks the controller for an upload and then compares three
// sides: the sent flags in the file, the documents the responder saved and the controller's state.
// The store, the controller and the settings outlive the fixture, while the broker, the channel
// and the directories do not, which decides the order in TearDown.
class SummaryUploadMqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body but TearDown still runs, so everything there has to
    // cope with a broker that was not started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    store_->ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    // The broker's port is known once it has started, so the address is built after that and
    // before the settings that contain it are loaded.
    url_ = "mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/velk/summary";
    capture_ = root().path() + "/cloud";
    chmod(root()
              .WriteFile("/usr/local/etc/kestahome/SettingsXML/mqttif.conf",
                         "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n")
              .c_str(),
          0600);
    LoadSettings(true);
    DaemonServices::Install(&services_);
    // Removes the staggered wait before an upload. The last-sent time is put an hour back so that
    // rows stamped 30 s ago lie inside the range an upload reads.
    controller_->SetSendWaitMs(0);
    controller_->SetLastSentTimeForTest(*TimeStamp::NowPlusMs(-3600 * 1000));
  }
  void TearDown() override {
    if (controller_ != nullptr) {
      // The controller may still be waiting for its resend, which comes after 10 s; the 20 s limit
      // covers that. Removing the services earlier would leave a running upload without the
      // channel it uses.
      LogTestRoot::WaitFor([&] { return !controller_->IsSending(); }, std::chrono::seconds(20));
    }
    DaemonServices::Install(nullptr);
    responder_.Stop();
    broker_.Stop();
    store_->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
  }
  // Can be called again in the middle of a test to switch the link on or off. It returns void
  // because the ASSERT macros require that.
  void LoadSettings(bool linked) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" +
             url_ + "</serverUrl><cloudCooperation>" + (linked ? "1" : "0") +
             "</cloudCooperation></general></logger>")));
  }
  // Two rows of the running period, written to the day file.
  void WriteRows() {
    // A time already past: an upload reads up to its own start.
    time_ = TimeStamp::CreateFromDateTimeString(
        TimeStamp::NowPlusMs(-30000)->Format(TimeStamp::kDateTimePattern));
    store_->AddMeasurementLogData(*time_, "0101", "01", 2000, "101100", 2, 3, 7);
    store_->AddMeasurementLogData(*time_, "0101", "01", 12345, "303202", 2, 1, 7);
    ASSERT_TRUE(store_->WriteCacheLogData(*time_));
    // Remembered now because GetFilePath gives a different path once the day has moved on to a
    // continuation file.
    day_file_ = store_->GetFilePath(*time_);
  }
  long long Sent() {
    return test::SqliteProbe::Int(day_file_, "SELECT count(*) FROM measurement_log WHERE sent=1");
  }
  // Keeps names ending in a dash, the command and .xml; the 5 is the length of the dash and the
  // extension together. The size check comes first so that the subtraction cannot wrap below zero.
  // A missing directory gives an empty list.
  std::vector<std::string> Captured(const std::string& command) {
    std::vector<std::string> names;
    if (DIR* d = opendir(capture_.c_str())) {
      while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() > command.size() + 5 &&
            name.compare(name.size() - command.size() - 5, std::string::npos,
                         "-" + command + ".xml") == 0) {
          names.push_back(name);
        }
      }
      closedir(d);
    }
    // readdir returns entries in no defined order, so sorting is what makes the result repeatable.
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts;
    for (const auto& name : names) texts.push_back(test::ReadWholeFile(capture_ + "/" + name));
    return texts;
  }
  // Both flags are needed: during the wait before an upload the request is pending but nothing is
  // being sent yet. Returns false when the limit runs out first.
  bool WaitIdle(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return LogTestRoot::WaitFor(
        [&] { return !controller_->IsRequestPending() && !controller_->IsSending(); }, limit);
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  // Declared first so that the time zone is set while the other members are built and is restored
  // after they are gone.
  test::ScopedTimeZone zone_{"UTC"};
  LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  ChannelServices services_;
  SummaryDatabase* store_ = SummaryDatabase::GetInstance();
  SendSummaryLogController* controller_ = ServerSendManager::GetInstance()->GetSummaryController();
  std::string url_;
  std::string capture_;
  std::string day_file_;
  std::shared_ptr<TimeStamp> time_;
};

TEST_F(SummaryUploadMqttTest, AcceptedRowsAreMarkedSentAndASecondRequestQueuesNothing) {
  ASSERT_TRUE(responder_.Start(url_, capture_));
  WriteRows();
  // The 300 ms keep the first request pending while the second arrives, so the two are merged and
  // one request is queued.
  controller_->SetSendWaitMs(300);
  controller_->RequestSend();
  controller_->RequestSend();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(services_.queued(), 1);
  EXPECT_EQ(Sent(), 2);
  EXPECT_TRUE(SummaryDatabase::GetInstance()->GetBatch().empty()) << "marked rows are let go";
  const auto logs = Captured("ReceiveLog");
  ASSERT_EQ(logs.size(), 1u);
  // These are the first ten digits of 010101101100, which is device 0101, branch 01 and value
  // 101100 joined.
  EXPECT_NE(logs[0].find("0101011011"), std::string::npos) << logs[0];

  // Nothing unsent: no document goes.
  controller_->RequestSend();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Captured("ReceiveLog").size(), 1u);
}

// A flush that fails (as on a full card) moves the day to its continuation; once the server
// accepts, the rows the day file took before go too, each marked sent in its own file.
TEST_F(SummaryUploadMqttTest, RowsOfEveryFileOfTheDayAreUploadedAndMarked) {
  ASSERT_TRUE(responder_.Start(url_, capture_));
  WriteRows();
  // The trigger makes each further insert fail while the two rows already in the file stay
  // readable and can still be updated, so they can be marked sent later.
  ASSERT_TRUE(test::SqliteProbe::Exec(day_file_,
                                      "CREATE TRIGGER full BEFORE INSERT ON measurement_log BEGIN "
                                      "SELECT RAISE(FAIL, 'database or disk is full'); END;"));
  store_->AddMeasurementLogData(*time_, "0101", "01", 3000, "101101", 2, 3, 7);
  store_->AddMeasurementLogData(*time_, "0101", "01", 4000, "101102", 2, 3, 7);
  EXPECT_FALSE(store_->WriteCacheLogData(*time_));
  const std::string continuation = store_->GetFilePath(*time_);
  ASSERT_NE(continuation, day_file_);
  // The two new rows are not added again: they stayed in the cache when the first write failed,
  // and this write puts them into the continuation.
  ASSERT_TRUE(store_->WriteCacheLogData(*time_));

  controller_->RequestSend();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Sent(), 2);
  EXPECT_EQ(
      test::SqliteProbe::Int(continuation, "SELECT count(*) FROM measurement_log WHERE sent=1"), 2);
  const auto logs = Captured("ReceiveLog");
  // One document carries the rows of both files; the two counts above show that each row was then
  // marked in the file it came from.
  ASSERT_EQ(logs.size(), 1u);
  for (const char* id : {"0101011011", "010101303202", "010101101101", "010101101102"}) {
    EXPECT_NE(logs[0].find(id), std::string::npos) << id << logs[0];
  }
}

TEST_F(SummaryUploadMqttTest, RefusalKeepsRowsUnsentResendsOnceAndALaterUploadSendsThem) {
  ASSERT_TRUE(responder_.Start(url_, capture_, {"ReceiveLog=FAILURE"}));
  WriteRows();
  controller_->RequestSend();
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return controller_->IsLastFailed(); }));
  // The sending flag stays set between the refusal and the resend, so the whole exchange counts as
  // one upload.
  EXPECT_TRUE(controller_->IsSending());
  EXPECT_EQ(Sent(), 0);
  // The resend comes from the 10 s timer, is refused too and is not retried.
  ASSERT_TRUE(WaitIdle(std::chrono::seconds(20)));
  EXPECT_FALSE(controller_->IsLastFailed());
  EXPECT_EQ(Captured("ReceiveLog").size(), 2u);
  EXPECT_EQ(Sent(), 0);
  EXPECT_TRUE(SummaryDatabase::GetInstance()->GetBatch().empty()) << "given-up rows are let go";

  responder_.Stop();
  ASSERT_TRUE(responder_.Start(url_, capture_));
  // The refused rows still have sent=0 in the day file, so a new request reads them again from
  // there, although the batch in memory was let go.
  controller_->RequestSend();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Sent(), 2);
}

// A last-sent time three days old is read from the floor, two Japan-time days back.
TEST_F(SummaryUploadMqttTest, OldLastSentTimeReadsFromTheFloor) {
  ASSERT_TRUE(responder_.Start(url_, capture_));
  WriteRows();
  controller_->SetLastSentTimeForTest(*TimeStamp::NowPlusMs(-3LL * 24 * 3600 * 1000));
  controller_->RequestSend();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Sent(), 2);
  // After the upload the last-sent time has moved from three days back to within the last minute.
  EXPECT_GT(controller_->GetLastSentTime().EpochSeconds(),
            TimeStamp::NowPlusMs(-60000)->EpochSeconds());
}

// A resend due while the link has been switched off is given up: the stop's final summary must
// not wait on a sending flag that nothing would clear.
TEST_F(SummaryUploadMqttTest, DisabledLinkQueuesNothingAndEndsADueResend) {
  ASSERT_TRUE(responder_.Start(url_, capture_, {"ReceiveLog=FAILURE"}));
  WriteRows();
  controller_->RequestSend();
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return controller_->IsLastFailed(); }));
  // The link goes off while the resend is still due. The next request finds it off, clears both
  // flags before returning and queues nothing, so the checks need no wait. The count is compared
  // with the one taken just before, because the first attempt was queued already.
  LoadSettings(false);
  const int queued = services_.queued();
  controller_->RequestSend();
  EXPECT_EQ(services_.queued(), queued);
  EXPECT_FALSE(controller_->IsSending());
  EXPECT_FALSE(controller_->IsLastFailed());
  EXPECT_EQ(Sent(), 0);
}

}  // namespace
}  // namespace velk
