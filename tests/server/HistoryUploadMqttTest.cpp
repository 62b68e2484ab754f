// The output-control and OVGR/UPR/RPR history uploads against a real mosquitto and the cloud
// responder: unsent rows go in batches, accepted batches are marked sent, and nothing is marked
// on a refusal, a late answer or the daemon's stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/OCHistorySendManager.h"
#include "server/ORHistorySendManager.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::LogTestRoot;
using test::Tree;

// Log tags and command names shared by the tests. The command names serve twice: to look up
// captured documents and, joined with "=FAILURE" or "=delay:6000", to tell the responder how to
// answer.
const char kOcTag[] = "OCHisSndMgr";
const char kOrTag[] = "ORHisSndMgr";
const char kOcCommand[] = "UpdateOutputControlHistory";
const char kOrCommand[] = "UpdateOvgrUprRprHistory";

// The program-wide request channel and the function mode as the daemon's top gives them.
class ChannelServices : public DaemonServices {
  class Mark : public Request {
   public:
    // The promise is shared with Drain(), so a request that runs after Drain() has given up
    // waiting still has a live promise to fulfil.
    explicit Mark(std::shared_ptr<std::promise<void>> done) : done_(std::move(done)) {}
    void Execute() override { done_->set_value(); }

   private:
    std::shared_ptr<std::promise<void>> done_;
  };

 public:
  ChannelServices() { channel_.Start(); }
  ~ChannelServices() override { channel_.Stop(); }
  void EnqueueRequest(Request* request) override { channel_.Enqueue(request); }
  int GetFuncMode() const override { return func_mode.load(); }
  // True once every request queued before this call has run (false after `limit`).
  bool Drain(std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Queues a marker behind the existing requests and waits for it. With a single worker the
    // marker's turn comes after theirs, so a true result means they have finished.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    channel_.Enqueue(new Mark(done));
    return future.wait_for(limit) == std::future_status::ready;
  }

  // Atomic because a test changes it while other threads may read it through GetFuncMode(). The
  // value 4 lets the output-control upload run; 0 leaves every control function disabled.
  std::atomic<int> func_mode{4};

 private:
  Channel channel_{1};
};

