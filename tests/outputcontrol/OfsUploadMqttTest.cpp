// The hourly uploads of fluctuation suppression against a real mosquitto and the cloud responder:
// the combined power history and the NOD counts go on the program-wide request channel and are
// marked sent once the server accepts them.
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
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
#include "core/XmlNode.h"
#include "outputcontrol/OfsSendNodCountManager.h"
#include "outputcontrol/OfsUpdateCombinedPowerHistoryManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/NodCountDatabase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

using test::LogTestRoot;
using test::SqliteProbe;

// The document is held by a local AutoPtr and released on return, so callers keep just the XmlNode
// tree built from its root element.
std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

// Works in whole seconds, so a fraction in the text would be lost. The text has to parse, because
// the result is dereferenced at once.
int64_t UtcMicros(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text)->EpochSeconds() * 1000000LL;
}

// Restarts the search one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The tests search for text ending in a space, so that a longer element name
// with the same start is not counted.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The program-wide request channel: one worker, and a way to wait until it has run everything
// queued so far.
class ChannelServices : public DaemonServices {
 public:
  ChannelServices() { channel_.Start(); }
  ~ChannelServices() override { channel_.Stop(); }
  // Counts before handing over. The marker of Drain goes to the channel directly, so queued()
  // reports just the requests that came in through this interface.
  void EnqueueRequest(Request* request) override {
    ++queued_;
    channel_.Enqueue(request);
  }
  int queued() const { return queued_.load(); }
  // Puts a marker behind the requests already queued and waits for it to run. True means the
  // worker got that far, not that an upload was accepted; false means 30 seconds passed first.
  bool Drain() {
    // Shared with the marker: after a time-out the marker may still run once this function has
    // returned, and must then write to live memory.
    auto done = std::make_shared<std::atomic<bool>>(false);
    channel_.Enqueue(new Marker(done));
    return LogTestRoot::WaitFor([&] { return done->load(); }, std::chrono::seconds(30));
  }

 private:
  class Marker : public Request {
   public:
    explicit Marker(std::shared_ptr<std::atomic<bool>> done) : done_(std::move(done)) {}
    void Execute() override { *done_ = true; }

   protected:
    ~Marker() override = default;

   private:
    std::shared_ptr<std::atomic<bool>> done_;
  };

  std::atomic<int> queued_{0};
  // A single worker is what makes Drain valid: with two, the marker could run while an earlier
  // upload was still in progress.
  Channel channel_{1};
};