// Fixture for two uploads that run differently. The output-control upload reports its state
// through IsRunning(), while the relay upload runs on the request channel and is followed by
// draining that channel or by watching the log.
class HistoryUploadMqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    // Stores and senders are singletons that outlive a test, so their state is cleared before and
    // after each one. For the senders this includes the stop, after which they would refuse
    // further uploads.
    oc_store_->ResetForTest();
    or_store_->ResetForTest();
    oc_->ResetForTest();
    or_->ResetForTest();
    ServerSendManager::GetInstance()->ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/history");
    capture_ = root().path() + "/cloud";
    // Longer than the uploads' own five-second wait, so a late server is a time-out of theirs.
    test::WriteMqttConf(root(), "replyTimeoutMs=10000\nconnectTimeoutMs=3000\n");
    LoadSettings(true);
    DaemonServices::Install(&services_);
  }
  void TearDown() override {
    // As the daemon's stop ends the server link: no message is left under way at the exit.
    ServerSendManager::GetInstance()->Stop();
    oc_->ResetForTest();
    // The order matters: Stop makes a waiting relay upload give up, Drain lets it leave the
    // request channel, and only then are the sender reset and the services withdrawn.
    or_->Stop();
    services_.Drain();
    or_->ResetForTest();
    DaemonServices::Install(nullptr);
    responder_.Stop();
    broker_.Stop();
    oc_store_->ResetForTest();
    or_store_->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
  }

  // `linked` sets cloudCooperation, which decides whether the histories may go to the server at
  // all. It can be called again within a test to cut the link.
  void LoadSettings(bool linked) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" +
             url_ + "</serverUrl><cloudCooperation>" + (linked ? "1" : "0") +
             "</cloudCooperation></general><channelList><channel no=\"1\"><addressList>"
             "<address no=\"2\"><deviceName>PCS-A</deviceName><type>PCS</type></address>"
             "</addressList></channel></channelList></logger>")));
  }
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }
  std::vector<std::string> Documents(const std::string& command) {
    return test::CapturedDocuments(capture_, command);
  }
  // Counts the openings of "<p " in a document, one for each history record. Searching on from at
  // + 1 keeps the same match from being found twice.
  static size_t Records(const std::string& document) {
    size_t count = 0;
    for (size_t at = document.find("<p "); at != std::string::npos;
         at = document.find("<p ", at + 1)) {
      ++count;
    }
    return count;
  }

  // `count` unsent output-control rows of today, one second apart from `offset` seconds past
  // midnight, and one sent row before them.
  void SeedOc(int count, int offset = 0) {
    const auto day = TimeStamp::Now()->DayStartPlusDays(0);
    OCHistoryDatabase::RowList rows;
    // The loop runs count + 1 times, since row 0 is the one already sent. SeedOc(3) writes
    // 00:00:00 as sent and 00:00:01 to 00:00:03 as unsent.
    for (int i = 0; i <= count; ++i) {
      TimeStamp time(*day);
      // Poco's resolution is the number of timestamp units in a second, so the second argument
      // counts seconds.
      time.Add(Poco::Timestamp::resolution(), offset + i);
      auto row = std::make_shared<OutputControlHistoryData>();
      row->date_ = time.ToString();
      row->rate_ = 50 + i % 50;
      row->sent_ = i == 0;
      rows.push_back(row);
    }
    ASSERT_TRUE(oc_store_->InsertOutputControlHistory(rows));
  }
  // `count` unsent closed relay events of today.
  void SeedOr(int count) {
    const auto day = TimeStamp::Now()->DayStartPlusDays(0);
    ORHistoryDatabase::RowList rows;
    for (int i = 0; i < count; ++i) {
      TimeStamp time(*day);
      // Events start two seconds apart and recover one second later, so they never overlap. With
      // SeedOr(100) the last runs from 00:03:18 to 00:03:19.
      time.Add(Poco::Timestamp::resolution(), 2 * i);
      TimeStamp recovered(time);
      recovered.Add(Poco::Timestamp::resolution(), 1);
      auto row = std::make_shared<OvgrRprHistoryData>();
      row->error_date_ = time.ToString();
      // Cycles through the types 1, 2 and 3, so a batch of three or more holds them all.
      row->error_type_ = 1 + i % 3;
      row->recover_date_ = recovered.ToString();
      rows.push_back(row);
    }
    ASSERT_TRUE(or_store_->InsertOvgrRprHistory(rows));
  }
  // Queries the database file directly, so the count shows what has really been written and not
  // what the store might hold in memory.
  long long OcUnsent() {
    return test::SqliteProbe::Int(oc_store_->GetCurrentFilePath(),
                                  "SELECT count(*) FROM output_control_history WHERE sent = 0");
  }
  long long OrUnsent() {
    return test::SqliteProbe::Int(or_store_->GetCurrentFilePath(),
                                  "SELECT count(*) FROM ovgr_rpr_history WHERE sent = 0");
  }
  bool WaitOcIdle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return LogTestRoot::WaitFor([&] { return !oc_->IsRunning(); }, limit);
  }
  // Waits until every message queued on the server link before it has been answered.
  static void DrainServerLink() {
    // Sends one more message and waits for its answer. Messages are answered in turn, so
    // everything queued earlier is over by then. The 30 seconds leave room for two answers delayed
    // by 6 seconds each.
    auto future = ServerSendManager::GetInstance()->SendGetUseParticularThreshold();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  test::ScopedTimeZone zone_{"UTC"};
  LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  ChannelServices services_;
  OCHistorySendManager* oc_ = OCHistorySendManager::GetInstance();
  ORHistorySendManager* or_ = ORHistorySendManager::GetInstance();
  OCHistoryDatabase* oc_store_ = OCHistoryDatabase::GetInstance();
  ORHistoryDatabase* or_store_ = ORHistoryDatabase::GetInstance();
  std::string url_;
  std::string capture_;
};

// Two separate gates are tried: function mode 0, which logs its refusal, and a missing server
// link, which blocks both histories.
TEST_F(HistoryUploadMqttTest, WithoutAControlFunctionOrLinkNoOutputControlHistoryGoes) {
  StartResponder();
  SeedOc(3);
  services_.func_mode = 0;
  ScopedLogCapture capture;
  oc_->SendOutputControlHistoryToCloud();
  EXPECT_TRUE(capture->Contains(
      kLogLevelV, kOcTag,
      "SendOutputControlHistoryToCloud fail. SCCtl disable, OCtl disable, Ofs disable"));
  EXPECT_FALSE(oc_->IsRunning());

  // Not linked to the server: quietly nothing, for both histories.
  services_.func_mode = 4;
  LoadSettings(false);
  SeedOr(2);
  oc_->SendOutputControlHistoryToCloud();
  or_->SendHistory(false);
  EXPECT_FALSE(oc_->IsRunning());
  // Absence can be trusted only after both queues are empty. The request channel goes first,
  // because a request on it could still put a message on the server link.
  ASSERT_TRUE(services_.Drain());
  DrainServerLink();
  EXPECT_TRUE(Documents(kOcCommand).empty());
  EXPECT_TRUE(Documents(kOrCommand).empty());
  EXPECT_EQ(OcUnsent(), 3);
}

// Exactly one full batch of 1000. A full batch does not tell whether more rows follow, so the loop
// looks once more, finds nothing and stops.
TEST_F(HistoryUploadMqttTest, AThousandOutputControlRowsGoInOneBatchThenTheLoopStops) {
  StartResponder();
  SeedOc(1000);
  ASSERT_EQ(OcUnsent(), 1000);
  ScopedLogCapture capture;
  oc_->SendOutputControlHistoryToCloud(1);
  ASSERT_TRUE(WaitOcIdle());
  const auto documents = Documents(kOcCommand);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(Records(documents[0]), 1000u);
  EXPECT_EQ(OcUnsent(), 0);
  // Two look-ups but one success: the second look-up had no rows to send, which fits the single
  // document above.
  EXPECT_EQ(capture->Count("Snd his list latest 1000"), 2u);
  EXPECT_EQ(capture->Count("Snd his list Success"), 1u);
  // The newest of the batch is the last of the seeded rows.
  TimeStamp newest(*TimeStamp::Now()->DayStartPlusDays(0));
  // Row 1000 lies 1000 seconds past midnight, at 00:16:40. The oldest is 00:00:01, because the row
  // at midnight was seeded as sent and must not be in the batch.
  newest.Add(Poco::Timestamp::resolution(), 1000);
  TimeStamp oldest(*TimeStamp::Now()->DayStartPlusDays(0));
  oldest.Add(Poco::Timestamp::resolution(), 1);
  EXPECT_TRUE(
      capture->Contains(kLogLevelD, kOcTag,
                        "Snd output his start-end:" + oldest.ToString() + "-" + newest.ToString()));
}

TEST_F(HistoryUploadMqttTest, AHundredRelayRowsGoInOneBatchThenThePassFindsNoData) {
  StartResponder();
  SeedOr(100);
  ScopedLogCapture capture;
  or_->SendHistory(true);
  // The "no data" line ends the pass, so once it appears the document, the marks and the log lines
  // can be read.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return capture->ContainsText("his list no data"); }));
  const auto documents = Documents(kOrCommand);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(Records(documents[0]), 100u);
  EXPECT_EQ(OrUnsent(), 0);
  std::vector<std::string> order;
  for (const auto& line : capture->Lines()) {
    // Keeps the relay lines that begin with the common prefix and drops the repeated "latest 100"
    // look-ups, leaving the outcomes in order: one success, then no data.
    if (line.tag == kOrTag && line.message.rfind("Snd OVGR RPR UPR his list ", 0) == 0 &&
        line.message != "Snd OVGR RPR UPR his list latest 100") {
      order.push_back(line.message);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Snd OVGR RPR UPR his list Success",
                                             "Snd OVGR RPR UPR his list no data"}));
}

TEST_F(HistoryUploadMqttTest, ALateServerIsATimeOutAndItsAnswerMarksNothing) {
  // Six seconds lies between the two limits: longer than the uploads' own wait of five, shorter
  // than the link's reply timeout of ten. The uploads therefore time out while the link still
  // receives the answers.
  StartResponder(
      {std::string(kOcCommand) + "=delay:6000", std::string(kOrCommand) + "=delay:6000"});
  SeedOc(3);
  SeedOr(3);
  ScopedLogCapture capture;
  oc_->SendOutputControlHistoryToCloud();
  or_->SendHistory(false);
  ASSERT_TRUE(WaitOcIdle());
  ASSERT_TRUE(services_.Drain());
  EXPECT_TRUE(capture->Contains(kLogLevelE, kOcTag, "Snd His tmout."));
  EXPECT_TRUE(capture->Contains(kLogLevelE, kOrTag, "Snd His tm out."));
  // The abandoned messages are still sent in their turn; their answers mark nothing.
  DrainServerLink();
  EXPECT_EQ(Documents(kOcCommand).size(), 1u);
  EXPECT_EQ(Documents(kOrCommand).size(), 1u);
  EXPECT_EQ(OcUnsent(), 3);
  EXPECT_EQ(OrUnsent(), 3);
}