class OfsUploadMqttTest : public ::testing::Test {
 protected:
  // The broker must be up before its URL is read, and the URL must be known before LoadSettings
  // puts it into the settings. After a skip GoogleTest leaves out the test body but still calls
  // TearDown, so the stops there also run for peers that were not started.
  void SetUp() override {
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    NodCountDatabase::GetInstance()->ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/ofs");
    capture_ = root().path() + "/cloud";
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    LoadSettings(true);
    DaemonServices::Install(&services_);
  }
  // Takes the services out first, so that the global pointer does not outlive services_; then the
  // responder stops before the broker it talks through.
  void TearDown() override {
    DaemonServices::Install(nullptr);
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
  }
  // An ASSERT in a helper leaves just the helper: a failed load is reported, but the calling test
  // carries on. The same holds for the two seeding helpers.
  void LoadSettings(bool linked) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" +
             url_ + "</serverUrl><cloudCooperation>" + (linked ? "1" : "0") +
             "</cloudCooperation></general></logger>")));
  }
  const test::TempRoot& root() const { return log_root_.root(); }

  std::string CombinedPath() { return CombinedPowerHistoryDatabase::GetInstance()->GetFilePath(); }
  long long CombinedSent() {
    return SqliteProbe::Int(CombinedPath(),
                            "SELECT count(*) FROM combined_power_history WHERE sent=1");
  }
  // `count` samples one second apart from 2023-05-02 08:00:00, all unsent.
  void SeedCombined(int count) {
    // This is the row for second 0; the statement below adds seconds 1 to count-1. For 1500 that
    // is i = 1 to 1499, the last at 08:24:59. The count must be at least 2, because the recursion
    // yields its first row even when the limit is 0.
    ASSERT_TRUE(CombinedPowerHistoryDatabase::GetInstance()->InsertHistory(
        *TimeStamp::CreateFromDateTimeString("2023-05-02 08:00:00"), "0.000000"));
    ASSERT_TRUE(SqliteProbe::Exec(
        CombinedPath(),
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<" +
            std::to_string(count - 1) +
            ") INSERT INTO combined_power_history (time,value,sent) SELECT "
            "strftime('%Y-%m-%d %H:%M:%S','2023-05-02 08:00:00','+'||i||' seconds'), i*1.5, 0 "
            "FROM c"));
  }

  std::string NodFile(const std::string& period) {
    return NodCountDatabase::GetInstance()->GetFilePath(
        *TimeStamp::CreateFromDateTimeString(period + " 12:00:00"));
  }
  // Creates the period files up to now and sets the counts of the given Japan dates.
  void SeedNod(const std::vector<std::pair<std::string, int>>& counts) {
    // The files are created up to the clock's present time, so a test that moves the clock must do
    // so before seeding. The list is fetched after the creation and before FileList() is walked.
    auto* store = NodCountDatabase::GetInstance();
    store->CreateDatabaseFiles();
    store->GetFileList();
    for (const auto& path : store->FileList()) {
      for (const auto& entry : counts) {
        // Runs for each date on each file. A date that a file does not hold matches no row, which
        // SQL does not treat as an error.
        ASSERT_TRUE(
            SqliteProbe::Exec(path, "UPDATE nod_count SET count=" + std::to_string(entry.second) +
                                        " WHERE date='" + entry.first + "'"));
      }
    }
  }
  // Dates are sorted within a file and the files are appended in list order, so a date marked in
  // two files would appear twice.
  std::vector<std::string> NodSentDates() {
    std::vector<std::string> dates;
    for (const auto& path : NodCountDatabase::GetInstance()->FileList()) {
      for (const auto& date :
           SqliteProbe::Column(path, "SELECT date FROM nod_count WHERE sent=1 ORDER BY date")) {
        dates.push_back(date);
      }
    }
    return dates;
  }
  bool RunNodUpload() {
    OfsSendNodCountManager::GetInstance()->Start();
    return services_.Drain();
  }
  bool RunCombinedUpload() {
    OfsUpdateCombinedPowerHistoryManager::GetInstance()->Start();
    return services_.Drain();
  }

  // Members are initialised in this order, so the zone is already UTC when the clock's start time
  // is parsed.
  test::ScopedTimeZone zone_{"UTC"};
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(UtcMicros("2023-05-02 10:00:00"));
  ScopedClock scoped_clock_{clock_};
  LogTestRoot log_root_;
  ScopedLogCapture log_;
  test::Broker broker_;
  test::Responder responder_;
  // Declared after the broker and the responder and so destroyed before them: the worker has
  // stopped by the time its peers go away.
  ChannelServices services_;
  std::string url_;
  std::string capture_;
};

// Replaces the linked settings of SetUp. The counter goes up on enqueueing, not on execution, so
// no Drain is needed before reading it.
TEST_F(OfsUploadMqttTest, DisabledLinkQueuesNothing) {
  LoadSettings(false);
  OfsUpdateCombinedPowerHistoryManager::GetInstance()->Start();
  OfsSendNodCountManager::GetInstance()->Start();
  EXPECT_EQ(services_.queued(), 0);
}

// The first batch covers 1000 of the 1500 samples: 08:00:00 plus 999 seconds is 08:16:39. The
// second run takes the other 500.
TEST_F(OfsUploadMqttTest, CombinedPowerGoesOldestFirstAThousandAtATime) {
  ASSERT_TRUE(responder_.Start(url_, capture_));
  SeedCombined(1500);
  ASSERT_TRUE(RunCombinedUpload());
  EXPECT_EQ(CombinedSent(), 1000);
  // Exactly 1000 samples lie at or before 08:16:39, so 1000 sent rows in that range prove that the
  // oldest were taken and none was left out.
  EXPECT_EQ(SqliteProbe::Int(CombinedPath(),
                             "SELECT count(*) FROM combined_power_history WHERE sent=1 AND "
                             "time <= '2023-05-02 08:16:39'"),
            1000);
  EXPECT_TRUE(log_->Contains(kLogLevelV, "OfsSndCombPowHis",
                             "Snd output his start-end:2023-05-02 08:00:00-2023-05-02 08:16:39"));
  auto documents = test::CapturedDocuments(capture_, "OfsUpdateCombinedPowerHistory");
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(CountOf(documents[0], "<p "), 1000u);
  EXPECT_NE(documents[0].find("date=\"20230502080000\""), std::string::npos);

  ASSERT_TRUE(RunCombinedUpload());
  EXPECT_EQ(CombinedSent(), 1500);
  // Captured documents accumulate over the test, so the second upload is at index 1.
  documents = test::CapturedDocuments(capture_, "OfsUpdateCombinedPowerHistory");
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(CountOf(documents[1], "<p "), 500u);

  // Nothing unsent: nothing goes.
  log_->Clear();
  ASSERT_TRUE(RunCombinedUpload());
  EXPECT_TRUE(log_->Contains(kLogLevelV, "OfsSndCombPowHis", "Snd dat not found."));
  EXPECT_EQ(test::CapturedDocuments(capture_, "OfsUpdateCombinedPowerHistory").size(), 2u);
}