// A refused batch is not tried again within the same upload, so each command is captured once and
// the rows wait for a later upload.
TEST_F(HistoryUploadMqttTest, ARefusalStopsTheLoopAndLeavesTheRowsUnsent) {
  StartResponder({std::string(kOcCommand) + "=FAILURE", std::string(kOrCommand) + "=FAILURE"});
  SeedOc(2);
  SeedOr(2);
  ScopedLogCapture capture;
  oc_->SendOutputControlHistoryToCloud();
  or_->SendHistory(false);
  ASSERT_TRUE(WaitOcIdle());
  // There is no idle check for the relay upload here, so its failure line in the log serves as the
  // sign that it has ended.
  ASSERT_TRUE(LogTestRoot::WaitFor(
      [&] { return capture->ContainsText("Snd OVGR RPR UPR His fail. [0]"); }));
  EXPECT_TRUE(capture->Contains(kLogLevelE, kOcTag, "Snd His fail. [0]"));
  EXPECT_EQ(Documents(kOcCommand).size(), 1u);
  EXPECT_EQ(Documents(kOrCommand).size(), 1u);
  EXPECT_EQ(OcUnsent(), 2);
  EXPECT_EQ(OrUnsent(), 2);
}

TEST_F(HistoryUploadMqttTest, ASecondCallDuringAnUploadStartsNothing) {
  // The delay of one second keeps the first upload running while the second call is made.
  StartResponder({std::string(kOcCommand) + "=delay:1000"});
  SeedOc(2);
  ScopedLogCapture capture;
  oc_->SendOutputControlHistoryToCloud();
  oc_->SendOutputControlHistoryToCloud();
  EXPECT_TRUE(capture->Contains(kLogLevelE, kOcTag, "SendOutputControlHistoryToCloud not nullptr"));
  ASSERT_TRUE(WaitOcIdle());
  EXPECT_EQ(Documents(kOcCommand).size(), 1u);
  EXPECT_EQ(OcUnsent(), 0);
  // Rows recorded after the upload go with the next one.
  SeedOc(1, 100);
  oc_->SendOutputControlHistoryToCloud();
  ASSERT_TRUE(WaitOcIdle());
  EXPECT_EQ(Documents(kOcCommand).size(), 2u);
}

TEST_F(HistoryUploadMqttTest, TheDaemonStopEndsAnUploadAtOnceAndRefusesNewOnes) {
  // With "none" the responder takes the message but never answers, so nothing except the stop can
  // end the uploads early.
  StartResponder({std::string(kOcCommand) + "=none", std::string(kOrCommand) + "=none"});
  SeedOc(2);
  SeedOr(2);
  ScopedLogCapture capture;
  oc_->SendOutputControlHistoryToCloud();
  // Makes sure the message has reached the cloud, so that the stop meets an upload waiting for its
  // answer and not one still starting.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return Documents(kOcCommand).size() == 1u; }));
  // The relay upload waits behind the unanswered message.
  or_->SendHistory(false);
  ASSERT_TRUE(LogTestRoot::WaitFor(
      [&] { return capture->ContainsText("Snd OVGR RPR UPR his list latest 100"); }));
  const auto stopping = std::chrono::steady_clock::now();
  oc_->Stop();
  or_->Stop();
  // Checked without waiting: the output-control upload must already be over when Stop() returns.
  EXPECT_FALSE(oc_->IsRunning());
  // The relay upload on the request channel gives up its wait too.
  ASSERT_TRUE(services_.Drain(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
  // Drops the look-up lines of the first uploads; any such line found below would come from a call
  // made after the stop.
  capture->Clear();
  oc_->SendOutputControlHistoryToCloud();
  or_->SendHistory(false);
  EXPECT_FALSE(oc_->IsRunning());
  ASSERT_TRUE(services_.Drain());
  EXPECT_FALSE(capture->ContainsText("Snd OVGR RPR UPR his list latest 100"));
  EXPECT_FALSE(capture->ContainsText("Snd his list latest 1000"));
  EXPECT_EQ(OcUnsent(), 2);
  EXPECT_EQ(OrUnsent(), 2);
}

}  // namespace
}  // namespace velk