// The captured documents show that both requests did reach the server, so the unsent rows come
// from its refusal and not from an upload that never left.
TEST_F(OfsUploadMqttTest, ARefusedUploadLeavesEveryRowUnsent) {
  ASSERT_TRUE(responder_.Start(
      url_, capture_, {"OfsUpdateCombinedPowerHistory=FAILURE", "OfsSendNodCount=FAILURE"}));
  SeedCombined(10);
  SeedNod({{"20230430", 2}});
  ASSERT_TRUE(RunCombinedUpload());
  ASSERT_TRUE(RunNodUpload());
  EXPECT_EQ(test::CapturedDocuments(capture_, "OfsUpdateCombinedPowerHistory").size(), 1u);
  EXPECT_EQ(test::CapturedDocuments(capture_, "OfsSendNodCount").size(), 1u);
  EXPECT_EQ(CombinedSent(), 0);
  EXPECT_TRUE(NodSentDates().empty());
}

TEST_F(OfsUploadMqttTest, NodCountsOfFinishedUtcDaysGoAndTheirRangeIsMarked) {
  ASSERT_TRUE(responder_.Start(url_, capture_));
  SeedNod({{"20230415", 3}, {"20230430", 1}, {"20230501", 2}, {"20230502", 5}});
  // 10:00 UTC: the bound is 2023-05-01.
  ASSERT_TRUE(RunNodUpload());
  auto documents = test::CapturedDocuments(capture_, "OfsSendNodCount");
  ASSERT_EQ(documents.size(), 1u);
  // Three of the four seeded counts lie at or before the bound. The days between them have no
  // count and are not in the document, though they are marked as sent.
  EXPECT_EQ(CountOf(documents[0], "<p "), 3u);
  EXPECT_EQ(documents[0].find("20230502"), std::string::npos);
  EXPECT_TRUE(
      log_->Contains(kLogLevelV, "OfsSndNodCnt", "Snd output his start-end:20230415-20230501"));
  // Every row from the first to the last date, in every file, also those without a count.
  std::vector<std::string> want;
  // Days 15 to 30 have two digits, so no padding is needed. With 1 May this makes 17 dates.
  for (int day = 15; day <= 30; ++day) want.push_back("202304" + std::to_string(day));
  want.push_back("20230501");
  EXPECT_EQ(NodSentDates(), want);
  EXPECT_EQ(
      SqliteProbe::Int(NodFile("2023-05-01"), "SELECT sent FROM nod_count WHERE date='20230502'"),
      0);

  // 16:00 UTC is already 2023-05-03 in Japan, but the bound is still 2023-05-01.
  clock_->SetWallMicros(UtcMicros("2023-05-02 16:00:00"));
  log_->Clear();
  ASSERT_TRUE(RunNodUpload());
  EXPECT_TRUE(log_->Contains(kLogLevelV, "OfsSndNodCnt", "Snd dat not found."));
  EXPECT_EQ(test::CapturedDocuments(capture_, "OfsSendNodCount").size(), 1u);

  // The first run of the next UTC day takes it.
  clock_->SetWallMicros(UtcMicros("2023-05-03 00:30:00"));
  ASSERT_TRUE(RunNodUpload());
  EXPECT_EQ(
      SqliteProbe::Int(NodFile("2023-05-01"), "SELECT sent FROM nod_count WHERE date='20230502'"),
      1);
}

// The clock is moved before SeedNod, which creates files up to the present. Of the 15 days from 1
// to 15 April two carry a count, so 13 marked rows have none; the count of 16 April lies past the
// bound.
TEST_F(OfsUploadMqttTest, AnAcceptedRangeMarksTheRowsWithoutACountToo) {
  clock_->SetWallMicros(UtcMicros("2023-04-16 10:00:00"));
  ASSERT_TRUE(responder_.Start(url_, capture_));
  SeedNod({{"20230401", 1}, {"20230415", 4}, {"20230416", 9}});
  // The bound is 2023-04-15.
  ASSERT_TRUE(RunNodUpload());
  const std::string april = NodFile("2023-04-01");
  EXPECT_EQ(SqliteProbe::Column(april,
                                "SELECT min(date)||'-'||max(date)||':'||count(*) FROM "
                                "nod_count WHERE sent=1"),
            (std::vector<std::string>{"20230401-20230415:15"}));
  EXPECT_EQ(SqliteProbe::Int(april,
                             "SELECT count(*) FROM nod_count WHERE sent=1 AND "
                             "count IS NULL"),
            13);
}

}  // namespace
}  // namespace velk
